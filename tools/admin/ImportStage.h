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
// INSERT), each with the line it starts on; only the columns the file has are staged.
class Stage {
public:
    Stage(sql::Connection& c, const Table& t, std::vector<std::size_t> present);

    // `values` holds the line first, then one value per present column.
    void Add(const std::vector<Value>& values);
    void Finish();

    const std::string& name() const { return name_; }
    std::int64_t rows() const { return rows_; }
    bool Has(const char* column) const;
    const std::vector<std::size_t>& present() const { return present_; }

private:
    bool postgres() const;

    sql::Connection& c_;
    const Table& t_;
    std::vector<std::size_t> present_;
    std::string name_;
    std::string insert_;
    std::string buffer_;
    std::int64_t rows_ = 0;
};

}  // namespace tawqi::admin::importer
