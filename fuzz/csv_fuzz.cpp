// SPDX-License-Identifier: Apache-2.0
// The core system's export files are outside input: any bytes at all. The reader never fails
// otherwise than by saying where, and what it reads back, written out again, reads the same;
// its bounds only stop it sooner.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "admin/Csv.h"

namespace csv = tawqi::admin::csv;

namespace {

std::vector<std::vector<std::string>> ReadAll(const std::string& bytes, bool& failed) {
    std::istringstream in(bytes);
    csv::Reader reader(in);
    std::vector<std::vector<std::string>> records;
    csv::Record r;
    while (reader.Next(r)) {
        if (r.fields.empty() || r.fields.size() != r.fieldLines.size() || r.line < 1) std::abort();
        records.push_back(r.fields);
    }
    failed = reader.error().has_value();
    if (failed && (reader.error()->line < 1 || reader.error()->reason.empty())) std::abort();
    return records;
}

// Bounded, the reader reads the same records up to where a bound stops it, none past its bounds,
// and fails otherwise only where the unbounded reader does.
void ReadBounded(const std::string& bytes, const std::vector<std::vector<std::string>>& records,
                 bool failed) {
    constexpr csv::Limits kLimits{16, 4, 64};
    std::istringstream in(bytes);
    csv::Reader reader(in, kLimits);
    csv::Record r;
    std::size_t n = 0;
    while (reader.Next(r)) {
        if (n >= records.size() || r.fields != records[n] || r.fields.size() > kLimits.fields)
            std::abort();
        std::size_t bytesRead = 0;
        for (const auto& f : r.fields) {
            if (f.size() > kLimits.field) std::abort();
            bytesRead += f.size();
        }
        if (bytesRead > kLimits.record) std::abort();
        ++n;
    }
    const auto& e = reader.error();
    if (!e) {
        if (n != records.size() || failed) std::abort();
    } else if (e->bound == csv::SyntaxError::Bound::None && (n != records.size() || !failed)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    bool failed = false;
    const auto records = ReadAll(bytes, failed);
    ReadBounded(bytes, records, failed);
    std::string again;
    for (const auto& fields : records) csv::AppendRecord(again, {fields.begin(), fields.end()});
    bool failedAgain = false;
    if (ReadAll(again, failedAgain) != records || failedAgain) std::abort();
    return 0;
}
