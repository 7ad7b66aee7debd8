// SPDX-License-Identifier: Apache-2.0
// tawqi-admin import of a core system's export of 1,000,000 accounts with 1,500,000 agents,
// into an empty database and again with 1% of the rows changed, on SQLite and on PostgreSQL,
// each beside the bare engine loading the same rows (a cached INSERT on sqlite3; COPY on libpq,
// with the table's foreign keys set aside for the load and put back after it, as the import
// does) into the same tables; the floor runs first and each import's ratio to it is printed.
// And a dry run of an export with 1,000 repeated account keys beside the same dry run without
// them.
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <algorithm>
#include <chrono>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BenchData.h"
#include "Figures.h"
#include "admin/Admin.h"
#include "admin/Csv.h"
#include "bank/sql/Sql.h"
#include "support/RunTool.h"

namespace {

namespace fs = std::filesystem;
namespace sql = tawqi::bank::sql;
using tawqi::bench::BenchFolder;

constexpr int kAccounts = 1'000'000;
constexpr int kBranches = 12;
constexpr int kRepeated = 1'000;

const std::vector<std::string> kAccountColumns = {
    "Ma_AcNum",     "Ma_Ccy",      "Ma_Name",      "Ma_AcType",  "Ma_CustType", "Ma_CustClass",
    "Ma_Branch",    "Ma_OpenDate", "Ma_Status",    "Ma_NameLatin", "Ma_IdNumber", "Ma_Address",
    "Ma_City",      "Ma_Phone",    "Ma_Mobile",    "Ma_Balance", "Ma_LastTxDate", "Ma_Officer",
    "Ma_HideName"};
const std::vector<std::string> kAgentColumns = {"Ag_AcNum", "Ag_Ccy",  "Ag_Key",
                                                "Ag_Name",  "Ag_Relation", "Ag_IdNumber",
                                                "Ag_ValidUntil"};

std::string Number(int i) {
    char text[24];
    std::snprintf(text, sizeof text, "%03d010%09d", i % kBranches + 1, i);
    return text;
}

// Account i as the core system exports it; `changed` renames one in a hundred.
std::vector<std::string> Account(int i, bool changed) {
    const std::string n = std::to_string(i);
    std::string name = "محمد أحمد الحلبي " + n;
    if (changed && i % 100 == 7) name += " (معدل)";
    return {Number(i),
            "1",
            name,
            "10",
            "1",
            "1",
            std::to_string(i % kBranches + 1),
            "2015-06-1" + std::to_string(i % 10),
            "1",
            "Mohammad Ahmad Al-Halabi " + n,
            "0" + std::to_string(1000000000 + i),
            "دمشق، شارع الثورة، بناء " + std::to_string(i % 120),
            "دمشق",
            "011" + std::to_string(5000000 + i % 1000000),
            "09" + std::to_string(30000000 + i % 10000000),
            std::to_string(i % 900000) + ".5",
            "2025-11-2" + std::to_string(i % 10),
            "رامي الخطيب",
            i % 25 == 0 ? "1" : "0"};
}

// One agent for every account, a second for every other one: 1,500,000.
int AgentsOf(int i) {
    return i % 2 == 0 ? 2 : 1;
}
std::vector<std::string> Agent(int i, int k, bool changed) {
    std::string relation = k == 1 ? "وكيل عام" : "مفوض بالتوقيع";
    if (changed && i % 100 == 3) relation = "وكيل خاص";
    return {Number(i),  "1", std::to_string(k), "هدى سامر الشامي " + std::to_string(i),
            relation, std::to_string(2000000000 + i), k == 1 ? "2030-12-31" : ""};
}

void WriteCsv(const fs::path& file, const std::vector<std::string>& header,
              const std::function<void(std::string&)>& rows) {
    if (fs::exists(file)) return;
    std::string text;
    tawqi::admin::csv::AppendRecord(text, {header.begin(), header.end()});
    rows(text);
    const fs::path part = file.string() + ".part";
    std::ofstream(part, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
    fs::rename(part, file);
}

void Append(std::string& out, const std::vector<std::string>& fields) {
    tawqi::admin::csv::AppendRecord(out, {fields.begin(), fields.end()});
}

// The export, kept between runs: the lists, and the accounts and agents as first exported and
// with 1% changed.
fs::path Export(int accounts = kAccounts) {
    const fs::path dir =
        BenchFolder() / (accounts == kAccounts ? "import" : "import-" + std::to_string(accounts));
    fs::create_directories(dir);
    WriteCsv(dir / "branches.csv", {"Br_Id", "Br_Name"}, [](std::string& t) {
        for (int b = 1; b <= kBranches; ++b) Append(t, {std::to_string(b), "فرع " + std::to_string(b)});
    });
    WriteCsv(dir / "currencies.csv", {"Cy_Code", "Cy_Short", "Cy_Name", "Cy_IsDefault"},
             [](std::string& t) { Append(t, {"1", "SYP", "ليرة سورية", "1"}); });
    for (const auto& [file, code] : {std::pair{"types.csv", "At"}, {"ctypes.csv", "Ct"},
                                     {"classes.csv", "Cc"}})
        WriteCsv(dir / file, {std::string(code) + "_Code", std::string(code) + "_Name"},
                 [&](std::string& t) { Append(t, {code[0] == 'A' ? "10" : "1", "x"}); });
    // The export with the first thousand accounts once more at its end.
    WriteCsv(dir / "accounts-repeated.csv", kAccountColumns, [&](std::string& t) {
        for (int i = 0; i < kAccounts; ++i) Append(t, Account(i, false));
        for (int i = 0; i < kRepeated; ++i) Append(t, Account(i, false));
    });
    for (const bool changed : {false, true}) {
        const std::string suffix = changed ? "-changed.csv" : ".csv";
        WriteCsv(dir / ("accounts" + suffix), kAccountColumns, [&](std::string& t) {
            for (int i = 0; i < accounts; ++i) Append(t, Account(i, changed));
        });
        WriteCsv(dir / ("agents" + suffix), kAgentColumns, [&](std::string& t) {
            for (int i = 0; i < accounts; ++i)
                for (int k = 1; k <= AgentsOf(i); ++k) Append(t, Agent(i, k, changed));
        });
    }
    return dir;
}

struct Target {
    std::string server;  // empty: SQLite
    std::string database;
};

int Admin(const Target& t, std::vector<std::string> args, bool quiet = false) {
    std::vector<std::string> full;
    if (!t.server.empty()) full.insert(full.end(), {"--server", t.server});
    full.insert(full.end(), {"--database", t.database});
    full.insert(full.end(), args.begin(), args.end());
    std::istringstream in;
    std::ostringstream out, err;
    const int code = tawqi::admin::RunAdmin(full, in, out, err);
    if (code != 0 && !quiet) std::fprintf(stderr, "%s%s", out.str().c_str(), err.str().c_str());
    return code;
}

// A new, migrated, empty database.
Target Fresh(bool postgres, const char* name) {
    Target t{postgres ? tawqi::bench::PostgresServer() : std::string(), name};
    if (postgres) {
        sql::OpenPostgres(t.server, "postgres")
            ->Execute(std::string("DROP DATABASE IF EXISTS ") + name + " WITH (FORCE)");
    } else {
        setenv("XDG_DATA_HOME", (BenchFolder() / "import-data").c_str(), 1);
        fs::remove(sql::SqliteFolder() / (std::string(name) + ".db"));
        fs::remove(sql::SqliteFolder() / (std::string(name) + ".db-wal"));
        fs::remove(sql::SqliteFolder() / (std::string(name) + ".db-shm"));
    }
    Admin(t, {"init"});
    return t;
}

std::vector<std::string> ImportArgs(const fs::path& dir, bool changed) {
    const std::string suffix = changed ? "-changed.csv" : ".csv";
    return {"import",
            "--branches",         (dir / "branches.csv").string(),
            "--currencies",       (dir / "currencies.csv").string(),
            "--account-types",    (dir / "types.csv").string(),
            "--customer-types",   (dir / "ctypes.csv").string(),
            "--customer-classes", (dir / "classes.csv").string(),
            "--accounts",         (dir / ("accounts" + suffix)).string(),
            "--agents",           (dir / ("agents" + suffix)).string()};
}

double floorSeconds[2] = {0, 0};  // by engine: SQLite, PostgreSQL

void Import(benchmark::State& state, bool postgres, bool again) {
    if (postgres && tawqi::bench::SkipWithoutPostgres(state)) return;
    const fs::path dir = Export();
    double seconds = 0, first = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Target t = Fresh(postgres, "import_bench");
        const auto started = std::chrono::steady_clock::now();
        if (again && Admin(t, ImportArgs(dir, false)) != 0) state.SkipWithError("first import");
        first += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (Admin(t, ImportArgs(dir, again)) != 0) state.SkipWithError("import failed");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["rows"] = kAccounts + kAccounts * 3 / 2;
    state.counters["s"] = seconds / double(state.iterations());
    if (const double floor = floorSeconds[postgres ? 1 : 0]; floor > 0)
        state.counters["x_floor"] = seconds / double(state.iterations()) / floor;
    // The changed import beside the full one it follows, in the same run: at most 0.4.
    if (again) {
        state.counters["full_s"] = first / double(state.iterations());
        state.counters["changed_over_full"] = seconds / first;
    }
}

// A dry run of the export with a thousand account keys repeated, which the import lists and
// refuses, beside the same dry run of the export without them as its floor.
void DryRunWithRepeatedKeys(benchmark::State& state, bool postgres) {
    if (postgres && tawqi::bench::SkipWithoutPostgres(state)) return;
    const fs::path dir = Export();
    const Target t = Fresh(postgres, "import_repeats");
    std::vector<std::string> args = ImportArgs(dir, false);
    args.push_back("--dry-run");
    std::vector<std::string> repeated = args;
    for (std::string& a : repeated)
        if (a == (dir / "accounts.csv").string()) a = (dir / "accounts-repeated.csv").string();
    double total = 0, floor = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto started = std::chrono::steady_clock::now();
        if (Admin(t, args) != 0) state.SkipWithError("the dry run without repeats failed");
        floor += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.ResumeTiming();
        started = std::chrono::steady_clock::now();
        if (Admin(t, repeated, true) != 2) state.SkipWithError("the repeats were not refused");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    tawqi::bench::ReportMean(state, total, floor / double(state.iterations()), 1.5);
}

// The floor: the same rows straight into the same tables by the bare engine, the lists
// already there.
void BareLoad(benchmark::State& state, bool postgres) {
    if (postgres && tawqi::bench::SkipWithoutPostgres(state)) return;
    const fs::path dir = Export();
    std::vector<std::string> accountCols(kAccountColumns);
    std::vector<std::string> agentCols = {"Ag_MaId", "Ag_Key", "Ag_Name", "Ag_Relation",
                                          "Ag_IdNumber", "Ag_ValidUntil"};
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Target t = Fresh(postgres, "import_floor");
        std::vector<std::string> lists = ImportArgs(dir, false);
        lists.resize(11);  // the lists only
        Admin(t, lists);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        if (postgres) {
            PGconn* c = PQconnectdb("dbname=import_floor");
            PQclear(PQexec(c, "BEGIN"));
            const auto copy = [&](const std::string& table, const std::vector<std::string>& cols,
                                  const std::function<void(std::string&)>& rows) {
                // Checked once for the whole table when put back, not row by row.
                std::vector<std::string> keys;
                PGresult* fk = PQexec(
                    c, ("SELECT quote_ident(conname), pg_get_constraintdef(oid) FROM pg_constraint "
                        "WHERE conrelid = '" +
                        table + "'::regclass AND contype = 'f'")
                           .c_str());
                for (int r = 0; r < PQntuples(fk); ++r) {
                    const std::string name = PQgetvalue(fk, r, 0);
                    keys.push_back("ALTER TABLE " + table + " ADD CONSTRAINT " + name + " " +
                                   PQgetvalue(fk, r, 1));
                    PQclear(
                        PQexec(c, ("ALTER TABLE " + table + " DROP CONSTRAINT " + name).c_str()));
                }
                PQclear(fk);
                std::string s = "COPY " + table + " (";
                for (std::size_t i = 0; i < cols.size(); ++i) s += (i ? ", " : "") + cols[i];
                PQclear(PQexec(c, (s + ") FROM STDIN WITH (FORMAT csv)").c_str()));
                std::string text;
                rows(text);
                PQputCopyData(c, text.data(), static_cast<int>(text.size()));
                PQputCopyEnd(c, nullptr);
                PQclear(PQgetResult(c));
                for (const std::string& key : keys) PQclear(PQexec(c, key.c_str()));
            };
            copy("ORV_Master", accountCols, [](std::string& text) {
                for (int i = 0; i < kAccounts; ++i) Append(text, Account(i, false));
            });
            copy("ORV_Agent", agentCols, [](std::string& text) {
                for (int i = 0; i < kAccounts; ++i)
                    for (int k = 1; k <= AgentsOf(i); ++k) {
                        auto f = Agent(i, k, false);
                        f[1] = std::to_string(i + 1);
                        Append(text, {f.begin() + 1, f.end()});
                    }
            });
            PQclear(PQexec(c, "COMMIT"));
            PQfinish(c);
        } else {
            sqlite3* db = nullptr;
            sqlite3_open((sql::SqliteFolder() / "import_floor.db").c_str(), &db);
            sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr);
            const auto load = [&](const std::string& table, const std::vector<std::string>& cols,
                                  const std::function<void(sqlite3_stmt*)>& rows) {
                std::string s = "INSERT INTO " + table + " (", v = ") VALUES (";
                for (std::size_t i = 0; i < cols.size(); ++i) {
                    s += (i ? ", " : "") + cols[i];
                    v += i ? ", ?" : "?";
                }
                sqlite3_stmt* st = nullptr;
                sqlite3_prepare_v2(db, (s + v + ")").c_str(), -1, &st, nullptr);
                rows(st);
                sqlite3_finalize(st);
            };
            const auto put = [](sqlite3_stmt* st, const std::vector<std::string>& f) {
                for (std::size_t i = 0; i < f.size(); ++i)
                    sqlite3_bind_text(st, static_cast<int>(i + 1), f[i].data(),
                                      static_cast<int>(f[i].size()), SQLITE_TRANSIENT);
                sqlite3_step(st);
                sqlite3_reset(st);
            };
            load("ORV_Master", accountCols, [&](sqlite3_stmt* st) {
                for (int i = 0; i < kAccounts; ++i) put(st, Account(i, false));
            });
            load("ORV_Agent", agentCols, [&](sqlite3_stmt* st) {
                for (int i = 0; i < kAccounts; ++i)
                    for (int k = 1; k <= AgentsOf(i); ++k) {
                        auto f = Agent(i, k, false);
                        f[1] = std::to_string(i + 1);
                        put(st, {f.begin() + 1, f.end()});
                    }
            });
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    floorSeconds[postgres ? 1 : 0] = seconds / double(state.iterations());
    state.counters["s"] = floorSeconds[postgres ? 1 : 0];
}

// The import as the nightly feed runs it, a process of its own: its time and its peak memory.
struct Measured {
    double seconds = 0;
    double peakMb = 0;
};

Measured AdminProcess(const Target& t, const std::vector<std::string>& args) {
    std::vector<std::string> full;
    if (!t.server.empty()) full.insert(full.end(), {"--server", t.server});
    full.insert(full.end(), {"--database", t.database});
    full.insert(full.end(), args.begin(), args.end());
    const auto started = std::chrono::steady_clock::now();
    const auto run =
        tawqi::test::RunTool(fs::path(TAWQI_BUILD_DIR) / "bin" / "tawqi-admin", full, "");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (run.code != 0) {
        std::fprintf(stderr, "%s%s", run.out.c_str(), run.err.c_str());
        return {};
    }
    return {seconds, static_cast<double>(run.peakKb) / 1024.0};
}

// The memory floor: the bare engine loading the same rows as they are made, SQLite by one
// cached INSERT in its default cache, PostgreSQL by COPY in pieces of a megabyte. Run in a
// process of its own, this program started again with "--bare-load".
void BareStreamedLoad(const Target& t, int accounts) {
    {
        const auto agents = [&](const std::function<void(const std::vector<std::string>&)>& put) {
            for (int i = 0; i < accounts; ++i)
                for (int k = 1; k <= AgentsOf(i); ++k) {
                    auto f = Agent(i, k, false);
                    f[1] = std::to_string(i + 1);
                    put({f.begin() + 1, f.end()});
                }
        };
        const std::vector<std::string> agentCols = {"Ag_MaId",     "Ag_Key",      "Ag_Name",
                                                    "Ag_Relation", "Ag_IdNumber", "Ag_ValidUntil"};
        const auto columns = [](const std::vector<std::string>& cols) {
            std::string s;
            for (std::size_t i = 0; i < cols.size(); ++i) s += (i ? ", " : "") + cols[i];
            return s;
        };
        if (!t.server.empty()) {
            PGconn* c = PQconnectdb(("dbname=" + t.database).c_str());
            PQclear(PQexec(c, "BEGIN"));
            const auto copy =
                [&](const std::string& table, const std::vector<std::string>& cols,
                    const std::function<void(
                        const std::function<void(const std::vector<std::string>&)>&)>& rows) {
                    PQclear(PQexec(c, ("COPY " + table + " (" + columns(cols) +
                                       ") FROM STDIN WITH (FORMAT csv)")
                                          .c_str()));
                    std::string text;
                    rows([&](const std::vector<std::string>& f) {
                        Append(text, f);
                        if (text.size() < (1 << 20)) return;
                        PQputCopyData(c, text.data(), static_cast<int>(text.size()));
                        text.clear();
                    });
                    PQputCopyData(c, text.data(), static_cast<int>(text.size()));
                    PQputCopyEnd(c, nullptr);
                    PQclear(PQgetResult(c));
                };
            copy("ORV_Master", kAccountColumns, [&](const auto& put) {
                for (int i = 0; i < accounts; ++i) put(Account(i, false));
            });
            copy("ORV_Agent", agentCols, agents);
            PQclear(PQexec(c, "COMMIT"));
            PQfinish(c);
        } else {
            sqlite3* db = nullptr;
            sqlite3_open((sql::SqliteFolder() / (t.database + ".db")).c_str(), &db);
            sqlite3_exec(db, "PRAGMA journal_mode=WAL; BEGIN", nullptr, nullptr, nullptr);
            const auto load =
                [&](const std::string& table, const std::vector<std::string>& cols,
                    const std::function<void(
                        const std::function<void(const std::vector<std::string>&)>&)>& rows) {
                    std::string v;
                    for (std::size_t i = 0; i < cols.size(); ++i) v += i ? ", ?" : "?";
                    sqlite3_stmt* st = nullptr;
                    sqlite3_prepare_v2(
                        db,
                        ("INSERT INTO " + table + " (" + columns(cols) + ") VALUES (" + v + ")")
                            .c_str(),
                        -1, &st, nullptr);
                    rows([&](const std::vector<std::string>& f) {
                        for (std::size_t i = 0; i < f.size(); ++i)
                            sqlite3_bind_text(st, static_cast<int>(i + 1), f[i].data(),
                                              static_cast<int>(f[i].size()), SQLITE_TRANSIENT);
                        sqlite3_step(st);
                        sqlite3_reset(st);
                    });
                    sqlite3_finalize(st);
                };
            load("ORV_Master", kAccountColumns, [&](const auto& put) {
                for (int i = 0; i < accounts; ++i) put(Account(i, false));
            });
            load("ORV_Agent", agentCols, agents);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
        }
    }
}

// Its peak memory, in MB.
double BareStreamedPeak(const Target& t, int accounts) {
    const auto run = tawqi::test::RunTool(
        "/proc/self/exe", {"--bare-load", t.server, t.database, std::to_string(accounts)}, "");
    return run.code == 0 ? static_cast<double>(run.peakKb) / 1024.0 : 0;
}

// At one size: the import into an empty database and again with 1% changed, each a process of
// its own, the changed one's time as a share of the full one's, and the peak memory of either
// beside the bare engine's streamed load of the same rows.
void ImportAtSize(benchmark::State& state, bool postgres) {
    if (postgres && tawqi::bench::SkipWithoutPostgres(state)) return;
    const int accounts = static_cast<int>(state.range(0));
    const fs::path dir = Export(accounts);
    for (auto _ : state) {
        const Target t = Fresh(postgres, "import_sized");
        const Measured full = AdminProcess(t, ImportArgs(dir, false));
        const Measured again = AdminProcess(t, ImportArgs(dir, true));
        if (full.seconds == 0 || again.seconds == 0) state.SkipWithError("import failed");
        const Target floor = Fresh(postgres, "import_sized_floor");
        std::vector<std::string> lists = ImportArgs(dir, false);
        lists.resize(11);  // the lists only
        Admin(floor, lists);
        const double floorMb = BareStreamedPeak(floor, accounts);
        const double peak = std::max(full.peakMb, again.peakMb);
        state.counters["full_s"] = full.seconds;
        state.counters["changed_1pc_s"] = again.seconds;
        state.counters["changed_over_full"] = again.seconds / full.seconds;
        state.counters["peak_MB"] = peak;
        state.counters["floor_peak_MB"] = floorMb;
        state.counters["peak_over_floor"] = floorMb > 0 ? peak / floorMb : 0;
    }
}

void Register() {
    for (const bool pg : {false, true}) {
        const std::string engine = pg ? "Postgres" : "Sqlite";
        // One load is seconds long; a second one says nothing new.
        const auto once = [](benchmark::internal::Benchmark* b) {
            b->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
        };
        once(benchmark::RegisterBenchmark(("BareEngineLoad/" + engine).c_str(),
                                          [pg](benchmark::State& s) { BareLoad(s, pg); }));
        once(benchmark::RegisterBenchmark(("ImportIntoEmpty/" + engine).c_str(),
                                          [pg](benchmark::State& s) { Import(s, pg, false); }));
        once(benchmark::RegisterBenchmark(("ImportAgainOnePercentChanged/" + engine).c_str(),
                                          [pg](benchmark::State& s) { Import(s, pg, true); }));
        once(benchmark::RegisterBenchmark(
            ("DryRunWithRepeatedKeys/" + engine).c_str(),
            [pg](benchmark::State& s) { DryRunWithRepeatedKeys(s, pg); }));
        once(benchmark::RegisterBenchmark(("ImportAtSize/" + engine).c_str(),
                                          [pg](benchmark::State& s) { ImportAtSize(s, pg); })
                 ->Arg(100'000)
                 ->Arg(300'000)
                 ->Arg(kAccounts));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--bare-load") {
        BareStreamedLoad({argv[2], argv[3]}, std::atoi(argv[4]));
        return 0;
    }
    Register();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
