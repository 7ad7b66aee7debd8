// SPDX-License-Identifier: Apache-2.0
// One import's run, in pieces that share its state: every file read into its stage
// (ImportRead.cpp), then each file in merge order checked (ImportCheck.cpp) and merged into its
// table (ImportMerge.cpp); the run itself and its list of problems are in Import.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/Import.h"
#include "admin/ImportStage.h"
#include "admin/ImportTables.h"

namespace tawqi::admin::importer {

namespace fs = std::filesystem;

// How a file is read into its stage: whole; or, once the import has written digests of its
// table, first only its keys and each row's digest, then again only the rows whose digest is
// not the one kept.
enum class Pass { Whole, Keys, Changed };

// The keys a reading has seen, as two bits each of a table of a fixed size: a key whose bits
// are both set already may repeat an earlier one (or shares them by chance), and only such keys
// are then sorted to find the repeats exactly. Past kMaxSuspects the sort is over every key, so
// that the memory stays the same whatever the file.
class RepeatFilter {
public:
    static constexpr std::size_t kBits = std::size_t{1} << 26;  // 8 MB
    static constexpr std::size_t kMaxSuspects = 1 << 16;

    RepeatFilter() : bits_(kBits / 64) {}
    void Add(std::uint64_t hash) {
        const std::uint64_t a = hash & (kBits - 1), b = (hash >> 32) & (kBits - 1);
        const std::uint64_t ma = std::uint64_t{1} << (a & 63), mb = std::uint64_t{1} << (b & 63);
        if ((bits_[a >> 6] & ma) && (bits_[b >> 6] & mb) && !overflowed_) {
            if (suspects_.size() == kMaxSuspects) {
                overflowed_ = true;
                suspects_.clear();
            } else {
                suspects_.push_back(static_cast<std::int64_t>(hash));
            }
        }
        bits_[a >> 6] |= ma;
        bits_[b >> 6] |= mb;
    }
    // The digests of the keys that may repeat; nothing when there were too many to keep.
    const std::vector<std::int64_t>* suspects() const { return overflowed_ ? nullptr : &suspects_; }

private:
    std::vector<std::uint64_t> bits_;
    std::vector<std::int64_t> suspects_;
    bool overflowed_ = false;
};

class Run {
public:
    Run(sql::Connection& c, const ImportOptions& o, const ImportProgress& p)
        : c_(c), options_(o), progress_(p) {}

    ImportResult Go();

private:
    // A problem in the data: counted, and listed while the list is short.
    void Problem(const fs::path& file, std::int64_t line, std::string column, std::string reason);

    // Reading.
    const std::string& Decode(const std::string& raw, bool& ok, std::string& decoded);
    std::unique_ptr<Stage> Read(const ImportFile& f, Pass pass = Pass::Whole,
                                const std::string& changed = "");

    // The digests kept of what the import last wrote.
    bool HasDigests(const Table& t);
    std::string ChangedLines(const Table& t, Stage& keys);
    void JoinAccountIds(Stage& stage);

    // Checking.
    void Duplicates(const Table& t, Stage& stage, const fs::path& file,
                    const RepeatFilter* seen = nullptr);
    void Check(const Table& t, Stage& stage, const fs::path& file);

    // Merging.
    std::vector<std::pair<std::string, std::string>> SetAsideForeignKeys(const Table& t,
                                                                         Stage& stage);
    // `all`, when the stage holds only the rows that changed, has the keys of every row.
    void Merge(const Table& t, Stage& stage, const std::string& stamp, Stage* all = nullptr);

    sql::Connection& c_;
    const ImportOptions& options_;
    const ImportProgress& progress_;
    ImportResult result_;
    bool quiet_ = false;  // a file read a second time: its problems are listed already
    std::optional<std::int64_t> defaultCurrency_;  // found by the reading, kept by the merge
};

}  // namespace tawqi::admin::importer
