// SPDX-License-Identifier: Apache-2.0
#include "admin/Database.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <utility>
#include <vector>

#include "bank/sql/Sql.h"
#include "win32/AtomicFile.h"
#include "win32/Win32.h"

namespace tawqi::admin {

namespace sql = bank::sql;
namespace fs = std::filesystem;
using sql::QuoteIdentifier;
using sql::Value;

namespace {

// The installation's data folder (install.ini beside the program, [Install] DataFolder), else
// the administrator's own.
fs::path DataFolder() {
    return sql::SqliteFolder(win32::InstallSetting("DataFolder"));
}

fs::path SqliteFile(const Target& t) {
    return DataFolder() / (t.database + ".db");
}

// Says so when the link to the server could be read or stood in for on the way.
std::unique_ptr<sql::Connection> OpenServer(const Target& t, const std::string& database) {
    auto c = sql::OpenPostgres(t.server, database);
    if (const std::string weak = c->LinkWeakness(); !weak.empty() && t.warnings)
        *t.warnings << "tawqi-admin: warning: the link to " << t.server << " is " << weak
                    << "; passwords and data may be read on the way (sslmode=verify-full "
                       "checks the server)\n";
    return c;
}

// PostgreSQL: `init` creates a missing database from the server's maintenance database.
void EnsurePostgresDatabase(const Target& t, std::ostream& out) {
    auto admin = sql::OpenPostgres(t.server, "postgres");
    const auto exists = [&] {
        return !admin
                    ->Query("SELECT 1 FROM pg_database WHERE datname = $1",
                            std::vector<Value>{Value{t.database}})
                    .rows.empty();
    };
    if (exists()) return;
    try {
        admin->Execute("CREATE DATABASE " + QuoteIdentifier(t.database));
        out << "created database " << t.database << "\n";
    } catch (const sql::Error&) {
        if (!exists()) throw;  // else another init created it at the same moment
    }
}

}  // namespace

std::unique_ptr<sql::Connection> Open(const Target& t, bool create, std::ostream& out) {
    if (t.server.empty()) {
        // The data folder is made (owner only) by SqliteFolder itself.
        const fs::path file = SqliteFile(t);
        if (!create && !fs::exists(file)) {
            throw Failure("there is no database " + t.database + " (" + file.string() +
                          "); create it with: tawqi-admin --database " + t.database + " init");
        }
        const bool shared = !win32::InstallSetting("DataFolder").empty();
        if (shared && !fs::is_directory(file.parent_path()))
            throw Failure("the installation's data folder " + file.parent_path().string() +
                          " does not exist; the package makes /var/lib/tawqi for group tawqi");
        // In the shared folder the clerks' group writes too: the file is made 0660 (SQLite gives
        // the journal files the database's own mode); the folder's set-group-id bit gives the
        // group.
        sql::SqliteOptions options;
        options.create = create;
        options.shared = shared;
        return sql::OpenSqlite(file, options);
    }
    // As at a desk; without them the door asks for verify-full unless PGSSLMODE says otherwise.
    sql::UseInstallationTls(win32::InstallSetting("SslMode"), win32::InstallSetting("SslRootCert"));
    if (create) EnsurePostgresDatabase(t, out);
    return OpenServer(t, t.database);
}

std::unique_ptr<sql::Connection> OpenCurrent(const Target& t, std::ostream& out) {
    auto c = Open(t, false, out);
    const int version = sql::SchemaVersion(*c);
    if (version != sql::kNewestSchemaVersion)
        throw Failure("the database " + t.database + " is at schema version " +
                      std::to_string(version) + ", this tool needs " +
                      std::to_string(sql::kNewestSchemaVersion) + "; run init first");
    return c;
}

Account FindAccount(sql::Connection& c, const std::string& number, std::int64_t ccy) {
    const auto r =
        c.Query("SELECT Ma_Id, Ma_Name FROM ORV_Master WHERE Ma_AcNum = $1 AND Ma_Ccy = $2",
                std::vector<Value>{number, ccy});
    if (r.rows.empty())
        throw Failure("there is no account " + number + " in currency " + std::to_string(ccy));
    return {sql::AsInt(r.rows[0][0]), sql::AsText(r.rows[0][1])};
}

void WriteAtomically(const fs::path& file, const std::string& bytes) {
    win32::AtomicFile out(file);
    if (!out.IsOpen()) {
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        throw Failure("cannot write in " + folder.string() + ": " + std::strerror(errno));
    }
    if (out.Write(bytes.data(), bytes.size()) && out.Sync() && out.Commit()) return;
    throw Failure("cannot write " + file.string() + ": " + std::strerror(errno));
}

}  // namespace tawqi::admin
