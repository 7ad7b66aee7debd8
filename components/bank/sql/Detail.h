// SPDX-License-Identifier: Apache-2.0
// Pieces the two engines share; not for users of the door.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bank/sql/Sql.h"

namespace tawqi::bank::sql::detail {

// One schema version: the statements both engines run, then the engine's own.
struct Migration {
    std::string_view both;
    std::string_view postgres;
    std::string_view sqlite;
};
extern const Migration kMigrations[];
extern const int kMigrationCount;

// The first checks on outside query text, before any engine sees it: it must begin with
// SELECT or WITH, and a ';' outside quotes and comments may be followed only by blanks.
// Quotes and comments are read the way `engine` reads them (on PostgreSQL also E'' strings,
// dollar quotes and nested comments); where that reading could differ from the engine's, the
// text is refused. `standardStrings`: PostgreSQL's standard_conforming_strings is known to be on,
// else a backslash in a plain string is refused. Raises Error(Refused).
void CheckSelectText(std::string_view sql, Engine engine, bool standardStrings = true);

// True when `text` holds nothing but blanks and comments, as `engine` reads them.
bool OnlyBlanksAndComments(std::string_view text, Engine engine);

// Counts what outside query text brings back against the connection's bounds.
class ReadBound {
public:
    explicit ReadBound(const ReadLimits& limits) : limits_(limits) {}
    // False once the rows so far, with this one, go past a bound.
    bool Add(const std::vector<Value>& row);
    // The same for a row of `values` values holding `payload` bytes of text and bytes.
    bool Add(std::size_t values, std::size_t payload);
    // Raises Error(TooLarge) naming the bound the result went past.
    [[noreturn]] void Refuse() const;

private:
    ReadLimits limits_;
    std::size_t rows_ = 0, bytes_ = 0;
};

// Refuses any statement in a transaction that has failed, as PostgreSQL itself does.
inline void RefuseIfSpoiled(bool spoiled) {
    if (spoiled)
        throw Error(ErrorKind::Other,
                    "the transaction failed earlier; roll it back before going on");
}

// A migration in the engine's own spelling: {id} and {blob} replaced.
std::string ForEngine(Engine engine, std::string_view sql);

}  // namespace tawqi::bank::sql::detail
