// SPDX-License-Identifier: Apache-2.0
// CSV as RFC 4180 has it, read strictly: a field is either plain (no quote in it) or wholly
// quoted, with "" for a quote; records end in CRLF or LF. Anything else is an error with its
// place, never a guess, because a guessed split shifts every later column of the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tawqi::admin::csv {

struct Record {
    std::vector<std::string> fields;  // the raw bytes of each field, quotes taken off
    std::int64_t line = 0;            // where the record starts (1 is the file's first line)
    std::uint64_t offset = 0;         // and its first byte, counted from where reading began
    std::vector<std::int64_t> fieldLines;  // where each field starts
};

struct SyntaxError {
    std::int64_t line = 0;
    std::int64_t field = 0;  // 1-based
    std::string reason;
    enum class Bound { None, Field, Fields, Record } bound = Bound::None;  // which one was passed
};

// What one record may hold, so that a hostile file costs no more memory than a sound one: the
// input is read in pieces, and past a bound the reader stops with an error instead of growing.
struct Limits {
    std::size_t field = SIZE_MAX;   // bytes of one field
    std::size_t fields = SIZE_MAX;  // fields of one record
    std::size_t record = SIZE_MAX;  // bytes of one record, separators and quotes included
};

class Reader {
public:
    explicit Reader(std::istream& in, Limits limits = {})
        : in_(in), limits_(limits), origin_(in.tellg()) {}

    // The next record into `record` (its strings reused), or false at the end of the input or
    // at a syntax error (then error() says where; the rest of the input is not read). Lines
    // with nothing on them are skipped.
    bool Next(Record& record);
    const std::optional<SyntaxError>& error() const { return error_; }
    std::uint64_t bytesRead() const { return consumed_; }
    // The next record is the one a record's `offset` and `line` gave, further on: read from
    // what is buffered when it is there, else from the input sought to it.
    void SkipTo(std::uint64_t offset, std::int64_t line);

private:
    int Get();
    int Peek();
    bool Fail(std::int64_t line, std::int64_t field, std::string reason);
    // False (and the error set) once the record or its field has grown past its bound.
    bool Within(std::uint64_t recordStart, std::int64_t line, const std::string& field,
                std::int64_t fieldNo);

    std::istream& in_;
    Limits limits_;
    std::streamoff origin_;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::uint64_t consumed_ = 0;
    std::int64_t line_ = 1;
    bool eof_ = false;
    std::optional<SyntaxError> error_;
};

// One record as RFC 4180 writes it, CRLF at the end; a field is quoted only when it must be.
void AppendRecord(std::string& out, const std::vector<std::string_view>& fields);

}  // namespace tawqi::admin::csv
