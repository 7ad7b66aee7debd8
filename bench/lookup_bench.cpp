// SPDX-License-Identifier: Apache-2.0
// One whole account lookup of the main window on the demo bank of a million accounts, through
// the bank object as the program calls it (by member name) and in the program's order: the bank's
// id (asked at the Enter on the number), the clerk's own number, the account, its agents, the
// dialog's probe before it is handed an account (account 0), the probe of the holder's signature
// and, when one is on file, its fetch; the probes, as the program makes them, take nothing on
// file as an answer rather than a raised error. Beside it the floor: the three statements a lookup
// needs on the bare engine, prepared once, with the newest signature's bytes read and decoded. The
// difference is the bank object's own work: the late-bound calls, the read-only guard on the
// account query and the hash of the picture. On a server the round trips of a lookup are
// counted on the wire as well.
//
// The data set is loaded once by tawqi-admin and kept for later runs: an embedded database
// under $TAWQI_BENCH_DIR (default /tmp/tawqi-bench) and, when a PostgreSQL server is named
// (TAWQI_TEST_PG or PGHOST), the database tawqi_lookup_1m on it.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include "BenchData.h"
#include "bank/Errors.h"
#include "bank/sql/Sql.h"
#include "com/Com.h"
#include "support/RunTool.h"
#include "support/ServerLink.h"
#include "win32/Win32.h"

namespace {

using tawqi::bench::BenchFolder;
using tawqi::bench::PostgresServer;
using tawqi::bench::ReadRow;
using tawqi::bench::SkipWithoutPostgres;

namespace fs = std::filesystem;
namespace sql = tawqi::bank::sql;
namespace com = tawqi::com;
using com::Arg;
using tawqi::vb::Variant;
using tawqi::vb::VbError;
using Clock = std::chrono::steady_clock;

const fs::path kBin = fs::path(TAWQI_BUILD_DIR) / "bin";
constexpr std::int64_t kAccounts = 1'000'000;
constexpr const char* kSqliteDatabase = "LOOKUP_1M";
constexpr const char* kPgDatabase = "tawqi_lookup_1m";
constexpr double kTargetUs = 10'000;  // SQLite
constexpr std::size_t kSampleSize = 4096;

// The bank object's own statements, for the floor.
constexpr const char* kAccountSql =
    "SELECT * FROM ORV_V_Master WHERE Ma_AcNum = $1 AND Ma_Ccy = $2";
constexpr const char* kAgentsSql =
    "SELECT Ag_Id, Ag_MaId, Ag_Relation, Ag_IdNumber, Ag_Name, Ag_Phone, Ag_ValidUntil FROM "
    "ORV_Agent WHERE Ag_MaId = $1 AND Ag_Enabled = 1 ORDER BY Ag_Id";
constexpr const char* kSignatureSql =
    "SELECT Sg_Data, Sg_Sha256 FROM ORV_Signature WHERE Sg_MaId = $1 AND Sg_AgId = $2 AND "
    "Sg_Kind = $3 ORDER BY Sg_Version DESC LIMIT 1";

// The kept data folder of this bench ($XDG_DATA_HOME): tawqi/LOOKUP_1M.db inside.
fs::path DataFolder() {
    return BenchFolder() / "lookup-1m";
}

// The demo operator's password for this run only: set on the kept data set at every start,
// so none is built in and none outlives the run.
const std::string& Password() {
    static const std::string password = [] {
        static constexpr char kLetters[] =
            "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
        std::random_device rd;
        std::string p;
        for (int i = 0; i < 24; ++i) p += kLetters[rd() % (sizeof kLetters - 1)];
        return p;
    }();
    return password;
}

// Runs tawqi-admin with these arguments and `input` on its standard input; its messages go to
// our standard error, out of the benchmark's table.
bool RunAdmin(const std::vector<std::string>& args, const std::string& input) {
    const tawqi::test::ToolRun run = tawqi::test::RunTool(kBin / "tawqi-admin", args, input);
    std::fputs(run.out.c_str(), stderr);
    std::fputs(run.err.c_str(), stderr);
    return run.code == 0;
}

std::vector<std::string> AdminTarget(bool postgres, const char* database) {
    std::vector<std::string> a;
    if (postgres) a = {"--server", PostgresServer()};
    a.insert(a.end(), {"--database", database});
    return a;
}

bool Loaded(sql::Connection& c) {
    try {
        return sql::SchemaVersion(c) == sql::kNewestSchemaVersion &&
               sql::AsInt(c.Query("SELECT count(*) FROM ORV_Master").rows.at(0).at(0)) ==
                   kAccounts &&
               !c.Query("SELECT 1 FROM ORV_User WHERE Us_Login = 'demo'").rows.empty();
    } catch (const sql::Error&) {
        return false;
    }
}

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "lookup_bench: %s\n", why.c_str());
    std::exit(1);
}

// The demo bank of a million accounts, kept; the operator's password set for this run.
void PrepareDataSet(bool postgres) {
    const char* database = postgres ? kPgDatabase : kSqliteDatabase;
    const auto open = [&] {
        return postgres ? sql::OpenPostgres(PostgresServer(), database)
                        : sql::OpenSqlite(sql::SqliteFolder() / (std::string(database) + ".db"));
    };
    bool loaded = false;
    try {
        loaded = Loaded(*open());
    } catch (const sql::Error&) {
    }
    const std::vector<std::string> target = AdminTarget(postgres, database);
    const auto with = [&](std::vector<std::string> command) {
        std::vector<std::string> a = target;
        a.insert(a.end(), command.begin(), command.end());
        return a;
    };
    if (!loaded) {
        std::fprintf(stderr, "lookup_bench: loading the demo bank of %lld accounts into %s...\n",
                     static_cast<long long>(kAccounts), postgres ? kPgDatabase : "SQLite");
        if (postgres) {
            sql::OpenPostgres(PostgresServer(), "postgres")
                ->Execute(std::string("DROP DATABASE IF EXISTS ") + database + " WITH (FORCE)");
        } else {
            const fs::path file = sql::SqliteFolder() / (std::string(database) + ".db");
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
        }
        if (!RunAdmin(with({"init"}), "") ||
            !RunAdmin(with({"demo", "--accounts", std::to_string(kAccounts)}), Password() + "\n"))
            Fail("tawqi-admin could not load the demo bank");
    } else if (!RunAdmin(with({"user", "reset", "demo"}), Password() + "\n")) {
        Fail("tawqi-admin could not set the demo operator's password");
    }
}

// ---- the sample ------------------------------------------------------------------------------

struct Pick {
    std::string number;
    std::int32_t currency = 0;
    std::int64_t id = 0;
    std::int32_t agents = 0;  // enabled ones, as the lookup lists them
    bool signature = false;   // the holder's, kind 1
};

enum class Flavour { Signed, Unsigned, Mix };
const char* const kFlavourNames[] = {"signed", "unsigned", "mix"};

struct Sample {
    std::vector<Pick> signedPicks, unsignedPicks, mix;
    double signedShare = 0;  // of the mix
    const std::vector<Pick>& Of(Flavour f) const {
        return f == Flavour::Signed ? signedPicks : f == Flavour::Unsigned ? unsignedPicks : mix;
    }
};

Pick ReadPick(sql::Connection& c, std::int64_t id) {
    const sql::Value key[] = {id};
    const auto account = c.Query("SELECT Ma_AcNum, Ma_Ccy FROM ORV_Master WHERE Ma_Id = $1", key);
    Pick p;
    p.id = id;
    p.number = sql::AsText(account.rows.at(0).at(0));
    p.currency = static_cast<std::int32_t>(sql::AsInt(account.rows.at(0).at(1)));
    p.agents = static_cast<std::int32_t>(sql::AsInt(
        c.Query("SELECT count(*) FROM ORV_Agent WHERE Ag_MaId = $1 AND Ag_Enabled = 1", key)
            .rows.at(0)
            .at(0)));
    p.signature = !c.Query(
                        "SELECT 1 FROM ORV_Signature WHERE Sg_MaId = $1 AND Sg_AgId = 0 AND "
                        "Sg_Kind = 1 LIMIT 1",
                        key)
                       .rows.empty();
    return p;
}

// Read straight from the database: random accounts as they come (the mix), those of them
// without a signature, and every account whose holder has one, each in a fixed random order.
Sample ReadSample(sql::Connection& c) {
    const std::string own = sql::AsText(
        c.Query("SELECT Us_AcNum FROM ORV_User WHERE Us_Login = 'demo'").rows.at(0).at(0));
    const std::int64_t maxId =
        sql::AsInt(c.Query("SELECT max(Ma_Id) FROM ORV_Master").rows.at(0).at(0));
    std::mt19937_64 rng(2025);
    std::uniform_int_distribution<std::int64_t> any(1, maxId);
    Sample s;
    std::size_t signedInMix = 0;
    while (s.mix.size() < kSampleSize) {
        Pick p = ReadPick(c, any(rng));
        if (p.number == own) continue;  // the lookup refuses the clerk's own account
        signedInMix += p.signature;
        if (!p.signature) s.unsignedPicks.push_back(p);
        s.mix.push_back(std::move(p));
    }
    s.signedShare = double(signedInMix) / double(s.mix.size());
    for (const auto& row : c.Query("SELECT DISTINCT Sg_MaId FROM ORV_Signature WHERE Sg_AgId = 0 "
                                   "AND Sg_Kind = 1 ORDER BY Sg_MaId")
                               .rows) {
        Pick p = ReadPick(c, sql::AsInt(row.at(0)));
        if (p.number != own) s.signedPicks.push_back(std::move(p));
    }
    std::shuffle(s.signedPicks.begin(), s.signedPicks.end(), rng);
    if (s.signedPicks.empty() || s.unsignedPicks.empty())
        Fail("the demo bank has no such accounts");
    return s;
}

// ---- the lookup through the bank object --------------------------------------------------------

struct Desk {
    Variant bank;
    Sample sample;
};

// A bank object signed in as the demo clerk, at `server` ("(local)" for the embedded database).
Variant SignedInBank(const std::string& server, bool postgres) {
    Variant bank(com::CreateObject("ORV_Banks.ORV_Bank"));
    const Variant system = com::Get(bank, "System");
    com::Call(system, "OpenConnection",
              {server, std::string(postgres ? kPgDatabase : kSqliteDatabase)});
    com::Call(system, "Login", {"demo", Password()});
    return bank;
}

Desk SignIn(bool postgres) {
    PrepareDataSet(postgres);
    Desk d;
    {
        auto c =
            postgres
                ? sql::OpenPostgres(PostgresServer(), kPgDatabase)
                : sql::OpenSqlite(sql::SqliteFolder() / (std::string(kSqliteDatabase) + ".db"));
        d.sample = ReadSample(*c);
    }
    d.bank = SignedInBank(postgres ? PostgresServer() : std::string("(local)"), postgres);
    return d;
}

Desk& SqliteDesk() {
    static Desk d = SignIn(false);
    return d;
}

Desk& PostgresDesk() {
    static Desk d = SignIn(true);
    return d;
}

std::string Quoted(const std::string& text) {
    std::string q;
    for (char ch : text) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return q;
}

// Time in each step, summed over a run, for where the time goes.
struct Steps {
    double own = 0, account = 0, agents = 0, probe = 0;
};

// The five steps of the main window's lookup. False when what came back is not what the
// database holds for the account.
bool LookUp(const Variant& bank, const Pick& p, Steps& steps) {
    auto t0 = Clock::now();
    const auto lap = [&](double& into) {
        const auto t = Clock::now();
        into += std::chrono::duration<double, std::micro>(t - t0).count();
        t0 = t;
    };
    // 1. the bank's id at the Enter on the number, and the clerk's own account is not looked up
    benchmark::DoNotOptimize(com::Get(bank, "Bank_Id"));
    if (com::Get(bank, "Current_User_Acc_Num").ToText() == p.number) return false;
    lap(steps.own);

    // 2.-3. the account and its fields
    com::Call(com::Get(bank, "Account"), "GetList",
              {"SELECT * FROM ORV_V_Master WHERE Ma_AcNum = '" + Quoted(p.number) +
               "' AND Ma_Ccy = " + std::to_string(p.currency)});
    if (com::Get(bank, "RecordCount").ToLong() != 1) return false;
    Variant fields[8];
    const int columns[] = {0, 1, 2, 3, 44, 4, 5, 6};
    for (int i = 0; i < 8; ++i) fields[i] = com::Get(bank, "RecordArray", {1, columns[i]});
    benchmark::DoNotOptimize(com::Get(bank, "FieldCount"));
    double accountId = fields[0].ToDouble();
    if (accountId != double(p.id)) return false;
    lap(steps.account);

    // 4. its agents
    com::Call(com::Get(bank, "Account"), "Agents_GetList", {Arg::Ref(accountId)});
    const std::int32_t agents = com::Get(bank, "RecordCount").ToLong();
    for (std::int32_t r = 1; r <= agents; ++r) {
        benchmark::DoNotOptimize(com::Get(bank, "RecordArray", {r, 4}));
        benchmark::DoNotOptimize(com::Get(bank, "RecordArray", {r, 0}));
    }
    if (agents != p.agents) return false;
    lap(steps.agents);

    // 5. the probes as the program sends them: the dialog's before it has an account, then the
    // holder's, an error when there is none; then the picture itself when one is on file
    const auto get = [&](double account) {
        Variant picture;
        if (const auto nothing =
                com::TryCall(com::Get(bank, "Signature"), "GetSignature", picture,
                             {Variant(account), Variant::Integer(1), Variant(0.0)})) {
            if (nothing->number() != tawqi::bank::error::kNoSignature) throw *nothing;
            return false;
        }
        return picture.IsObject();
    };
    if (get(0)) return false;
    const bool found = get(accountId);
    if (found && !get(accountId)) return false;
    lap(steps.probe);
    return found == p.signature;
}

// ---- the floor: the bare engines ---------------------------------------------------------------

// The picture decoded whole by the bare library, as it must be to be shown.
bool Decoded(const void* bytes, std::size_t size) {
    thread_local tjhandle tj = tjInitDecompress();
    const auto* data = static_cast<const unsigned char*>(bytes);
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &w, &h, &sub, &space) != 0)
        return false;
    thread_local std::vector<unsigned char> pixels;
    pixels.resize(std::size_t(w) * std::size_t(h) * 4);
    return tjDecompress2(tj, data, static_cast<unsigned long>(size), pixels.data(), w, 0, h,
                         TJPF_BGRA, 0) == 0;
}

class SqliteFloor {
public:
    SqliteFloor() {
        const fs::path file = sql::SqliteFolder() / (std::string(kSqliteDatabase) + ".db");
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            Fail("the bare engine cannot open " + file.string());
        for (auto [text, st] : {std::pair{kAccountSql, &account_}, std::pair{kAgentsSql, &agents_},
                                std::pair{kSignatureSql, &signature_}})
            if (sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) !=
                SQLITE_OK)
                Fail(sqlite3_errmsg(db_));
    }
    ~SqliteFloor() {
        for (sqlite3_stmt* st : {account_, agents_, signature_}) sqlite3_finalize(st);
        sqlite3_close(db_);
    }

    bool Once(const Pick& p) {
        sqlite3_bind_text(account_, 1, p.number.data(), static_cast<int>(p.number.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(account_, 2, p.currency);
        const std::size_t accounts = Rows(account_);
        sqlite3_bind_int64(agents_, 1, p.id);
        const std::size_t agents = Rows(agents_);
        sqlite3_bind_int64(signature_, 1, p.id);
        sqlite3_bind_int64(signature_, 2, 0);
        sqlite3_bind_int64(signature_, 3, 1);
        std::size_t signatures = 0;
        while (sqlite3_step(signature_) == SQLITE_ROW) {
            ++signatures;
            if (!Decoded(sqlite3_column_blob(signature_, 0),
                         static_cast<std::size_t>(sqlite3_column_bytes(signature_, 0))))
                signatures = 99;
        }
        sqlite3_reset(signature_);
        return accounts == 1 && agents == std::size_t(p.agents) &&
               signatures == std::size_t(p.signature);
    }

private:
    static std::size_t Rows(sqlite3_stmt* st) {
        std::size_t rows = 0, bytes = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            ++rows;
            bytes += ReadRow(st);
        }
        benchmark::DoNotOptimize(bytes);
        sqlite3_reset(st);
        return rows;
    }

    sqlite3* db_ = nullptr;
    sqlite3_stmt* account_ = nullptr;
    sqlite3_stmt* agents_ = nullptr;
    sqlite3_stmt* signature_ = nullptr;
};

class PostgresFloor {
public:
    PostgresFloor() {
        // The server the bank object is given, so that both measure the same one.
        const char* host = std::getenv("PGHOST");
        const char* port = std::getenv("PGPORT");
        const char* keys[] = {"host", "dbname", port && *port ? "port" : nullptr, nullptr};
        const char* values[] = {host && *host ? host : "localhost", kPgDatabase, port, nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn_) != CONNECTION_OK) Fail(PQerrorMessage(conn_));
        for (auto [name, text] :
             {std::pair{"account", kAccountSql}, std::pair{"agents", kAgentsSql},
              std::pair{"signature", kSignatureSql}}) {
            PGresult* r = PQprepare(conn_, name, text, 0, nullptr);
            if (PQresultStatus(r) != PGRES_COMMAND_OK) Fail(PQerrorMessage(conn_));
            PQclear(r);
        }
    }
    ~PostgresFloor() { PQfinish(conn_); }

    bool Once(const Pick& p) {
        const std::string currency = std::to_string(p.currency), id = std::to_string(p.id);
        const char* account[] = {p.number.c_str(), currency.c_str()};
        const char* agents[] = {id.c_str()};
        const char* signature[] = {id.c_str(), "0", "1"};
        // The picture's bytes as they are stored, not as bytea's text.
        return Rows("account", 2, account, 0) == 1 &&
               Rows("agents", 1, agents, 0) == std::size_t(p.agents) &&
               Rows("signature", 3, signature, 1, true) == std::size_t(p.signature);
    }

private:
    std::size_t Rows(const char* name, int n, const char* const* values, int format,
                     bool picture = false) {
        PGresult* r = PQexecPrepared(conn_, name, n, values, nullptr, nullptr, format);
        std::size_t rows = 0, bytes = 0;
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            rows = static_cast<std::size_t>(PQntuples(r));
            if (picture && rows == 1 &&
                !Decoded(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0))))
                rows = 99;
            for (int row = 0; row < PQntuples(r); ++row)
                for (int col = 0; col < PQnfields(r); ++col)
                    bytes += static_cast<std::size_t>(PQgetlength(r, row, col)) +
                             static_cast<unsigned char>(PQgetvalue(r, row, col)[0]);
        }
        benchmark::DoNotOptimize(bytes);
        PQclear(r);
        return rows;
    }

    PGconn* conn_ = nullptr;
};

// ---- the figures -------------------------------------------------------------------------------

std::map<std::string, double> floorUs, floorCpuUs;  // by engine and flavour

std::string Key(bool postgres, Flavour f) {
    return std::string(postgres ? "pg-" : "sqlite-") + kFlavourNames[int(f)];
}

// This process's processor time in µs: on a shared machine the figure that waiting for a core
// does not blur (the embedded engine runs in this process; a server's time is not in it).
double CpuUs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// The mean wall time of one, in µs; `cpuUs` the mean processor time.
template <typename F>
double MeanUs(benchmark::State& state, const std::vector<Pick>& picks, F&& once, double& cpuUs) {
    std::size_t i = 0;
    const auto start = Clock::now();
    const double cpuStart = CpuUs();
    for (auto _ : state) {
        if (!once(picks[i++ % picks.size()])) {
            state.SkipWithError("the lookup did not find what the database holds");
            return 0;
        }
    }
    cpuUs = (CpuUs() - cpuStart) / double(state.iterations());
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
           double(state.iterations());
}

void Floor(benchmark::State& state, bool postgres, Flavour f) {
    if (postgres && SkipWithoutPostgres(state)) return;
    const Sample& sample = (postgres ? PostgresDesk() : SqliteDesk()).sample;
    double us = 0, cpu = 0;
    if (postgres) {
        PostgresFloor floor;
        us = MeanUs(
            state, sample.Of(f), [&](const Pick& p) { return floor.Once(p); }, cpu);
    } else {
        SqliteFloor floor;
        us = MeanUs(
            state, sample.Of(f), [&](const Pick& p) { return floor.Once(p); }, cpu);
    }
    if (us <= 0) return;
    floorUs[Key(postgres, f)] = us;
    floorCpuUs[Key(postgres, f)] = cpu;
    state.counters["cpu_us"] = cpu;
    state.counters["us"] = us;
    state.counters["picks"] = double(sample.Of(f).size());
}

void Lookup(benchmark::State& state, bool postgres, Flavour f) {
    if (postgres && SkipWithoutPostgres(state)) return;
    Desk& desk = postgres ? PostgresDesk() : SqliteDesk();
    Steps steps;
    double cpu = 0;
    const double us = MeanUs(
        state, desk.sample.Of(f), [&](const Pick& p) { return LookUp(desk.bank, p, steps); }, cpu);
    if (us <= 0) return;
    state.counters["cpu_us"] = cpu;
    const double n = double(state.iterations());
    state.counters["us"] = us;
    state.counters["ms"] = us / 1000;
    if (!postgres) {
        state.counters["target_ms"] = kTargetUs / 1000;
        state.counters["x_target"] = us / kTargetUs;
    }
    if (const auto fl = floorUs.find(Key(postgres, f)); fl != floorUs.end()) {
        state.counters["floor_us"] = fl->second;
        state.counters["x_floor"] = us / fl->second;
    }
    if (const auto fl = floorCpuUs.find(Key(postgres, f)); !postgres && fl != floorCpuUs.end())
        state.counters["x_floor_cpu"] = cpu / fl->second;
    if (postgres) {
        // Counted apart from the timed lookups, through a relay to the same server.
        tawqi::test::RoundTripCounter link;
        const Variant counted = SignedInBank(link.Server(), true);
        const std::vector<Pick>& picks = desk.sample.Of(f);
        const std::size_t count = std::min<std::size_t>(picks.size(), 100);
        Steps ignored;
        link.Take();
        for (std::size_t i = 0; i < count; ++i) LookUp(counted, picks[i], ignored);
        state.counters["round_trips"] = double(link.Take()) / double(count);
    }
    state.counters["own_us"] = steps.own / n;
    state.counters["account_us"] = steps.account / n;
    state.counters["agents_us"] = steps.agents / n;
    state.counters["probe_us"] = steps.probe / n;
    if (f == Flavour::Mix) state.counters["signed_share"] = desk.sample.signedShare;
}

// Each floor runs before the lookup it stands beside; wall time, since the database's time is
// part of the lookup's.
#define LOOKUP_BENCH(engine, postgres, flavour)                               \
    BENCHMARK_CAPTURE(Floor, engine##_##flavour, postgres, Flavour::flavour)  \
        ->Unit(benchmark::kMicrosecond)                                       \
        ->UseRealTime();                                                      \
    BENCHMARK_CAPTURE(Lookup, engine##_##flavour, postgres, Flavour::flavour) \
        ->Unit(benchmark::kMicrosecond)                                       \
        ->UseRealTime()

LOOKUP_BENCH(Sqlite, false, Signed);
LOOKUP_BENCH(Sqlite, false, Unsigned);
LOOKUP_BENCH(Sqlite, false, Mix);
LOOKUP_BENCH(Postgres, true, Signed);
LOOKUP_BENCH(Postgres, true, Unsigned);
LOOKUP_BENCH(Postgres, true, Mix);

// A workstation of the bench's own: the program folder with the installation's file, the
// clerk's settings folder, the build's components, and the kept data folder.
fs::path MakeWorkstation() {
    std::string pattern = (fs::temp_directory_path() / "tawqi-lookup-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("cannot make a workstation folder");
    const fs::path root = pattern;
    fs::create_directories(root / "program");
    fs::create_directories(DataFolder());
    fs::copy_file(kBin / "install.ini", root / "program" / "install.ini");
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", DataFolder().c_str(), 1);
    setenv("TAWQI_COMPONENTS", (kBin / "components.ini").c_str(), 1);
    tawqi::win32::SetProgramFolder(root / "program");
    com::SetRegistryFile(kBin / "components.ini");
    return root;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path workstation = MakeWorkstation();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(workstation, ec);
}
