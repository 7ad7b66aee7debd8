// SPDX-License-Identifier: Apache-2.0
#include "app/NewLink.h"

#include <optional>
#include <vector>

#include "com/Com.h"
#include "common/Globals.h"
#include "forms/Forms.h"
#include "vb/Error.h"
#include "win32/Win32.h"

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

// The settings file's entry under the machine's own layer (/etc/tawqi), which beats it.
std::string MainEntry(const char* key) {
    if (auto system = win32::SystemSetting("Main", key)) return system->value;
    return IniEntry("Main", key);
}

std::optional<std::string> LockedEntry(const char* key) {
    if (auto system = win32::SystemSetting("Main", key); system && system->locked)
        return system->value;
    return std::nullopt;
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

// The source of a [Main] value: the /etc layer's file when it has the key, else the file.
ConnectionSource MainSource(const char* key, const std::string& settingsFile) {
    if (auto system = win32::SystemSetting("Main", key))
        return {system->value, system->file.string(), system->locked};
    std::string value = IniEntry("Main", key);
    return {value, value.empty() ? std::string() : settingsFile, false};
}

}  // namespace

ConnectionReading ReadConnection() {
    vb::ResumeNext run;
    ConnectionReading r;
    std::string settingsFile;
    run([&] { settingsFile = forms::App().Path() + "\\Setting.ini"; });
    run([&] { PointAt(settingsFile); });
    const std::string local = win32::LocalPath(settingsFile).string();
    run([&] { r.server = MainSource("Server", local); });
    run([&] { r.database = MainSource("DBName", local); });
    run([&] { r.useIni = MainSource("Useini", local); });
    run([&] { r.registryServer = RegistryValue("_Server"); });
    run([&] { r.registryDatabase = RegistryValue("_DBase"); });
    const std::string fileServer = vb::Trim(r.server.value);
    // The first start fills the clerk's key from the file; until then it would take the file's.
    if (!fileServer.empty() && vb::Trim(r.registryServer).empty()) {
        r.registryServer = fileServer;
        r.registryDatabase = vb::Trim(r.database.value);
    }
    r.registryCounts = vb::Val(r.useIni.value) == 0;
    if (r.registryCounts && !r.server.locked)
        r.server = {r.registryServer, "the clerk's registry key " + std::string(kRegistryKey)};
    if (r.registryCounts && !r.database.locked)
        r.database = {r.registryDatabase, "the clerk's registry key " + std::string(kRegistryKey)};
    if (r.server.locked || r.database.locked || vb::Trim(r.server.value).empty()) return r;
    std::string bare;
    for (char c : r.server.value)
        if (c != '\\') bare += c;
    r.linkFile = "\\\\" + bare + "\\Quelt\\Link.ini";
    run([&] { PointAt(r.linkFile); });
    run([&] { r.linkEntry = IniEntry("NewLink", r.server.value + "," + r.database.value); });
    const std::vector<std::string> pieces = SplitAtCommas(r.linkEntry);
    if (pieces.size() >= 2 && !vb::Trim(pieces[0]).empty() && !vb::Trim(pieces[1]).empty()) {
        r.server = {vb::Trim(pieces[0]), "the redirection file " + r.linkFile};
        r.database = {vb::Trim(pieces[1]), "the redirection file " + r.linkFile};
    }
    return r;
}

vb::Variant ApplyConnectionLink(std::string& database) {
    vb::ResumeNext run;
    std::string settingsFile, si, di, sr, server, db, linkFolder, linkKey, link;
    std::string newServer, newDatabase;
    double useIni = 0;

    run([&] { settingsFile = forms::App().Path() + "\\Setting.ini"; });
    run([&] { PointAt(settingsFile); });
    run([&] { si = vb::Trim(MainEntry("Server")); });
    run([&] { di = vb::Trim(MainEntry("DBName")); });
    run([&] { sr = vb::Trim(RegistryValue("_Server")); });

    // The first start on this workstation: the registry takes the settings file's pair.
    if (!si.empty() && sr.empty()) {
        run([&] { SetRegistryValue("_Server", si); });
        run([&] { SetRegistryValue("_DBase", di); });
    }

    run([&] { useIni = vb::Val(MainEntry("Useini")); });
    if (useIni == 0) {
        run([&] { server = RegistryValue("_Server"); });
        run([&] { db = RegistryValue("_DBase"); });
    } else {
        run([&] { db = MainEntry("DBName"); });
        run([&] { server = MainEntry("Server"); });
    }
    // What the machine's administrator locked beats the clerk's own store, and no redirection
    // moves it.
    std::optional<std::string> lockedServer, lockedDatabase;
    run([&] { lockedServer = LockedEntry("Server"); });
    run([&] { lockedDatabase = LockedEntry("DBName"); });
    if (lockedServer) server = *lockedServer;
    if (lockedDatabase) db = *lockedDatabase;
    if (lockedServer || lockedDatabase) {
        database = db;
        return vb::Variant(server);
    }

    // The administrator's redirection file on the server's own share.
    run([&] {
        std::string bare;
        for (char c : server)
            if (c != '\\') bare += c;
        linkFolder = "\\\\" + bare + "\\Quelt\\";
    });
    run([&] { linkKey = server + "," + db; });
    run([&] { PointAt(linkFolder + "Link.ini"); });
    run([&] { link = IniEntry("NewLink", linkKey); });
    const std::vector<std::string> pieces = SplitAtCommas(link);
    if (pieces.size() >= 1) newServer = vb::Trim(pieces[0]);
    if (pieces.size() >= 2) newDatabase = vb::Trim(pieces[1]);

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
