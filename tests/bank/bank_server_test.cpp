// SPDX-License-Identifier: Apache-2.0
// The database server itself goes down in the middle of a save. It stops the tests' shared
// server, so this program's tests run alone (RUN_SERIAL) and start the server again.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "bank/Errors.h"
#include "bank/Seed.h"
#include "com/Com.h"
#include "win32/Win32.h"

namespace tawqi::bank::testing {
namespace {

namespace fs = std::filesystem;
using com::Arg;
using vb::Variant;

// Stops the PostgreSQL server from inside a save and checks that the caller gets the
// lost-connection error and that no signature row remains. The test seeds a database, signs in
// through the bank object and installs a save hook that runs pg_ctl. After the save it restarts
// the server before checking results, because both the history query and the final drop need it
// running.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// pg_ctl of the tests' cluster, as the user that owns it.
int PgCtl(const std::string& action) {
    const std::string folder = Env("TAWQI_PG_DATA");
    // Immediate mode skips the orderly shutdown, so the server recovers from its log at the next
    // start. The -w flag makes the call wait, for at most 60 seconds, so the stop normally
    // completes before the hook returns.
    std::string command = "'" + Env("TAWQI_PG_BIN") + "/pg_ctl' -D '" + folder + "/data' -l '" +
                          folder + "/server.log' -w -t 60 -m immediate " + action +
                          " >/dev/null 2>&1";
    // pg_ctl refuses to run as root.
    if (geteuid() == 0) command = "runuser -u postgres -- " + command;
    return std::system(command.c_str());
}

bool ServerReady() {
    // pg_isready exits with 0 only when the server accepts connections, so a server still
    // recovering counts as not ready.
    const std::string command = "'" + Env("TAWQI_PG_BIN") + "/pg_isready' -q -h '" +
                                Env("PGHOST") + "' -p '" + Env("PGPORT") + "' -t 1";
    return std::system(command.c_str()) == 0;
}

// A desk signed in on a database of its own, with a clerk and an account, in a folder of its
// own whose install.ini has `settings`; Save saves the account's picture and says the error
// (0 for none).
class Desk {
public:
    Desk(const std::string& name, const std::map<std::string, std::string>& settings)
        : name_(name), databases_(std::make_unique<Databases>(Engine::Postgres)) {
        std::string pattern = (fs::temp_directory_path() / "tawqi-bank-server-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        folder_ = pattern;
        com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
        win32::SetProgramFolder(folder_);
        for (const auto& [key, value] : settings)
            win32::WriteProfileString(folder_ / "install.ini", "Install", key, value);
        db_ = databases_->Create(name);
        SeedReference(*db_);
        AddUser(*db_, "clerk", "c", kClerkAccount);
        account_ = static_cast<double>(AddAccount(*db_, "007001000000345", 1, "n"));
        path_ = (folder_ / "s.jpg").string();
        fs::copy_file(TAWQI_TEST_DATA "/pictures/signature-card-a4-75dpi.jpg", path_);
        bank_ = Variant(com::CreateObject("ORV_Banks.ORV_Bank"));
        const Variant system = com::Get(bank_, "System");
        com::Put(system, "AppId", Variant::Integer(17));
        Variant server(PostgresServer());
        std::string database = name, login = "clerk", password = kPassword;
        com::Call(system, "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
        com::Call(system, "Login", {Arg::Ref(login), Arg::Ref(password)});
    }
    ~Desk() {
        bank_ = Variant();
        db_.reset();
        databases_.reset();
        com::SetRegistryFile({});
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    int Save(std::string* description = nullptr) {
        Variant agent(0);
        try {
            com::Call(com::Get(bank_, "Signature"), "SaveSignature",
                      {Arg::Ref(account_), Variant::Integer(1), Arg::Ref(path_), Arg::Ref(agent)});
        } catch (const vb::VbError& e) {
            if (description) *description = e.description();
            return e.number();
        }
        return 0;
    }
    // The account's versions, read on a connection of the owner's own.
    std::size_t Stored() {
        return History(*databases_->Open(name_), static_cast<std::int64_t>(account_)).size();
    }
    sql::Connection& Owner() { return *db_; }

private:
    std::string name_;
    fs::path folder_;
    std::unique_ptr<Databases> databases_;
    std::unique_ptr<sql::Connection> db_;
    double account_ = 0;
    std::string path_;
    Variant bank_;
};

TEST(BankServer, SaveFailsWholeWhenTheServerStopsBeforeItsCommit) {
    if (!HavePostgres() || Env("TAWQI_PG_DATA").empty() || Env("TAWQI_PG_BIN").empty())
        GTEST_SKIP() << "no PostgreSQL cluster of the tests' own (TAWQI_PG_DATA, TAWQI_PG_BIN)";
    // While the server is down its answer for the save cannot be had: the desk asks for two
    // seconds here, not the installation's minute.
    Desk desk("tawqi_bank_server_" + std::to_string(getpid()), {{"SaveOutcomeTimeout", "2"}});

    void* module = dlopen(TAWQI_BUILD_DIR "/lib/tawqi/libtawqi_bank.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto setHook = reinterpret_cast<void (*)(void (*)(void*), void*)>(
        dlsym(module, "tawqi_bank_set_save_hook"));
    ASSERT_NE(setHook, nullptr);
    setHook([](void*) { PgCtl("stop"); }, nullptr);

    std::string description;
    const int number = desk.Save(&description);
    setHook(nullptr, nullptr);
    dlclose(module);

    // The shared server comes back before anything can fail here.
    PgCtl("restart");
    for (int i = 0; i < 60 && !ServerReady(); ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(ServerReady());

    // No server could say what came of it, and the desk says just that.
    EXPECT_EQ(number, error::kSaveUnknown) << description;
    EXPECT_EQ(desk.Stored(), 0u);
    // The clerk saves again once the server is back: the first save is learnt not stored and
    // never to be, and the picture is stored once.
    EXPECT_EQ(desk.Save(), 0);
    EXPECT_EQ(desk.Stored(), 1u);
}

// A commit that waits for a synchronous standby that never answers: the desk stops waiting for
// the reply and for the server's answer after the installation's times, never cancels the
// commit, and says the outcome is not yet known; once the standby's place is given up and the
// commit lands, the clerk's next save of the same picture learns it stored, and stores nothing
// twice. It makes every commit of the tests' shared server wait, so it runs alone.
TEST(BankServer, ACommitWaitingForAStandbyIsNotYetKnownThenLearntStored) {
    if (!HavePostgres()) GTEST_SKIP() << "no PostgreSQL server for the tests (TAWQI_TEST_PG)";
    Desk desk("tawqi_bank_standby_" + std::to_string(getpid()),
              {{"SaveReplyTimeout", "1"}, {"SaveOutcomeTimeout", "3"}});
    sql::Connection& db = desk.Owner();

    // A standby that is named and never comes: every commit of the server waits for it.
    const auto standby = [&](const char* names) {
        db.Execute(*names
                       ? std::string("ALTER SYSTEM SET synchronous_standby_names = '") + names + "'"
                       : std::string("ALTER SYSTEM RESET synchronous_standby_names"));
        db.Query("SELECT pg_reload_conf()");
    };
    struct Reset {
        std::function<void()> f;
        ~Reset() { f(); }
    } reset{[&] { standby(""); }};
    standby("tawqi_no_such_standby");
    // The reload reaches every backend before the desk commits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(desk.Save(), error::kSaveUnknown);
    EXPECT_EQ(desk.Stored(), 0u) << "not committed yet";

    standby("");
    std::size_t stored = 0;
    for (int i = 0; i < 100 && (stored = desk.Stored()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stored, 1u) << "the commit was never cancelled";
    EXPECT_EQ(desk.Save(), 0) << "the same picture again: learnt stored";
    EXPECT_EQ(desk.Stored(), 1u);
}

}  // namespace
}  // namespace tawqi::bank::testing
