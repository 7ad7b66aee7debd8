// SPDX-License-Identifier: Apache-2.0
// The staging of one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/ImportTables.h"

namespace tawqi::admin::importer {

// A file's rows in a temporary table of their own (PostgreSQL: COPY; SQLite: one cached
// INSERT), each with the line it starts on; only the columns the file has are staged, and with
// `digest` the row's digest after them (see RowDigest); a stage of keys has the row's first
// byte in the file (`FileOffset`) and a digest of its key (`KeyHash`) before its digest, and
// its name ends in "_keys".
class Stage {
public:
    enum Kind { Rows, RowsAndDigests, Keys };
    Stage(sql::Connection& c, const Table& t, std::vector<std::size_t> present, Kind kind = Rows);

    // `values` holds the line first, then one value per present column, then the offset and
    // key's digest of a stage of keys, then the digest.
    void Add(const std::vector<Value>& values);
    // Lets the connection answer another statement; the next row goes on where this one ended.
    void Pause();
    void Finish();

    const std::string& name() const { return name_; }
    std::int64_t rows() const { return rows_; }
    bool Has(const char* column) const;
    const std::vector<std::size_t>& present() const { return present_; }
    bool digest() const { return digest_; }
    bool keys() const { return kind_ == Keys; }

private:
    bool postgres() const;

    sql::Connection& c_;
    const Table& t_;
    std::vector<std::size_t> present_;
    Kind kind_;
    bool digest_;
    std::string name_;
    std::string insert_;
    std::string copy_;
    bool copying_ = false;
    std::string buffer_;
    std::int64_t rows_ = 0;
};

// A digest of a row's values (`values` as Stage::Add takes them, without the digest) and of the
// columns they are: equal digests, equal rows, but for a chance of about one in 2^64.
std::int64_t RowDigest(const std::vector<std::size_t>& present, const std::vector<Value>& values);

}  // namespace tawqi::admin::importer
