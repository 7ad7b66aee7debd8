// The demo bank as tawqi-admin loads it, made once per test program and shared by its tests, and
// a clerk's desk whose Setting.ini names it: embedded (a copy of the loaded file in the desk's
// own data folder, so a test may change it) or on the tests' PostgreSQL server (one database for
// the whole program, dropped at its end).
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "support/Workstation.h"

extern char** environ;

namespace tawqi::test {

struct ToolRun {
    int code = -1;  // the exit code; -1 when it could not run or did not exit
    std::string out, err;
};

// Runs a program without a shell: these arguments, `input` on its standard input, these
// variables set in its environment over ours. Its output comes back in full.
inline ToolRun RunTool(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
    namespace fs = std::filesystem;
    ToolRun run;
    // Everything the child needs is built before the fork: after it only async-safe calls.
    const std::string exe = program.string();
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string_view var(*e);
        bool replaced = false;
        for (const auto& [name, value] : env)
            replaced = replaced || (var.starts_with(name) && var.size() > name.size() &&
                                    var[name.size()] == '=');
        if (!replaced) vars.emplace_back(var);
    }
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    std::string outName = (fs::temp_directory_path() / "tawqi-tool-out-XXXXXX").string();
    std::string errName = (fs::temp_directory_path() / "tawqi-tool-err-XXXXXX").string();
    const int out = mkstemp(outName.data());
    const int err = mkstemp(errName.data());
    int in[2] = {-1, -1};
    if (out < 0 || err < 0 || pipe(in) != 0) {
        run.err = "cannot set up the run of " + exe;
    } else if (const pid_t pid = fork(); pid == 0) {
        dup2(in[0], 0);
        dup2(out, 1);
        dup2(err, 2);
        close(in[0]);
        close(in[1]);
        execve(exe.c_str(), argv.data(), envp.data());
        _exit(127);
    } else if (pid > 0) {
        close(in[0]);
        in[0] = -1;
        // The input is a line or two, well within what a pipe holds.
        for (std::size_t done = 0; done < input.size();) {
            const ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n <= 0) break;
            done += std::size_t(n);
        }
        close(in[1]);
        in[1] = -1;
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.code = WEXITSTATUS(status);
        run.out = ReadFile(outName);
        run.err = ReadFile(errName);
    }
    for (int fd : {in[0], in[1], out, err})
        if (fd >= 0) close(fd);
    std::error_code ec;
    fs::remove(outName, ec);
    fs::remove(errName, ec);
    return run;
}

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
        workstation.WriteSettings("[Main]\r\nServer=" + demo.server + "\r\nDBName=" +
                                  demo.database + "\r\nUseini=1\r\n");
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
