// SPDX-License-Identifier: Apache-2.0
// Saves per second through the bank object, as the program calls it (by member name, a JPEG
// file of a signature's size), beside the floor: the bare transaction that inserts the same
// bytes through the database door with the same durability (SQLite's synchronous=FULL, the
// server's synchronous commit). The ratio is what the checks, the reading and decoding of the
// file, the hash and the version cost on top; on a server they are the save function's too.
// Beside it, the time from opening the bank object to the first lookup, the sign-in included:
// on a server that is the clerk's own session, checked by the server.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchData.h"
#include "bank/auth/Password.h"
#include "bank/sql/Sql.h"
#include "com/Com.h"
#include "support/Files.h"
#include "win32/Win32.h"

namespace {

namespace fs = std::filesystem;
namespace sql = tawqi::bank::sql;
using tawqi::com::Arg;
using tawqi::vb::Variant;

constexpr const char* kPassword = "Kalima-Sirr-42";
const std::string kPicture = TAWQI_TEST_DATA "/pictures/signature-card-a4-75dpi.jpg";

// One central database with a user and an account, on either engine.
struct Central {
    std::string server, database;
    std::unique_ptr<sql::Connection> db;
    std::int64_t userId = 0, accountId = 0;
    fs::path folder;

    ~Central() {
        db.reset();
        if (!server.empty()) {
            try {
                sql::OpenPostgres("", "postgres")
                    ->ExecuteScript("DROP DATABASE IF EXISTS \"" + database + "\" WITH (FORCE)");
            } catch (const std::exception&) {
            }
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

std::unique_ptr<Central> MakeCentral(bool postgres) {
    auto c = std::make_unique<Central>();
    std::string pattern = (fs::temp_directory_path() / "tawqi-save-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return nullptr;
    c->folder = pattern;
    setenv("XDG_DATA_HOME", (c->folder / "data").c_str(), 1);
    tawqi::win32::SetProgramFolder(c->folder);
    c->database = "tawqi_save_bench_" + std::to_string(getpid());
    if (postgres) {
        c->server = tawqi::bench::PostgresServer();
        sql::OpenPostgres("", "postgres")->ExecuteScript("CREATE DATABASE \"" + c->database + "\"");
        c->db = sql::OpenPostgres("", c->database);
    } else {
        c->db = sql::OpenSqlite(sql::SqliteFolder() / (c->database + ".db"), {.create = true});
    }
    sql::Migrate(*c->db);
    c->db->ExecuteScript(R"sql(
INSERT INTO ORV_AccountType (At_Code, At_Name) VALUES (1, 'A');
INSERT INTO ORV_CustType (Ct_Code, Ct_Name) VALUES (1, 'A');
INSERT INTO ORV_CustClass (Cc_Code, Cc_Name) VALUES (1, 'A');
INSERT INTO ORV_Currency (Cy_Code, Cy_Short, Cy_Name, Cy_IsDefault) VALUES (1, 'SYP', 'ل.س', 1);
INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ('Sys_SignSize', '30');
INSERT INTO ORV_Branch (Br_Id, Br_Name) VALUES (1, 'A');
INSERT INTO ORV_Bank (Bk_Id, Bk_Name) VALUES (5, 'A');
)sql");
    // On a server the clerk is a role of their own, and the server checks the password.
    const std::string password = kPassword;
    sql::SetClerkRole(*c->db, "clerk", &password, true);
    const sql::Value user[] = {postgres ? std::string()
                                        : tawqi::bank::auth::HashPassword(kPassword)};
    c->userId = sql::AsInt(c->db->Query("INSERT INTO ORV_User (Us_Login, Us_Name, Us_Branch, "
                                        "Us_PassHash, Us_CreatedAt) VALUES ('clerk', 'c', 1, $1, "
                                        "'2025-01-01T00:00:00Z') RETURNING Us_Id",
                                        user)
                               .rows.at(0)
                               .at(0));
    c->accountId = sql::AsInt(
        c->db->Query("INSERT INTO ORV_Master (Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, "
                     "Ma_CustClass, Ma_Branch) VALUES ('1', 1, 'n', 1, 1, 1, 1) RETURNING Ma_Id")
            .rows.at(0)
            .at(0));
    return c;
}

// The server's figures need the tests' PostgreSQL server.
bool EngineAt(benchmark::State& state, bool postgres) {
    if (postgres && std::getenv("TAWQI_TEST_PG") == nullptr) {
        state.SkipWithError("no PostgreSQL server (TAWQI_TEST_PG)");
        return false;
    }
    return true;
}

double gFloor[2] = {0, 0};  // saves per second of the floor, by engine

// Wall-clock rates: a save's cost includes the engine's commit, which CPU time does not see.
void Report(benchmark::State& state, bool postgres, double seconds, bool isFloor) {
    const double rate = static_cast<double>(state.iterations()) / seconds;
    state.counters["saves_per_s"] = rate;
    if (isFloor) {
        gFloor[postgres] = rate;
    } else if (gFloor[postgres] > 0) {
        state.counters["floor_saves_per_s"] = gFloor[postgres];
        state.counters["x_floor_time"] = gFloor[postgres] / rate;
    }
}

// The floor: one transaction inserting the row, nothing else.
void BareInsert(benchmark::State& state, bool postgres) {
    if (!EngineAt(state, postgres)) return;
    auto c = MakeCentral(postgres);
    const std::string bytes = tawqi::test::ReadFile(kPicture);
    std::int64_t version = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        sql::Transaction t(*c->db);
        const sql::Value row[] = {c->accountId, std::int64_t{0}, std::int64_t{1}, ++version,
                                  sql::Blob{bytes}, static_cast<std::int64_t>(bytes.size()),
                                  std::string(64, '0'), c->userId, std::int64_t{17},
                                  std::string("2025-01-01T00:00:00.000Z")};
        c->db->Execute("INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, "
                       "Sg_Data, Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                       row);
        t.Commit();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, postgres, seconds, true);
}

void SaveSignature(benchmark::State& state, bool postgres) {
    if (!EngineAt(state, postgres)) return;
    auto c = MakeCentral(postgres);
    tawqi::com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
    const Variant bank(tawqi::com::CreateObject("ORV_Banks.ORV_Bank"));
    const Variant system = tawqi::com::Get(bank, "System");
    Variant server(c->server);
    std::string database = c->database, name = "clerk", password = kPassword;
    tawqi::com::Put(system, "AppId", Variant::Integer(17));
    tawqi::com::Call(system, "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
    tawqi::com::Call(system, "Login", {Arg::Ref(name), Arg::Ref(password)});
    const Variant signature = tawqi::com::Get(bank, "Signature");
    double account = static_cast<double>(c->accountId);
    std::string path = kPicture;
    Variant agent(0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tawqi::com::Call(signature, "SaveSignature",
                         {Arg::Ref(account), Variant::Integer(1), Arg::Ref(path), Arg::Ref(agent)});
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, postgres, seconds, false);
}

// From a new bank object to the rows of the first account lookup: the gate's connection, the
// system value the start-up reads, the sign-in and the query, against the floor of one bare
// connection of the engine and the same query on it.
double gOpenFloor[2] = {0, 0};

void BareOpenAndQuery(benchmark::State& state, bool postgres) {
    if (!EngineAt(state, postgres)) return;
    auto c = MakeCentral(postgres);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto db = postgres ? sql::OpenPostgres(c->server, c->database)
                           : sql::OpenSqlite(sql::SqliteFolder() / (c->database + ".db"));
        benchmark::DoNotOptimize(
            db->QueryReadOnly("SELECT * FROM ORV_V_Master WHERE Ma_AcNum='1' AND Ma_Ccy=1"));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    gOpenFloor[postgres] = seconds / static_cast<double>(state.iterations());
    state.counters["ms"] = 1000 * gOpenFloor[postgres];
}

void SignInToFirstLookup(benchmark::State& state, bool postgres) {
    if (!EngineAt(state, postgres)) return;
    auto c = MakeCentral(postgres);
    tawqi::com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const Variant bank(tawqi::com::CreateObject("ORV_Banks.ORV_Bank"));
        const Variant system = tawqi::com::Get(bank, "System");
        Variant server(c->server);
        std::string database = c->database, name = "clerk", password = kPassword;
        tawqi::com::Call(system, "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
        tawqi::com::Call(system, "SystemValue_Get", {Variant("Sys_SignSize")});
        tawqi::com::Call(system, "Login", {Arg::Ref(name), Arg::Ref(password)});
        tawqi::com::Call(tawqi::com::Get(bank, "Account"), "GetList",
                         {Variant("SELECT * FROM ORV_V_Master WHERE Ma_AcNum='1' AND Ma_Ccy=1")});
        if (tawqi::com::Get(bank, "RecordCount").ToLong() != 1) {
            state.SkipWithError("the lookup found nothing");
            return;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        static_cast<double>(state.iterations());
    state.counters["ms"] = 1000 * seconds;
    if (gOpenFloor[postgres] > 0) {
        state.counters["floor_ms"] = 1000 * gOpenFloor[postgres];
        state.counters["x_floor_time"] = seconds / gOpenFloor[postgres];
    }
}

BENCHMARK_CAPTURE(BareOpenAndQuery, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SignInToFirstLookup, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareOpenAndQuery, Postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SignInToFirstLookup, Postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareInsert, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveSignature, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareInsert, Postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveSignature, Postgres, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
