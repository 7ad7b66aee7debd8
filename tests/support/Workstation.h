// SPDX-License-Identifier: Apache-2.0
// A workstation of the test's own: a program folder with the build's install.ini and a
// Setting.ini, the build's components, and the clerk's own settings, registry and data folders,
// with a share map whose root holds the servers' shares. Everything goes when it ends.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/Com.h"
#include "support/Files.h"
#include "support/Installation.h"
#include "win32/Win32.h"

namespace tawqi::test {

// Setting.ini naming a server and a database, with Useini as given (no line when null).
inline std::string SettingsText(const std::string& server, const std::string& database,
                                const char* useini = "1") {
    std::string s = "[Main]\r\nServer=" + server + "\r\nDBName=" + database + "\r\n";
    if (useini) s += std::string("Useini=") + useini + "\r\n";
    return s;
}

class Workstation {
public:
    explicit Workstation(const std::string& name)
        : root_(win32::PrivateTempFolder() / ("workstation-" + name)) {
        namespace fs = std::filesystem;
        fs::remove_all(root_);
        for (const fs::path& p : {program(), config(), data(), shares(), etc()})
            fs::create_directories(p);
        fs::copy_file(BuildBin() / "install.ini", program() / "install.ini");
        // The window's icon, where an installation keeps it beside the program's folder.
        fs::create_directories(root_ / "share" / "tawqi");
        fs::copy_file(BuildBin() / ".." / "share" / "tawqi" / "tawqi.png",
                      root_ / "share" / "tawqi" / "tawqi.png");
        WriteFile(root_ / "shares.ini", "[Shares]\nroot=" + shares().string() + "\n");
        for (const auto& [variable, value] :
             {std::pair{"XDG_CONFIG_HOME", config()}, std::pair{"XDG_DATA_HOME", data()},
              std::pair{"TAWQI_SHARES", root_ / "shares.ini"},
              std::pair{"TAWQI_SYSCONFDIR", etc()}})
            env_.push_back(std::make_unique<ScopedEnv>(variable, value.string()));
        win32::SetProgramFolder(program());
        com::SetRegistryFile(BuildBin() / "components.ini");
        win32::ReloadShareMap();
    }
    ~Workstation() {
        // The environment first, so that the share map is read again as it was.
        env_.clear();
        win32::ReloadShareMap();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    Workstation(const Workstation&) = delete;
    Workstation& operator=(const Workstation&) = delete;

    std::filesystem::path program() const { return root_ / "program"; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path shares() const { return root_ / "shares"; }
    std::filesystem::path settingsFile() const { return program() / "Setting.ini"; }
    // The machine's own settings, which an installed desk keeps under /etc/tawqi.
    std::filesystem::path etc() const { return root_ / "etc"; }
    // tawqi.conf for "tawqi.conf", else a file of conf.d.
    void WriteSystemSettings(const std::string& name, const std::string& text) const {
        const auto file = name == "tawqi.conf" ? etc() / name : etc() / "conf.d" / name;
        std::filesystem::create_directories(file.parent_path());
        WriteFile(file, text);
    }
    // Where \\SERVER\Quelt\Link.ini of a server lands.
    std::filesystem::path linkFile(const std::string& server) const {
        return shares() / server / "Quelt" / "Link.ini";
    }

    void WriteSettings(const std::string& text) const { WriteFile(settingsFile(), text); }
    void WriteLink(const std::string& server, const std::string& text) const {
        std::filesystem::create_directories(linkFile(server).parent_path());
        WriteFile(linkFile(server), text);
    }

private:
    std::filesystem::path root_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace tawqi::test
