// SPDX-License-Identifier: Apache-2.0
#include "app/Diagnose.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/NewLink.h"
#include "com/Com.h"
#include "common/Globals.h"
#include "vb/Error.h"
#include "win32/EventLog.h"
#include "win32/Win32.h"

namespace tawqi {

namespace {

namespace fs = std::filesystem;

// The installation's keys a desk reads, each with what it means when no file has it.
struct InstallKey {
    const char* name;
    const char* whenMissing;
    bool secret;
};
constexpr InstallKey kInstallKeys[] = {
    {"ApiAccessCode", "(none: the bank's components refuse the desk)", true},
    {"DataFolder", "(each user's own folder)", false},
    {"QueryTimeout", "30 seconds", false},
    {"RequireServerPassword", "1", false},
    {"SslMode", "(PGSSLMODE, else verify-full)", false},
    {"SslRootCert", "(libpq's own: PGSSLROOTCERT or ~/.postgresql/root.crt)", false},
};

std::string Origin(const std::string& from, bool locked) {
    if (from.empty()) return "default";
    return from + (locked ? " [Locked]" : "");
}

std::string Padded(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

fs::path OwnDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        return fs::path(xdg) / "tawqi";
    const char* home = std::getenv("HOME");
    return fs::path(home && home[0] == '/' ? home : "/") / ".local" / "share" / "tawqi";
}

std::vector<std::string> Hosts(const std::string& server) {
    std::vector<std::string> hosts;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = server.find(',', start);
        const std::string host = vb::Trim(server.substr(start, comma - start));
        if (!host.empty()) hosts.push_back(host);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return hosts;
}

// Opens the database as the desk would, through the bank's own object: its answer, or why not.
bool Opens(const std::string& server, const std::string& database, std::string& answer) {
    vb::ResumeNext run;
    vb::Variant bank;
    if (!run([&] { bank = vb::Variant(com::CreateObject("ORV_Banks.ORV_Bank")); })) {
        answer = vb::Err().Description();
        return false;
    }
    const vb::Variant system = com::Get(bank, "System");
    std::string s = server, d = database;
    if (!run([&] { com::Call(system, "OpenConnection", {com::Arg::Ref(s), com::Arg::Ref(d)}); })) {
        answer = vb::Err().Description();
        return false;
    }
    run([&] { answer = com::Get(bank, "Connection_Description").ToText(); });
    return true;
}

}  // namespace

int Diagnose(std::ostream& out, std::string_view version) {
    out << "tawqi " << version << "\n";
    out << "program folder: " << win32::ProgramFolder().string() << "\n";
    out << "system settings: " << win32::SystemSettingsFolder().string();
    const auto files = win32::SystemSettingsFiles();
    if (files.empty()) out << " (none there)";
    out << "\n";
    for (const auto& f : files) out << "  read: " << f.string() << "\n";

    out << "\ninstallation ([Install]):\n";
    for (const InstallKey& k : kInstallKeys) {
        const win32::SettingSource s = win32::InstallSettingSource(k.name);
        std::string shown = s.value;
        if (s.file.empty() || shown.empty())
            shown = k.whenMissing;
        else if (k.secret)
            shown = "(set, " + std::to_string(shown.size()) + " characters)";
        out << "  " << Padded(k.name, 22) << " " << Padded(shown, 30) << " "
            << Origin(s.file.string(), s.locked) << "\n";
    }

    vb::ResumeNext run;
    run([] { ApiObj = vb::Variant(com::CreateObject("ORV_API.ORVApi")); });
    run([] { com::Put(ApiObj, "openkey", vb::Variant(ApiAccessCode())); });
    if (vb::Err().Number() != 0)
        out << "  the settings component: " << vb::Err().Description() << "\n";
    const ConnectionReading c = ReadConnection();
    out << "\nconnection ([Main]):\n";
    out << "  " << Padded("Useini", 22) << " "
        << Padded(c.useIni.value.empty() ? "(none: 0)" : c.useIni.value, 30) << " "
        << Origin(c.useIni.from, c.useIni.locked) << "\n";
    out << "  " << Padded("the clerk's own key", 22) << " "
        << Padded(c.registryServer + "," + c.registryDatabase, 30) << " "
        << (c.registryCounts ? "counts (Useini=0)" : "does not count") << "\n";
    if (!c.linkFile.empty())
        out << "  " << Padded("redirection", 22) << " "
            << Padded(c.linkEntry.empty() ? "(no entry)" : c.linkEntry, 30) << " " << c.linkFile
            << "\n";
    out << "  " << Padded("Server", 22) << " " << Padded(c.server.value, 30) << " "
        << Origin(c.server.from, c.server.locked) << "\n";
    out << "  " << Padded("DBName", 22) << " " << Padded(c.database.value, 30) << " "
        << Origin(c.database.from, c.database.locked) << "\n";
    ApiObj = vb::Variant();

    const std::string server = vb::Trim(c.server.value);
    const bool local = server.empty() || vb::EqualsNoCaseAscii(server, "(local)");
    out << "\ndatabase:\n";
    if (local) {
        const std::string configured = win32::InstallSetting("DataFolder");
        const fs::path folder = configured.empty() ? OwnDataFolder() : fs::path(configured);
        out << "  embedded (SQLite), data folder " << folder.string() << ": "
            << win32::DescribeAccess(folder) << "\n";
    } else {
        out << "  PostgreSQL";
        const auto mode = win32::InstallSettingSource("SslMode");
        const char* envMode = std::getenv("PGSSLMODE");
        out << ", TLS mode "
            << (!mode.value.empty()
                    ? mode.value + " (" + Origin(mode.file.string(), mode.locked) + ")"
                : envMode ? std::string(envMode) + " (PGSSLMODE)"
                          : std::string("verify-full (the default)"))
            << "\n";
        const auto cert = win32::InstallSettingSource("SslRootCert");
        const char* envCert = std::getenv("PGSSLROOTCERT");
        const std::string certFile = !cert.value.empty() ? cert.value : envCert ? envCert : "";
        if (!certFile.empty())
            out << "  root certificate " << certFile << ": " << win32::DescribeAccess(certFile)
                << "\n";
        const auto hosts = Hosts(server);
        if (hosts.size() > 1) {
            for (const std::string& host : hosts) {
                std::string answer;
                const bool ok = Opens(host, c.database.value, answer);
                out << "  host " << host << ": " << (ok ? "answers, " : "no: ") << answer << "\n";
            }
        }
    }
    std::string answer;
    const std::string family = [&] {
        const std::string& d = c.database.value;
        const auto p = d.rfind('_');
        return p == std::string::npos ? d : d.substr(0, p + 1) + "#";
    }();
    const bool ok = Opens(server, family, answer);
    out << "  opens: " << (ok ? answer : "no: " + answer) << "\n";
    if (ok && !local) out << "  the desk works on this host (the primary, when the list has one)\n";

    out << "\nevents go to: " << win32::EventSink() << "\n";
    return ok ? 0 : 1;
}

}  // namespace tawqi
