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
#include <sstream>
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

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// pg_ctl of the tests' cluster, as the user that owns it.
int PgCtl(const std::string& action) {
    const std::string folder = Env("TAWQI_PG_DATA");
    std::string command = "'" + Env("TAWQI_PG_BIN") + "/pg_ctl' -D '" + folder + "/data' -l '" +
                          folder + "/server.log' -w -t 60 -m immediate " + action +
                          " >/dev/null 2>&1";
    if (geteuid() == 0) command = "runuser -u postgres -- " + command;
    return std::system(command.c_str());
}

bool ServerReady() {
    const std::string command = "'" + Env("TAWQI_PG_BIN") + "/pg_isready' -q -h '" +
                                Env("PGHOST") + "' -p '" + Env("PGPORT") + "' -t 1";
    return std::system(command.c_str()) == 0;
}

TEST(BankServer, SaveFailsWholeWhenTheServerStopsBeforeItsCommit) {
    if (!HavePostgres() || Env("TAWQI_PG_DATA").empty() || Env("TAWQI_PG_BIN").empty())
        GTEST_SKIP() << "no PostgreSQL cluster of the tests' own (TAWQI_PG_DATA, TAWQI_PG_BIN)";
    std::string pattern = (fs::temp_directory_path() / "tawqi-bank-server-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
    // While the server is down its answer for the save cannot be had: the desk asks for two
    // seconds here, not the installation's minute.
    win32::SetProgramFolder(folder);
    win32::WriteProfileString(folder / "install.ini", "Install", "SaveOutcomeTimeout", "2");

    const std::string name = "tawqi_bank_server_" + std::to_string(getpid());
    auto databases = std::make_unique<Databases>(Engine::Postgres);
    std::int64_t accountId = 0;
    {
        auto db = databases->Create(name);
        SeedReference(*db);
        AddUser(*db, "clerk", "c", kClerkAccount);
        accountId = AddAccount(*db, "007001000000345", 1, "n");
    }
    const std::string file = (folder / "s.jpg").string();
    fs::copy_file(TAWQI_TEST_DATA "/pictures/signature-card-a4-75dpi.jpg", file);

    Variant bank(com::CreateObject("ORV_Banks.ORV_Bank"));
    const Variant system = com::Get(bank, "System");
    Variant server(PostgresServer());
    std::string database = name, login = "clerk", password = kPassword;
    com::Call(system, "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
    com::Call(system, "Login", {Arg::Ref(login), Arg::Ref(password)});

    void* module = dlopen(TAWQI_BUILD_DIR "/lib/tawqi/libtawqi_bank.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr);
    auto setHook = reinterpret_cast<void (*)(void (*)(void*), void*)>(
        dlsym(module, "tawqi_bank_set_save_hook"));
    ASSERT_NE(setHook, nullptr);
    setHook([](void*) { PgCtl("stop"); }, nullptr);

    double account = static_cast<double>(accountId);
    std::string path = file;
    Variant agent(0);
    int number = 0;
    std::string description;
    try {
        com::Call(com::Get(bank, "Signature"), "SaveSignature",
                  {Arg::Ref(account), Variant::Integer(1), Arg::Ref(path), Arg::Ref(agent)});
    } catch (const vb::VbError& e) {
        number = e.number();
        description = e.description();
    }
    setHook(nullptr, nullptr);
    dlclose(module);

    // The shared server comes back before anything can fail here.
    PgCtl("restart");
    for (int i = 0; i < 60 && !ServerReady(); ++i) std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(ServerReady());

    // No server could say what came of it, and the desk says just that.
    EXPECT_EQ(number, error::kSaveUnknown) << description;
    EXPECT_TRUE(History(*databases->Open(name), accountId).empty());
    // The clerk saves again once the server is back: the first save is learnt not stored and
    // never to be, and the picture is stored once.
    com::Call(com::Get(bank, "Signature"), "SaveSignature",
              {Arg::Ref(account), Variant::Integer(1), Arg::Ref(path), Arg::Ref(agent)});
    bank = Variant();
    EXPECT_EQ(History(*databases->Open(name), accountId).size(), 1u);
    databases.reset();
    com::SetRegistryFile({});
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace
}  // namespace tawqi::bank::testing
