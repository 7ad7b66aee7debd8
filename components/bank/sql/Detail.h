// SPDX-License-Identifier: Apache-2.0
// Pieces the two engines share; not for users of the door.
#pragma once

#include <string>
#include <string_view>

#include "bank/sql/Sql.h"

namespace tawqi::bank::sql::detail {

extern const std::string_view kMigrations[];
extern const int kMigrationCount;

// The first checks on outside query text, before any engine sees it: it must begin with
// SELECT or WITH, and a ';' outside quotes and comments may be followed only by blanks.
// Quotes and comments are skipped the way `engine` reads them; raises Error(Refused).
void CheckSelectText(std::string_view sql, Engine engine);

// True when `text` holds nothing but blanks and comments.
bool OnlyBlanksAndComments(std::string_view text);

// Refuses any statement in a transaction that has failed, as PostgreSQL itself does.
inline void RefuseIfSpoiled(bool spoiled) {
    if (spoiled)
        throw Error(ErrorKind::Other,
                    "the transaction failed earlier; roll it back before going on");
}

// A migration in the engine's own spelling: {id} and {blob} replaced.
std::string ForEngine(Engine engine, std::string_view sql);

}  // namespace tawqi::bank::sql::detail
