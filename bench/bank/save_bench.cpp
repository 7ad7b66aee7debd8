// SPDX-License-Identifier: Apache-2.0
// Saves per second through the bank object, as the program calls it (by member name, a JPEG
// file of a signature's size), beside the floor: one prepared INSERT of the same bytes on the bare
// engine (sqlite3, libpq) with the same durability (SQLite's WAL with synchronous=FULL, the
// server's synchronous commit), committed on its own. The figures that stand for a bank's server
// want one that syncs its commits (scripts/postgres.sh with TAWQI_PG_DURABLE=1); the tests'
// cluster does not, which leaves only the work around the commit to compare. The ratio is what the checks, the reading
// and checking of the file, the hash and the version cost on top; on a server they are the save
// function's too. On a server the round trips of a save are counted on the wire as well.
// Beside it, the time from opening the bank object to the first lookup, the sign-in included:
// on a server that is the clerk's own session, checked by the server.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include <benchmark/benchmark.h>

#include "BenchData.h"
#include "bank/auth/Password.h"
#include "bank/sql/Sql.h"
#include "com/Com.h"
#include "support/Files.h"
#include "support/ServerLink.h"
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
                sql::OpenPostgres(server.find(',') != std::string::npos ? server : "", "postgres")
                    ->ExecuteScript("DROP DATABASE IF EXISTS \"" + database + "\" WITH (FORCE)");
            } catch (const std::exception&) {
            }
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// A cluster with a synchronous standby, for the save's figure beside the bare insert there:
// TAWQI_HA_SERVERS as scripts/ha-cluster.sh exports it.
std::string ClusterServers() {
    const char* list = std::getenv("TAWQI_HA_SERVERS");
    return list ? list : "";
}

std::unique_ptr<Central> MakeCentral(bool postgres, bool cluster = false) {
    auto c = std::make_unique<Central>();
    std::string pattern = (fs::temp_directory_path() / "tawqi-save-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return nullptr;
    c->folder = pattern;
    setenv("XDG_DATA_HOME", (c->folder / "data").c_str(), 1);
    tawqi::win32::SetProgramFolder(c->folder);
    c->database = "tawqi_save_bench_" + std::to_string(getpid());
    // The tests' cluster trusts loopback: its clerks are not asked for their passwords.
    if (cluster)
        tawqi::win32::WriteProfileString(c->folder / "install.ini", "Install",
                                         "RequireServerPassword", "0");
    if (postgres) {
        c->server = cluster ? ClusterServers() : tawqi::bench::PostgresServer();
        const std::string at = cluster ? c->server : std::string();
        c->database += cluster ? "_cluster" : "";
        sql::OpenPostgres(at, "postgres")->ExecuteScript("CREATE DATABASE \"" + c->database + "\"");
        c->db = sql::OpenPostgres(at, c->database);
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
INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ('Sys_SavesPerMinute', '0');
INSERT INTO ORV_Branch (Br_Id, Br_Name) VALUES (1, 'A');
INSERT INTO ORV_Bank (Bk_Id, Bk_Name) VALUES (5, 'A');
)sql");
    // On a server the clerk is a role of their own, and the server checks the password.
    const std::string password = kPassword;
    sql::SetClerkRole(*c->db, "clerk", &password, true);
    const sql::Value user[] = {postgres ? std::string()
                                        : tawqi::bank::auth::HashPassword(kPassword)};
    c->userId = sql::AsInt(c->db
                               ->Query("INSERT INTO ORV_User (Us_Login, Us_Name, Us_Branch, "
                                       "Us_PassHash, Us_CreatedAt) VALUES ('clerk', 'c', 1, $1, "
                                       "'2025-01-01T00:00:00Z') RETURNING Us_Id",
                                       user)
                               .rows.at(0)
                               .at(0));
    c->accountId = sql::AsInt(
        c->db
            ->Query("INSERT INTO ORV_Master (Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, "
                    "Ma_CustClass, Ma_Branch) VALUES ('1', 1, 'n', 1, 1, 1, 1) RETURNING Ma_Id")
            .rows.at(0)
            .at(0));
    return c;
}

// The server's figures need the tests' PostgreSQL server; the cluster's, a cluster.
bool EngineAt(benchmark::State& state, bool postgres, bool cluster = false) {
    if (cluster && ClusterServers().empty()) {
        state.SkipWithError("no cluster (TAWQI_HA_SERVERS, scripts/ha-cluster.sh)");
        return false;
    }
    if (postgres && !cluster && std::getenv("TAWQI_TEST_PG") == nullptr) {
        state.SkipWithError("no PostgreSQL server (TAWQI_TEST_PG)");
        return false;
    }
    return true;
}

double gFloor[3] = {0, 0, 0};    // saves per second of the floor: SQLite, server, cluster
double gFloorInTransaction = 0;  // the server's, with BEGIN and COMMIT of its own

enum class Figure { Save, Floor, FloorInTransaction };

// Wall-clock rates: a save's cost includes the engine's commit, which CPU time does not see.
void Report(benchmark::State& state, bool postgres, double seconds, Figure figure,
            bool cluster = false) {
    const double rate = static_cast<double>(state.iterations()) / seconds;
    const std::size_t at = cluster ? 2 : postgres ? 1 : 0;
    state.counters["saves_per_s"] = rate;
    if (figure == Figure::Floor) {
        gFloor[at] = rate;
    } else if (figure == Figure::FloorInTransaction) {
        gFloorInTransaction = rate;
    } else {
        if (gFloor[at] > 0) {
            state.counters["floor_saves_per_s"] = gFloor[at];
            state.counters["x_floor_time"] = gFloor[at] / rate;
        }
        if (postgres && !cluster && gFloorInTransaction > 0)
            state.counters["x_floor_in_transaction_time"] = gFloorInTransaction / rate;
    }
}

constexpr const char* kInsertSql =
    "INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, Sg_Size, "
    "Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES ($1, 0, 1, $2, $3, $4, $5, $6, 17, "
    "'2025-01-01T00:00:00.000Z')";

// The floor: the row inserted by the bare engine, one prepared statement committed on its own;
// on a server also inside a BEGIN and COMMIT of its own, as a desk's transaction would send it.
void BareInsert(benchmark::State& state, bool postgres, bool inTransaction = false,
                bool cluster = false) {
    if (!EngineAt(state, postgres, cluster)) return;
    auto c = MakeCentral(postgres, cluster);
    const std::string bytes = tawqi::test::ReadFile(kPicture);
    const std::string sha(64, '0');
    std::int64_t version = 0;
    double seconds = 0;
    if (postgres) {
        c->db.reset();
        const char* keys[] = {"host", "port", "dbname", "target_session_attrs", nullptr};
        const char* host = std::getenv("PGHOST");
        const char* port = std::getenv("PGPORT");
        // On the cluster: its hosts and ports as libpq lists them.
        std::string hosts, ports;
        for (const auto& a : sql::ParseServerList(c->server)) {
            hosts += (hosts.empty() ? "" : ",") + a.host;
            ports += (ports.empty() ? "" : ",") + a.port;
        }
        const char* values[] = {cluster ? hosts.c_str()
                                : host  ? host
                                        : "localhost",
                                cluster ? ports.c_str()
                                : port  ? port
                                        : "5432",
                                c->database.c_str(), "primary", nullptr};
        PGconn* pg = PQconnectdbParams(keys, values, 0);
        PQclear(PQprepare(pg, "insert", kInsertSql, 0, nullptr));
        const std::string account = std::to_string(c->accountId), user = std::to_string(c->userId),
                          size = std::to_string(bytes.size());
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            const std::string v = std::to_string(++version);
            const char* params[] = {account.c_str(), v.c_str(),   bytes.data(),
                                    size.c_str(),    sha.c_str(), user.c_str()};
            const int lengths[] = {0, 0, static_cast<int>(bytes.size()), 0, 0, 0};
            const int formats[] = {0, 0, 1, 0, 0, 0};
            if (inTransaction) PQclear(PQexec(pg, "BEGIN"));
            PGresult* r = PQexecPrepared(pg, "insert", 6, params, lengths, formats, 0);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(pg));
            PQclear(r);
            if (inTransaction) PQclear(PQexec(pg, "COMMIT"));
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        PQfinish(pg);
    } else {
        c->db.reset();
        sqlite3* db = nullptr;
        sqlite3_open_v2((sql::SqliteFolder() / (c->database + ".db")).c_str(), &db,
                        SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr,
                     nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v3(db, kInsertSql, -1, SQLITE_PREPARE_PERSISTENT, &insert, nullptr);
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            sqlite3_bind_int64(insert, 1, c->accountId);
            sqlite3_bind_int64(insert, 2, ++version);
            sqlite3_bind_blob(insert, 3, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_STATIC);
            sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(bytes.size()));
            sqlite3_bind_text(insert, 5, sha.data(), static_cast<int>(sha.size()), SQLITE_STATIC);
            sqlite3_bind_int64(insert, 6, c->userId);
            if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
            sqlite3_reset(insert);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    Report(state, postgres, seconds, inTransaction ? Figure::FloorInTransaction : Figure::Floor,
           cluster);
}

// A bank object signed in as the clerk, at `server` (the central's own unless given).
Variant SignedInBank(const Central& c, const std::string& at = {}) {
    tawqi::com::SetRegistryFile(TAWQI_BUILD_DIR "/bin/components.ini");
    const Variant bank(tawqi::com::CreateObject("ORV_Banks.ORV_Bank"));
    const Variant system = tawqi::com::Get(bank, "System");
    Variant server(at.empty() ? c.server : at);
    std::string database = c.database, name = "clerk", password = kPassword;
    tawqi::com::Put(system, "AppId", Variant::Integer(17));
    tawqi::com::Call(system, "OpenConnection", {Arg::Ref(server), Arg::Ref(database)});
    tawqi::com::Call(system, "Login", {Arg::Ref(name), Arg::Ref(password)});
    return bank;
}

void Save(const Variant& bank, double account) {
    std::string path = kPicture;
    Variant agent(0);
    tawqi::com::Call(tawqi::com::Get(bank, "Signature"), "SaveSignature",
                     {Arg::Ref(account), Variant::Integer(1), Arg::Ref(path), Arg::Ref(agent)});
}

void SaveSignature(benchmark::State& state, bool postgres, bool cluster = false) {
    if (!EngineAt(state, postgres, cluster)) return;
    auto c = MakeCentral(postgres, cluster);
    const Variant bank = SignedInBank(*c);
    const double account = static_cast<double>(c->accountId);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) Save(bank, account);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Report(state, postgres, seconds, Figure::Save, cluster);
    if (postgres && !cluster) {
        // Counted apart from the timed saves, through a relay to the same server.
        tawqi::test::RoundTripCounter link;
        const Variant counted = SignedInBank(*c, link.Server());
        constexpr int kCounted = 50;
        link.Take();
        for (int i = 0; i < kCounted; ++i) Save(counted, account);
        state.counters["round_trips"] = double(link.Take()) / kCounted;
        state.counters["round_trips_goal"] = 1;
    }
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

// A clerk's session sends the server's save an argument far past the size limit (256 MB of a
// start marker and 0xFF, which the marker walk would take for ever), beside the floor: the
// same argument's length asked of the server in the same session. The ratio is what the save
// reads before it refuses.
void SaveOfAnArgumentPastTheLimit(benchmark::State& state, bool floor) {
    if (!EngineAt(state, true)) return;
    static std::unique_ptr<Central> c;
    if (!c) c = MakeCentral(true);
    static double floorSeconds = 0;
    sql::PostgresLogin as{.user = "clerk", .password = kPassword};
    auto clerk = sql::OpenPostgres(c->server, c->database, &as);
    std::string bytes(std::size_t{256} << 20, '\xFF');
    bytes[1] = '\xD8';
    const sql::Value params[] = {c->accountId, sql::Blob{std::move(bytes)}};
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        try {
            if (floor)
                clerk->Query("SELECT octet_length($1::bytea)", std::span(params).subspan(1));
            else
                clerk->Query("CALL tawqi_save_signature_and_commit($1, 1, 0, $2, 17, NULL, NULL)",
                             params);
        } catch (const sql::Error& e) {
            if (e.serverCode() != "TQ012") {
                state.SkipWithError(e.what());
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double mean = seconds / static_cast<double>(state.iterations());
    state.counters["ms"] = 1000 * mean;
    if (floor) {
        floorSeconds = mean;
    } else if (floorSeconds > 0) {
        state.counters["floor_ms"] = 1000 * floorSeconds;
        state.counters["x_floor_time"] = mean / floorSeconds;
    }
}

BENCHMARK_CAPTURE(BareOpenAndQuery, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SignInToFirstLookup, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareOpenAndQuery, Postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SignInToFirstLookup, Postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareInsert, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveSignature, Sqlite, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareInsert, Postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareInsert, PostgresInTransaction, true, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveSignature, Postgres, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BareInsert, ClusterWithASynchronousStandby, true, false, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveSignature, ClusterWithASynchronousStandby, true, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SaveOfAnArgumentPastTheLimit, LengthOnly, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(SaveOfAnArgumentPastTheLimit, Save, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
