// SPDX-License-Identifier: Apache-2.0
#include "app/NewLink.h"

#include <vector>

#include "com/Com.h"
#include "common/Globals.h"
#include "forms/Forms.h"
#include "vb/Error.h"

namespace tawqi {

namespace {

constexpr const char* kRegistryKey = "HKEY_CURRENT_USER\\Software\\ORV\\Quelt";

vb::Variant IniFile() { return com::Get(ApiObj, "INIFile"); }
vb::Variant Registry() { return com::Get(ApiObj, "Regestry"); }

void PointAt(const std::string& path) { com::Put(IniFile(), "FileName", vb::Variant(path)); }

std::string IniEntry(const char* section, const std::string& key) {
    return com::Call(IniFile(), "GetIniFile", {section, key}).ToText();
}

void SetIniEntry(const char* section, const char* key, std::string value) {
    com::Call(IniFile(), "SetIniFile", {section, key, com::Arg::Ref(value)});
}

std::string RegistryValue(const char* name) {
    return com::Call(Registry(), "get_String", {kRegistryKey, name}).ToText();
}

void SetRegistryValue(const char* name, std::string value) {
    com::Call(Registry(), "set_String", {kRegistryKey, name, com::Arg::Ref(value)});
}

// The texts between the commas; an empty text has no pieces at all.
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> pieces;
    if (text.empty()) return pieces;
    std::string::size_type start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return pieces;
}

// A piece of a list of servers as the settings write one: a host with its port ("db2:5432",
// "[fe80::2]:5432").
bool HasPort(const std::string& piece) {
    return vb::Trim(piece).find(':') != std::string::npos;
}

// The host the share is on: the server's name without backslashes, or for a list of servers
// the first one's host.
std::string ShareHost(const std::string& server) {
    std::string bare;
    for (char c : server)
        if (c != '\\') bare += c;
    const auto comma = bare.find(',');
    if (comma == std::string::npos) return bare;
    std::string first = vb::Trim(bare.substr(0, comma));
    if (first.starts_with('[')) return first.substr(1, first.find(']') - 1);
    return first.substr(0, first.find(':'));
}

}  // namespace

vb::Variant ApplyConnectionLink(std::string& database) {
    vb::ResumeNext run;
    std::string settingsFile, si, di, sr, server, db, linkFolder, linkKey, link;
    std::string newServer, newDatabase;
    double useIni = 0;

    run([&] { settingsFile = forms::App().Path() + "\\Setting.ini"; });
    run([&] { PointAt(settingsFile); });
    run([&] { si = vb::Trim(IniEntry("Main", "Server")); });
    run([&] { di = vb::Trim(IniEntry("Main", "DBName")); });
    run([&] { sr = vb::Trim(RegistryValue("_Server")); });

    // The first start on this workstation: the registry takes the settings file's pair.
    if (!si.empty() && sr.empty()) {
        run([&] { SetRegistryValue("_Server", si); });
        run([&] { SetRegistryValue("_DBase", di); });
    }

    run([&] { useIni = vb::Val(IniEntry("Main", "Useini")); });
    if (useIni == 0) {
        run([&] { server = RegistryValue("_Server"); });
        run([&] { db = RegistryValue("_DBase"); });
    } else {
        run([&] { db = IniEntry("Main", "DBName"); });
        run([&] { server = IniEntry("Main", "Server"); });
    }

    // The administrator's redirection file on the server's own share.
    run([&] { linkFolder = "\\\\" + ShareHost(server) + "\\Quelt\\"; });
    run([&] { linkKey = server + "," + db; });
    run([&] { PointAt(linkFolder + "Link.ini"); });
    run([&] { link = IniEntry("NewLink", linkKey); });
    const std::vector<std::string> pieces = SplitAtCommas(link);
    if (pieces.size() >= 1) newServer = vb::Trim(pieces[0]);
    if (pieces.size() >= 2) newDatabase = vb::Trim(pieces[1]);
    // A new list of servers, each with its port, and the database after it.
    if (pieces.size() > 2 && HasPort(pieces[0]) && HasPort(pieces[1])) {
        newServer.clear();
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            newServer += (i ? "," : "") + vb::Trim(pieces[i]);
        newDatabase = vb::Trim(pieces.back());
    }

    if (!newServer.empty() && !newDatabase.empty()) {
        if (useIni == 0) {
            run([&] { SetRegistryValue("_Server", newServer); });
            run([&] { SetRegistryValue("_DBase", newDatabase); });
        } else {
            run([&] { PointAt(settingsFile); });
            run([&] { SetIniEntry("Main", "DBName", newDatabase); });
            run([&] { SetIniEntry("Main", "Server", newServer); });
        }
        run([&] {
            const std::string text = "تم تغيير المسار وقاعدة البيانات\r\n"
                                     "من  المزود: " + server + "    قاعدة البيانات: " + db +
                                     "\r\n"
                                     "الى المزود: " + newServer +
                                     "    قاعدة البيانات: " + newDatabase;
            forms::MsgBox(text, 1572864, forms::App().Title);
        });
        server = newServer;
        db = newDatabase;
    }

    database = db;
    return vb::Variant(server);
}

}  // namespace tawqi
