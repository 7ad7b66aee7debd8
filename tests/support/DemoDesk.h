// SPDX-License-Identifier: Apache-2.0
// The demo bank as tawqi-admin loads it, made once per test program and shared by its tests, and
// a clerk's desk whose Setting.ini names it: embedded (a copy of the loaded file in the desk's
// own data folder, so a test may change it) or on the tests' PostgreSQL server (one database for
// the whole program, dropped at its end).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bank/Seed.h"
#include "bank/sql/Sql.h"
#include "support/Files.h"
#include "support/Installation.h"
#include "support/RunTool.h"
#include "support/Workstation.h"

namespace tawqi::test {

inline constexpr int kDemoAccounts = 3000;
inline constexpr const char* kDemoLogin = "demo";

// The demo bank of this test program, loaded by the built tawqi-admin on first use. The demo
// operator's password is bank::testing::kPassword, given on standard input.
class DemoBank {
public:
    using Engine = bank::testing::Engine;

    // Throws std::runtime_error with tawqi-admin's messages when the load fails; the next call
    // tries again.
    static DemoBank& Get(Engine engine) {
        static std::map<Engine, std::unique_ptr<DemoBank>> loaded;
        auto& bank = loaded[engine];
        if (!bank) bank.reset(new DemoBank(engine));
        return *bank;
    }

    ~DemoBank() {
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
        if (engine != Engine::Postgres) return;
        try {
            bank::sql::OpenPostgres("", "postgres")
                ->ExecuteScript("DROP DATABASE IF EXISTS \"" + database + "\" WITH (FORCE)");
        } catch (const std::exception&) {
            // A test database left behind is harmless on a throwaway cluster.
        }
    }
    DemoBank(const DemoBank&) = delete;
    DemoBank& operator=(const DemoBank&) = delete;

    // A connection of the test's own, straight to the loaded database (for SQLite the file
    // tawqi-admin wrote, not a desk's copy).
    std::unique_ptr<bank::sql::Connection> Connect() const {
        if (engine == Engine::Sqlite) return bank::sql::OpenSqlite(file);
        return bank::sql::OpenPostgres("", database);
    }

    Engine engine;
    std::string server;          // as Setting.ini names it
    std::string database;        // the database's name
    std::filesystem::path folder;  // SQLite: the data folder tawqi-admin wrote into
    std::filesystem::path file;    // SQLite: the database file
    std::string report;          // what tawqi-admin said about the load

private:
    explicit DemoBank(Engine e) : engine(e) {
        namespace fs = std::filesystem;
        std::vector<std::string> target;
        std::vector<std::pair<std::string, std::string>> env;
        if (engine == Engine::Sqlite) {
            server = "(local)";
            database = "BANKDB_2026";
            std::string pattern = (fs::temp_directory_path() / "tawqi-demo-XXXXXX").string();
            if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a data folder");
            folder = pattern;
            env.emplace_back("XDG_DATA_HOME", folder.string());
            file = folder / "tawqi" / (database + ".db");
        } else {
            server = bank::testing::PostgresServer();
            database = "TDAY" + std::to_string(getpid()) + "_2026";
            target = {"--server", server};
        }
        target.insert(target.end(), {"--database", database});
        const fs::path admin = BuildBin() / "tawqi-admin";
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.begin(), target.begin(), target.end());
            return args;
        };
        const ToolRun init = RunTool(admin, with({"init"}), "", env);
        if (init.code != 0) throw std::runtime_error("tawqi-admin init: " + init.err);
        const ToolRun demo =
            RunTool(admin, with({"demo", "--accounts", std::to_string(kDemoAccounts)}),
                    std::string(bank::testing::kPassword) + "\n", env);
        if (demo.code != 0) throw std::runtime_error("tawqi-admin demo: " + demo.err);
        report = demo.out;
    }
};

// A desk of its own whose Setting.ini names the demo bank, with the demo operator ready to sign
// in (kDemoLogin, bank::testing::kPassword).
class DemoDesk {
public:
    using Engine = bank::testing::Engine;

    DemoDesk(const std::string& name, Engine engine)
        : demo(DemoBank::Get(engine)), workstation(name) {
        if (engine == Engine::Sqlite) {
            std::filesystem::create_directories(bank::sql::SqliteFolder());
            std::filesystem::copy_file(demo.file,
                                       bank::sql::SqliteFolder() / (demo.database + ".db"));
        }
        workstation.WriteSettings(SettingsText(demo.server, demo.database));
    }

    // Straight to the database the program opens from this desk.
    std::unique_ptr<bank::sql::Connection> Connect() const {
        if (demo.engine == Engine::Sqlite)
            return bank::sql::OpenSqlite(bank::sql::SqliteFolder() / (demo.database + ".db"));
        return demo.Connect();
    }

    DemoBank& demo;
    Workstation workstation;
};

}  // namespace tawqi::test
