// SPDX-License-Identifier: Apache-2.0
// What each file of the core system's export holds: its columns, its natural key, what it refers
// to, and the table it is merged into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "admin/Import.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin::importer {

namespace sql = bank::sql;
using sql::Value;

enum class Type { Int, Real, Text, Date, Flag };

struct Column {
    const char* name;  // the header's name and the target table's column
    Type type;
    bool required = false;  // in the header, and not empty in any row
    Value empty = nullptr;  // what an empty field stands for
    std::int64_t lo = 0, hi = 2'147'483'647;
};

// A column of this kind that refers to another table's key.
struct Reference {
    std::vector<const char*> columns;     // of the staged rows
    const char* table;                    // the table referred to
    std::vector<const char*> refColumns;  // its key
    const char* reason;                   // "unknown currency", ...
};

struct Table {
    ImportKind kind;
    const char* what;    // as the summary names it
    const char* option;  // on the command line
    const char* target;
    std::vector<Column> columns;
    std::size_t keyCount;  // the first columns are the natural key
    std::vector<Reference> references;
    const char* missingSince = nullptr;  // the mark a full import sets on rows it misses
    // The digest of the row as the import last wrote it; anything else that changes the row
    // forgets it (the schema's triggers).
    const char* feedDigest = nullptr;
};

// Every kind, in merge order.
const std::vector<Table>& Tables();
const Table& TableOf(ImportKind kind);
// The temporary table a file of this kind is staged in.
std::string StageName(const Table& t);

}  // namespace tawqi::admin::importer
