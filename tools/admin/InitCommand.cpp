// SPDX-License-Identifier: Apache-2.0
// init: the database made, or its schema brought to the newest version.
#include "admin/Command.h"

#include <ostream>

#include "admin/CommandLine.h"
#include "admin/Database.h"
#include "bank/sql/Sql.h"

namespace tawqi::admin {

namespace sql = bank::sql;

namespace {

// What the schema takes away from everyone but can only take when its owner may: said, with
// what the server's superuser runs in this database to take it.
void WarnOfOpenings(sql::Connection& c, std::ostream& err) {
    const auto r = c.Query(
        "SELECT has_database_privilege('public', current_database(), 'TEMPORARY'), "
        "has_database_privilege('public', current_database(), 'CONNECT'), "
        "has_function_privilege('public', 'lo_create(oid)', 'EXECUTE') OR "
        "has_function_privilege('public', 'lo_creat(integer)', 'EXECUTE') OR "
        "has_function_privilege('public', 'lo_from_bytea(oid, bytea)', 'EXECUTE'), "
        "current_setting('lo_compat_privileges') = 'on', current_database()");
    const auto& row = r.rows.at(0);
    const std::string db = sql::QuoteIdentifier(sql::AsText(row[4]));
    if (sql::AsInt(row[0]) || sql::AsInt(row[1]))
        err << "tawqi-admin: warning: every role of the server may connect to the database or "
               "make temporary tables in it; its owner runs: REVOKE TEMPORARY, CONNECT ON "
               "DATABASE "
            << db << " FROM PUBLIC\n";
    if (sql::AsInt(row[2]))
        err << "tawqi-admin: warning: clerks and the gate may make large objects, which outlive "
               "their sessions; a superuser runs in the database: REVOKE EXECUTE ON FUNCTION "
               "lo_creat(integer), lo_create(oid), lo_from_bytea(oid, bytea), lo_import(text), "
               "lo_import(text, oid) FROM PUBLIC\n";
    if (sql::AsInt(row[3]))
        err << "tawqi-admin: warning: lo_compat_privileges is on: every role may write every "
               "large object; set it off\n";
}

}  // namespace

namespace command {

int Init(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream& err) {
    ExpectPositional(ParseCommandArgs(args, {}), 0, "init");
    auto c = Open(t, true, out);
    const int version = sql::Migrate(*c);
    out << c->Describe() << ": schema version " << version << "\n";
    if (c->engine() == sql::Engine::Postgres) WarnOfOpenings(*c, err);
    return kExitOk;
}

}  // namespace command

}  // namespace tawqi::admin
