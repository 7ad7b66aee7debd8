// SPDX-License-Identifier: Apache-2.0
// The central database's schema as Migrate runs it and `tawqi-admin schema` prints it. The SQL
// itself is in schema/, one version per line of schema/Versions.cmake, carried in the build.
#include <string>
#include <vector>

#include "bank/sql/Detail.h"

namespace tawqi::bank::sql::detail {

namespace {

// Written by Migrate before it reads the version, so it opens any database.
constexpr std::string_view kSchemaTable =
    "CREATE TABLE IF NOT EXISTS tawqi_schema (version INTEGER PRIMARY KEY, applied_at TEXT NOT "
    "NULL);\n";

// One migrator of a server's database at a time (any fixed key): another init, or a DBA's run of
// this script, waits here. On SQLite the transaction's BEGIN IMMEDIATE has the write lock.
constexpr std::string_view kPostgresLock =
    "-- One migrator of this database at a time: another waits here, a minute at most.\n"
    "SET LOCAL lock_timeout = 60000;\n"
    "SELECT pg_advisory_xact_lock(32758262930145281);\n";

bool RunsOn(SchemaPart part, Engine engine) {
    return part == SchemaPart::Both ||
           (part == SchemaPart::Postgres) == (engine == Engine::Postgres);
}

}  // namespace

const char* BeginText(Engine engine) {
    return engine == Engine::Sqlite ? "BEGIN IMMEDIATE" : "BEGIN ISOLATION LEVEL READ COMMITTED";
}

std::string MigrationOpening(Engine engine) {
    return std::string(engine == Engine::Postgres ? kPostgresLock : "") + std::string(kSchemaTable);
}

std::vector<std::string> MigrationSteps(Engine engine, int version) {
    std::vector<std::string> steps;
    for (int i = 0; i < kSchemaFileCount; ++i) {
        const SchemaFile& f = kSchemaFiles[i];
        if (f.version == version && RunsOn(f.part, engine))
            steps.push_back(ForEngine(engine, f.sql));
    }
    // The version's row, stamped by the database's own clock so that the script run by hand
    // stamps it too.
    steps.push_back(
        "INSERT INTO tawqi_schema (version, applied_at) VALUES (" + std::to_string(version) +
        (engine == Engine::Sqlite
             ? ", strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));\n"
             : ", to_char(now() AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'));\n"));
    return steps;
}

}  // namespace tawqi::bank::sql::detail

namespace tawqi::bank::sql {

std::string SchemaScript(Engine engine, int from, int to) {
    if (from < 0 || to > kNewestSchemaVersion || from > to)
        throw Error(ErrorKind::Other, "no schema versions from " + std::to_string(from) + " to " +
                                          std::to_string(to) + " (the newest is " +
                                          std::to_string(kNewestSchemaVersion) + ")");
    std::string script;
    for (int version = from + 1; version <= to; ++version) {
        script += std::string(detail::BeginText(engine)) + ";\n" + detail::MigrationOpening(engine);
        for (const std::string& step : detail::MigrationSteps(engine, version)) script += step;
        script += "COMMIT;\n";
    }
    return script;
}

}  // namespace tawqi::bank::sql
