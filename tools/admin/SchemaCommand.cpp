// SPDX-License-Identifier: Apache-2.0
// tawqi-admin schema: the SQL that init runs, printed for the bank's DBA to read or run by hand.
// Needs no database and opens none.
#include <charconv>
#include <ostream>
#include <string>

#include "admin/Admin.h"
#include "admin/Command.h"
#include "admin/CommandLine.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin::command {

namespace sql = bank::sql;

// The engine is PostgreSQL when the command line names a server, unless --engine says otherwise.
int Schema(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    const CommandArgs a = ParseCommandArgs(args, {"--engine", "--from"});
    ExpectPositional(a, 0, "schema [--engine postgres|sqlite] [--from N]");
    sql::Engine engine = t.server.empty() ? sql::Engine::Sqlite : sql::Engine::Postgres;
    if (const std::string* e = a.Option("--engine")) {
        if (*e == "postgres")
            engine = sql::Engine::Postgres;
        else if (*e == "sqlite")
            engine = sql::Engine::Sqlite;
        else
            throw UsageError("--engine is postgres or sqlite, not \"" + *e + "\"");
    }
    int from = 0;
    if (const std::string* f = a.Option("--from")) {
        const char* end = f->data() + f->size();
        const auto [p, ec] = std::from_chars(f->data(), end, from);
        if (f->empty() || ec != std::errc() || p != end || from < 0 ||
            from > sql::kNewestSchemaVersion)
            throw UsageError("--from must be a schema version from 0 to " +
                             std::to_string(sql::kNewestSchemaVersion) + ", not \"" + *f + "\"");
    }
    out << sql::SchemaScript(engine, from);
    return kExitOk;
}

}  // namespace tawqi::admin::command
