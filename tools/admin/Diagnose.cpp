// SPDX-License-Identifier: Apache-2.0
#include "admin/Diagnose.h"

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <stdexcept>

#include "admin/Admin.h"
#include "admin/Command.h"
#include "bank/sql/Sql.h"
#include "vb/Variant.h"
#include "win32/Win32.h"

namespace tawqi::admin {

namespace {

namespace fs = std::filesystem;
namespace sql = bank::sql;

void Setting(std::ostream& out, const char* key) {
    const win32::SettingSource s = win32::InstallSettingSource(key);
    out << "  " << key << " = " << (s.value.empty() ? "(none)" : s.value) << "   "
        << (s.file.empty() ? std::string("default")
                           : s.file.string() + (s.locked ? " [Locked]" : ""))
        << "\n";
}

// libpq's own sources for the administrator's connection; a password only as set or not.
void Environment(std::ostream& out) {
    for (const char* name : {"PGHOST", "PGPORT", "PGUSER", "PGSERVICE", "PGSERVICEFILE",
                             "PGSSLMODE", "PGSSLROOTCERT", "PGPASSWORD"}) {
        const char* v = std::getenv(name);
        if (!v) continue;
        out << "  " << name << " = "
            << (std::string_view(name) == "PGPASSWORD" ? std::string("(set)") : std::string(v))
            << "\n";
    }
}

}  // namespace

int DiagnoseCommand(const std::string& server, const std::string& database,
                    std::span<const std::string> rest, std::ostream& out) {
    if (!rest.empty()) throw UsageError("diagnose takes no arguments");
    out << "tawqi-admin " << TAWQI_VERSION << "\n";
    out << "program folder: " << win32::ProgramFolder().string() << "\n";
    out << "system settings: " << win32::SystemSettingsFolder().string() << "\n";
    for (const auto& f : win32::SystemSettingsFiles()) out << "  read: " << f.string() << "\n";
    out << "installation ([Install]):\n";
    for (const char* key : {"DataFolder", "SslMode", "SslRootCert", "RequireServerPassword"})
        Setting(out, key);
    try {
        std::unique_ptr<sql::Connection> c;
        if (server.empty()) {
            const fs::path folder = sql::SqliteFolder(win32::InstallSetting("DataFolder"));
            const fs::path file = folder / (database + ".db");
            out << "embedded database\n  data folder " << folder.string() << ": "
                << win32::DescribeAccess(folder) << "\n  file " << file.string() << ": "
                << win32::DescribeAccess(file) << "\n";
            if (!fs::exists(file)) {
                out << "  opens: no: there is no such database (tawqi-admin init makes it)\n";
                return kExitFailure;
            }
            c = sql::OpenSqlite(file, {.readOnly = true});
        } else {
            out << "server " << server << ", libpq's own settings:\n";
            Environment(out);
            c = sql::OpenPostgres(server, database);
        }
        out << "  opens: " << c->Describe() << ", schema version " << sql::SchemaVersion(*c)
            << " (this tool's newest: " << sql::kNewestSchemaVersion << ")\n";
        return kExitOk;
    } catch (const std::exception& e) {
        out << "  opens: no: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace tawqi::admin

namespace tawqi::admin::command {

int Diagnose(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream&) {
    return DiagnoseCommand(t.server, t.database, args, out);
}

}  // namespace tawqi::admin::command
