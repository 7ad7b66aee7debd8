// SPDX-License-Identifier: Apache-2.0
// The database door on both engines: the same cases against a SQLite file and a PostgreSQL
// database of their own.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "bank/sql/Detail.h"
#include "bank/sql/Sql.h"
#include "support/Files.h"
#include "support/ServerLink.h"

namespace tawqi::bank::sql {
namespace {

namespace fs = std::filesystem;

bool PostgresWanted() {
    const char* v = std::getenv("TAWQI_TEST_PG");
    return v && *v && std::string(v) != "0";
}

fs::path MakeTempFolder() {
    std::string templ = (fs::temp_directory_path() / "tawqi-sql-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return templ;
}

// The error kind a call raises, or nullopt when it raised none.
template <typename F>
std::optional<ErrorKind> KindOf(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.kind();
    }
    return std::nullopt;
}

class SqlTest : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        if (GetParam() == Engine::Postgres) {
            if (!PostgresWanted())
                GTEST_SKIP() << "PostgreSQL cases need a server and TAWQI_TEST_PG=1 (test.sh "
                                "starts a throwaway one through scripts/postgres.sh)";
            static std::atomic<int> counter{0};
            database_ = "tawqi_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
            OpenPostgres("", "postgres")->Execute("CREATE DATABASE " + database_);
        } else {
            folder_ = MakeTempFolder();
            file_ = folder_ / "test.db";
        }
        c_ = Open();
    }

    void TearDown() override {
        c_.reset();
        if (!database_.empty()) {
            OpenPostgres("", "postgres")
                ->Execute("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
        }
        if (!folder_.empty()) fs::remove_all(folder_);
    }

    std::unique_ptr<Connection> Open(SqliteOptions options = {.create = true}) {
        if (GetParam() == Engine::Postgres) return OpenPostgres("", database_);
        return OpenSqlite(file_, options);
    }

    // A second connection that gives up on a lock within a tenth of a second.
    std::unique_ptr<Connection> OpenImpatient() {
        if (GetParam() == Engine::Sqlite) return Open({.busyTimeoutMs = 100});
        auto c = Open();
        c->Execute("SET lock_timeout = 100");
        return c;
    }

    // A connection whose every write is refused by the database.
    std::unique_ptr<Connection> OpenReadOnly() {
        // As root a file's mode does not stop writes, so the file is opened for reading.
        if (GetParam() == Engine::Sqlite) return Open({.readOnly = true});
        auto c = Open();
        c->Execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        return c;
    }

    void Script(std::string_view sql) { c_->ExecuteScript(detail::ForEngine(GetParam(), sql)); }

    std::int64_t Count(std::string_view table, Connection* c = nullptr) {
        return AsInt((c ? c : c_.get())
                         ->Query("SELECT count(*) FROM " + std::string(table))
                         .rows.at(0)
                         .at(0));
    }

    bool TableExists(std::string_view name) {
        const Value p[] = {std::string(name)};
        const Result r =
            GetParam() == Engine::Sqlite
                ? c_->Query("SELECT count(*) FROM sqlite_schema WHERE lower(name) = lower($1)", p)
                : c_->Query("SELECT count(*) FROM pg_class WHERE relname = lower($1)", p);
        return AsInt(r.rows.at(0).at(0)) > 0;
    }

    fs::path folder_, file_;
    std::string database_;
    std::unique_ptr<Connection> c_;
};

std::string EngineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param == Engine::Sqlite ? "Sqlite" : "Postgres";
}

INSTANTIATE_TEST_SUITE_P(Engines, SqlTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         EngineName);

constexpr std::string_view kValuesTable =
    "CREATE TABLE t (id {id}, i BIGINT, d DOUBLE PRECISION, s TEXT, b {blob})";

TEST_P(SqlTest, ValuesRoundTripExactly) {
    Script(kValuesTable);
    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    std::string large(1 << 20, '\0');
    std::mt19937 rng(7);
    for (char& ch : large) ch = static_cast<char>(rng());

    struct Row {
        Value i, d, s, b;
    };
    const Row rows[] = {
        {std::int64_t{0}, 0.0, std::string(), Blob{}},
        {std::numeric_limits<std::int64_t>::min(), -1e300, std::string("'; DROP TABLE t; --"),
         Blob{allBytes}},
        {std::numeric_limits<std::int64_t>::max(), 0.1, std::string("توقيع \"صاحب\" الحساب"),
         Blob{large}},
        {nullptr, nullptr, nullptr, nullptr},
        {std::int64_t{-1}, 1.0 / 3.0, std::string("a\tb\nc\\d"), Blob{std::string("\0\0", 2)}},
    };
    for (const Row& r : rows) {
        const Value p[] = {r.i, r.d, r.s, r.b};
        EXPECT_EQ(c_->Execute("INSERT INTO t (i, d, s, b) VALUES ($1, $2, $3, $4)", p), 1);
    }
    const Result got = c_->Query("SELECT i, d, s, b FROM t ORDER BY id");
    ASSERT_EQ(got.rows.size(), std::size(rows));
    for (std::size_t k = 0; k < std::size(rows); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(got.rows[k][0], rows[k].i);
        EXPECT_EQ(got.rows[k][1], rows[k].d);
        EXPECT_EQ(got.rows[k][2], rows[k].s);
        EXPECT_EQ(got.rows[k][3], rows[k].b);
    }

    // A value is only ever a value: a quote in it does not reach the statement text, and one
    // parameter may appear twice.
    const Value hostile[] = {std::string("x' OR '1'='1")};
    EXPECT_TRUE(c_->Query("SELECT id FROM t WHERE s = $1 OR s = $1", hostile).rows.empty());
    const Value one[] = {std::string("'; DROP TABLE t; --")};
    EXPECT_EQ(c_->Query("SELECT id FROM t WHERE s = $1", one).rows.size(), 1u);
    EXPECT_EQ(c_->Execute("UPDATE t SET i = i WHERE i IS NOT NULL"), 4);
    EXPECT_EQ(c_->Execute("UPDATE t SET i = 5 WHERE i = 12345"), 0);
}

TEST_P(SqlTest, StatementsOfOursWithoutTheirValuesFail) {
    Script(kValuesTable);
    const Value one[] = {std::int64_t{1}};
    // A parameter with no value must fail, not run with a null.
    EXPECT_TRUE(KindOf([&] { c_->Query("SELECT id FROM t WHERE i = $1 OR i = $2", one); }));
    EXPECT_TRUE(KindOf([&] { c_->Query("SELECT id FROM t WHERE i = $1"); }));
    // Two statements belong in ExecuteScript.
    EXPECT_TRUE(KindOf([&] { c_->Execute("DELETE FROM t; DROP TABLE t"); }));
    EXPECT_TRUE(TableExists("t"));
    EXPECT_EQ(KindOf([&] { c_->Query("SELECT nothing FROM nowhere"); }), ErrorKind::Other);
}

TEST_P(SqlTest, TransactionsCommitOrLeaveNothing) {
    Script(kValuesTable);
    const auto other = Open();
    const Value p[] = {std::int64_t{1}};

    c_->Begin();
    EXPECT_TRUE(c_->InTransaction());
    EXPECT_EQ(KindOf([&] { c_->Begin(); }), ErrorKind::Other) << "transactions do not nest";
    c_->Execute("INSERT INTO t (i) VALUES ($1)", p);
    EXPECT_EQ(Count("t", other.get()), 0) << "not visible before the commit";
    c_->Rollback();
    EXPECT_FALSE(c_->InTransaction());
    EXPECT_EQ(Count("t"), 0);

    {
        Transaction t(*c_);
        c_->Execute("INSERT INTO t (i) VALUES ($1)", p);
    }  // no commit: rolled back
    EXPECT_FALSE(c_->InTransaction());
    EXPECT_EQ(Count("t"), 0);

    {
        Transaction t(*c_);
        c_->Execute("INSERT INTO t (i) VALUES ($1)", p);
        t.Commit();
    }
    EXPECT_EQ(Count("t", other.get()), 1);
    EXPECT_EQ(KindOf([&] { c_->Commit(); }), ErrorKind::Other) << "nothing to commit";
    c_->Rollback();  // harmless without a transaction
}

TEST_P(SqlTest, AFailedStatementSpoilsItsTransaction) {
    Script("CREATE TABLE u (k TEXT PRIMARY KEY)");
    const Value a[] = {std::string("a")}, b[] = {std::string("b")};
    c_->Begin();
    c_->Execute("INSERT INTO u (k) VALUES ($1)", a);
    EXPECT_EQ(KindOf([&] { c_->Execute("INSERT INTO u (k) VALUES ($1)", a); }),
              ErrorKind::Constraint);
    EXPECT_TRUE(KindOf([&] { c_->Execute("INSERT INTO u (k) VALUES ($1)", b); }));
    // The commit must not report the half-done change as stored.
    EXPECT_EQ(KindOf([&] { c_->Commit(); }), ErrorKind::Constraint);
    EXPECT_FALSE(c_->InTransaction());
    EXPECT_EQ(Count("u"), 0);
    c_->Execute("INSERT INTO u (k) VALUES ($1)", b);
    EXPECT_EQ(Count("u"), 1);
}

TEST_P(SqlTest, ConstraintsRaiseConstraint) {
    Script(R"(
CREATE TABLE parent (id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,
                     flag INTEGER NOT NULL DEFAULT 0 CHECK (flag IN (0, 1)));
CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id BIGINT NOT NULL REFERENCES parent (id));
INSERT INTO parent (id, name) VALUES (1, 'one');
)");
    const char* cases[] = {
        "INSERT INTO parent (id, name) VALUES (2, 'one')",         // unique
        "INSERT INTO parent (id, name) VALUES (1, 'two')",         // primary key
        "INSERT INTO parent (id, name) VALUES (3, NULL)",          // not null
        "INSERT INTO parent (id, name, flag) VALUES (4, 'x', 7)",  // check
        "INSERT INTO child (id, parent_id) VALUES (1, 99)",        // foreign key
        "DELETE FROM parent WHERE id = 1; ",                       // referenced (below)
    };
    c_->Execute("INSERT INTO child (id, parent_id) VALUES (5, 1)");
    for (const char* sql : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(KindOf([&] { c_->Execute(sql); }), ErrorKind::Constraint);
    }
    EXPECT_EQ(Count("parent"), 1);
    EXPECT_EQ(Count("child"), 1);
}

TEST_P(SqlTest, AWriterHeldUpByAnotherGetsBusy) {
    Script("CREATE TABLE w (id INTEGER PRIMARY KEY, v INTEGER); INSERT INTO w VALUES (1, 0);");
    const auto second = OpenImpatient();
    c_->Begin();
    c_->Execute("UPDATE w SET v = 1 WHERE id = 1");
    // SQLite refuses the second writer at its Begin, PostgreSQL at the row the first holds.
    EXPECT_EQ(KindOf([&] {
                  second->Begin();
                  second->Execute("UPDATE w SET v = 2 WHERE id = 1");
              }),
              ErrorKind::Busy);
    second->Rollback();
    c_->Commit();
    // Once the first is done, the second goes ahead.
    Transaction t(*second);
    second->Execute("UPDATE w SET v = 2 WHERE id = 1");
    t.Commit();
    EXPECT_EQ(c_->Query("SELECT v FROM w").rows.at(0).at(0), Value{std::int64_t{2}});
}

TEST_P(SqlTest, AReadOnlyDatabaseRefusesWritesAndStillReads) {
    Script("CREATE TABLE r (v INTEGER); INSERT INTO r VALUES (1);");
    const auto ro = OpenReadOnly();
    EXPECT_EQ(KindOf([&] { ro->Execute("INSERT INTO r VALUES (2)"); }), ErrorKind::ReadOnly);
    EXPECT_EQ(KindOf([&] { ro->ExecuteScript("DELETE FROM r"); }), ErrorKind::ReadOnly);
    EXPECT_EQ(Count("r", ro.get()), 1);
    EXPECT_EQ(ro->QueryReadOnly("SELECT v FROM r").rows.size(), 1u);
    // Migrating needs writing; a database already at the newest version needs none.
    EXPECT_EQ(KindOf([&] { Migrate(*ro); }), ErrorKind::ReadOnly);
    EXPECT_EQ(Migrate(*c_), kNewestSchemaVersion);
    EXPECT_EQ(Migrate(*ro), kNewestSchemaVersion);
}

// Statements kept prepared follow the schema: a migration that adds a column, and a session
// that drops every prepared statement, leave them giving what the text gives now.
TEST_P(SqlTest, KeptStatementsFollowTheSchema) {
    Script("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (1)");
    const auto columns = [&] {
        const Result ours = c_->Query("SELECT * FROM t");
        EXPECT_EQ(c_->QueryReadOnly("SELECT * FROM t WHERE a = 1").columns.size(),
                  ours.columns.size());
        return ours.columns.size();
    };
    EXPECT_EQ(columns(), 1u);
    Script("ALTER TABLE t ADD COLUMN b TEXT");
    EXPECT_EQ(columns(), 2u);
    if (GetParam() == Engine::Postgres) c_->ExecuteScript("DISCARD ALL");
    Script("ALTER TABLE t ADD COLUMN c TEXT");
    EXPECT_EQ(columns(), 3u);
}

// ---- outside query text -------------------------------------------------------------------

class ReadOnlyQueryTest : public SqlTest {
protected:
    void SetUp() override {
        SqlTest::SetUp();
        if (IsSkipped()) return;
        Script(
            "CREATE TABLE victim (id {id}, v TEXT NOT NULL);"
            "INSERT INTO victim (v) VALUES ('a;b');"
            "INSERT INTO victim (v) VALUES ('it''s');");
    }

    void ExpectUntouched() {
        const Result r = c_->Query("SELECT v FROM victim ORDER BY id");
        ASSERT_EQ(r.rows.size(), 2u);
        EXPECT_EQ(AsText(r.rows[0][0]), "a;b");
        EXPECT_EQ(AsText(r.rows[1][0]), "it's");
        EXPECT_FALSE(TableExists("newtab"));
        if (GetParam() == Engine::Sqlite) {
            EXPECT_EQ(AsText(c_->Query("PRAGMA journal_mode").rows.at(0).at(0)), "wal");
            EXPECT_FALSE(fs::exists(folder_ / "attached.db"));
        }
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, ReadOnlyQueryTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres), EngineName);

TEST_P(ReadOnlyQueryTest, RefusesEverythingButOneSelectAndRunsNothing) {
    // 'R': must be refused by the door. 'E': an engine that cannot even parse it may fail
    // with its own error instead; what matters there is that it fails and writes nothing.
    // '-': what this engine reads there is one harmless SELECT, which may run.
    struct Case {
        std::string sql;
        char sqlite, postgres;
    };
    const std::string attach = "ATTACH DATABASE '" + (folder_ / "attached.db").string() + "' AS x";
    const Case cases[] = {
        {"SELECT 1; DELETE FROM victim", 'R', 'R'},
        {"select 1;delete from victim", 'R', 'R'},
        {"SELECT 1; -- a comment after the end", 'R', 'R'},
        {"SELECT 1;;", 'R', 'R'},
        {"SELECT v FROM victim WHERE v = 'x'; DELETE FROM victim --'", 'R', 'R'},
        {"SELECT 1 /* ; */; DELETE FROM victim", 'R', 'R'},
        {"DELETE FROM victim", 'R', 'R'},
        {"/* SELECT */ DELETE FROM victim", 'R', 'R'},
        {"-- SELECT\nDELETE FROM victim", 'R', 'R'},
        {"INSERT INTO victim (v) VALUES ('x')", 'R', 'R'},
        {"UPDATE victim SET v = 'x'", 'R', 'R'},
        {"DROP TABLE victim", 'R', 'R'},
        {"CREATE TABLE newtab (a INTEGER)", 'R', 'R'},
        {"PRAGMA journal_mode=DELETE", 'R', 'R'},
        {attach.c_str(), 'R', 'R'},
        {"EXPLAIN SELECT 1", 'R', 'R'},
        {"VACUUM", 'R', 'R'},
        {"BEGIN", 'R', 'R'},
        {"SELECTED", 'R', 'R'},
        {"", 'R', 'R'},
        {"  -- only a comment", 'R', 'R'},
        {"SELECT 1 /* not closed", 'R', 'R'},
        {"SELECT 'not closed", 'R', 'R'},
        {"WITH x AS (SELECT 1) DELETE FROM victim", 'R', 'R'},
        {"WITH x AS (SELECT 1) INSERT INTO victim (v) SELECT 'x' FROM x", 'R', 'R'},
        {"WITH d AS (DELETE FROM victim RETURNING *) SELECT * FROM d", 'E', 'R'},
        {"SELECT 1 AS a INTO newtab", 'E', 'R'},
        {"SELECT * FROM victim FOR UPDATE", 'E', 'R'},
        {"SELECT nextval('victim_id_seq')", 'E', 'R'},
        {"SELECT load_extension('/nonexistent')", 'R', 'E'},
        {"SELECT v FROM victim WHERE id = $1", 'R', 'E'},
        // Where PostgreSQL's strings, dollar quotes and comments end.
        {R"(SELECT E'\''; DELETE FROM victim; --')", 'E', 'R'},
        {R"(SELECT e'\\'; DELETE FROM victim; --')", 'R', 'R'},
        {R"(SELECT E'not closed\')", 'E', 'R'},
        {"SELECT $$ ' $$; DELETE FROM victim; --'", 'E', 'R'},
        {"SELECT $q$ $$ ' $q$; DELETE FROM victim; --'", 'E', 'R'},
        {"SELECT $q$ not closed $Q$", 'E', 'R'},
        {"SELECT a$$; DELETE FROM victim; $$ FROM victim", 'R', 'R'},
        {"SELECT 1$$--$$; DELETE FROM victim", 'E', 'R'},
        {R"(SELECT 1e'\'; DELETE FROM victim; --')", 'R', 'R'},
        {"SELECT 1 /* /* */ ' */; DELETE FROM victim; -- '", '-', 'R'},
        {"SELECT 1 /* /* */ not closed", '-', 'R'},
        {"SELECT 1 -- a comment\r; DELETE FROM victim", '-', 'R'},
        {std::string("SELECT 1\0; DELETE FROM victim", 29), 'R', 'R'},
        // A string continued on the next line reads as the first part reads.
        {"SELECT E'a'\n'\\'' ; DELETE FROM victim; --'", 'E', 'R'},
        {"SELECT E'a' -- a comment\r\n  '\\'' ; DELETE FROM victim; --'", 'E', 'R'},
        {"SELECT E'a'\n'b'\n'\\'' ; DELETE FROM victim; --'", 'E', 'R'},
        {"SELECT 'a' /*\n*/ '\\'' ; DELETE FROM victim; --'", '-', 'R'},
        {"SELECT 'a'\v\n'b'", '-', 'R'},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        const auto kind = KindOf([&] { c_->QueryReadOnly(k.sql); });
        const char want = GetParam() == Engine::Sqlite ? k.sqlite : k.postgres;
        if (want != '-') {
            ASSERT_TRUE(kind.has_value());
        }
        if (want == 'R') {
            EXPECT_EQ(kind, ErrorKind::Refused);
        }
    }
    ExpectUntouched();
}

TEST_P(ReadOnlyQueryTest, RunsOneSelectWhateverItsLiteralsHold) {
    // The rows on SQLite and on PostgreSQL; -1 where the engine has no such quoting.
    const struct {
        const char* sql;
        int sqlite, postgres;
    } cases[] = {
        {"SELECT v FROM victim WHERE v = 'a;b'", 1, 1},
        {"SELECT v FROM victim WHERE v = 'it''s'", 1, 1},
        {"select * from victim", 2, 2},
        {"  -- the program's query\nSELECT v FROM victim /* both */ ", 2, 2},
        {"SELECT v FROM victim WHERE v = 'x; DELETE FROM victim' ;  \n", 0, 0},
        {"WITH x AS (SELECT v FROM victim) SELECT count(*) FROM x", 1, 1},
        {"SELECT \"v\" FROM victim WHERE v = '--' OR v = '/*'", 0, 0},
        {R"(SELECT v FROM victim WHERE v = 'x\' OR v = ';')", 0, 0},
        {"SELECT [v] FROM victim WHERE `v` = 'a;b'", 1, -1},
        {R"(SELECT v FROM victim WHERE v = E'it\'s' OR v = e'a\;b')", -1, 2},
        {"SELECT v FROM victim WHERE v = $$a;b$$ OR v = $q$it's$q$", -1, 2},
        {"SELECT v AS a$b$ FROM victim WHERE v = $_1$ $$ $_1$", -1, 0},
        {"SELECT v FROM victim WHERE id = 1 /* outer /* inner; */ ' */", -1, 1},
        {"SELECT v FROM victim WHERE v = 'a'\n';b'", -1, 1},
        {"SELECT v FROM victim WHERE v = E'it' -- the rest\n'\\'s'", -1, 1},
        {"SELECT v FROM victim WHERE v = 'it'\n'''s'", -1, 1},
    };
    for (const auto& k : cases) {
        const int rows = GetParam() == Engine::Sqlite ? k.sqlite : k.postgres;
        if (rows < 0) continue;
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(c_->QueryReadOnly(k.sql).rows.size(), static_cast<std::size_t>(rows));
    }
    ExpectUntouched();
}

// The account number of a lookup with its quote doubled, as the program sends it: with
// standard_conforming_strings off the server would read the backslash as an escape and
// everything after it as a condition and a comment.
TEST_P(ReadOnlyQueryTest, ABackslashIsRefusedWhereTheServerMayReadItAsAnEscape) {
    if (GetParam() != Engine::Postgres) GTEST_SKIP() << "SQLite has no backslash escapes";
    const char* lookup = R"(SELECT v FROM victim WHERE v = '\'' OR 1=1 --')";
    EXPECT_EQ(c_->QueryReadOnly(lookup).rows.size(), 0u);
    c_->Execute("SET standard_conforming_strings = off");
    EXPECT_EQ(KindOf([&] { c_->QueryReadOnly(lookup); }), ErrorKind::Refused);
    EXPECT_EQ(c_->QueryReadOnly(R"(SELECT v FROM victim WHERE v = E'it\'s')").rows.size(), 1u);
    // The text cannot switch it off for the next one: its change is rolled back.
    c_->Execute("SET standard_conforming_strings = on");
    c_->QueryReadOnly("SELECT set_config('standard_conforming_strings', 'off', false)");
    EXPECT_EQ(c_->QueryReadOnly(lookup).rows.size(), 0u);
}

TEST_P(ReadOnlyQueryTest, InsideATransactionItReadsAndSpoilsNothing) {
    c_->Begin();
    c_->Execute("INSERT INTO victim (v) VALUES ('new')");
    EXPECT_EQ(c_->QueryReadOnly("SELECT v FROM victim").rows.size(), 3u);
    EXPECT_EQ(KindOf([&] { c_->QueryReadOnly("SELECT nothing FROM nowhere"); }), ErrorKind::Other);
    EXPECT_EQ(KindOf([&] { c_->QueryReadOnly("DELETE FROM victim"); }), ErrorKind::Refused);
    // The transaction still writes and commits.
    c_->Execute("INSERT INTO victim (v) VALUES ('newer')");
    c_->Commit();
    EXPECT_EQ(Count("victim"), 4);
}

// Rows without end on both engines: x never reaches the end of PostgreSQL's integer in time.
constexpr std::string_view kEndless =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) ";

TEST_P(ReadOnlyQueryTest, AResultPastItsBoundsIsStoppedAndTheConnectionGoesOn) {
    const std::string endless(kEndless);
    // Bytes of `n` bytes; PostgreSQL sends them as twice as many hex digits.
    const auto bytesOf = [&](int n) {
        return GetParam() == Engine::Sqlite
                   ? "SELECT randomblob(" + std::to_string(n) + ")"
                   : "SELECT decode(repeat('ab', " + std::to_string(n) + "), 'hex')";
    };
    const ReadLimits rows{.rows = 1000}, bytes{.bytes = std::size_t{1} << 20};
    // The rows it brings back, or nullopt where it must raise TooLarge.
    const struct {
        ReadLimits limits;
        std::string sql;
        std::optional<std::size_t> rows;
    } cases[] = {
        {rows, endless + "SELECT x FROM c LIMIT 1000", 1000},
        {rows, endless + "SELECT x FROM c LIMIT 1001", std::nullopt},
        {rows, endless + "SELECT x FROM c", std::nullopt},
        // A kept statement whose literal is a parameter is bounded the same.
        {rows, endless + "SELECT x FROM c WHERE x > 0", std::nullopt},
        {bytes, endless + "SELECT x, 'a few words in every row' FROM c", std::nullopt},
        {bytes, endless + "SELECT NULL, NULL, NULL, NULL FROM c", std::nullopt},
        {bytes, bytesOf(2000000), std::nullopt},
        {bytes, bytesOf(600000), 1},
        {bytes, endless + "SELECT x, 'a few words in every row' FROM c LIMIT 100", 100},
        // The defaults: a gigabyte is refused without being made (SQLite) or sent.
        {{},
         GetParam() == Engine::Sqlite ? "SELECT randomblob(1000000000)"
                                      : "SELECT generate_series(1, 1000000000)",
         std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.sql);
        c_->SetReadLimits(k.limits);
        for (const bool inTransaction : {false, true}) {
            SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
            if (inTransaction) c_->Begin();
            if (k.rows) {
                EXPECT_EQ(c_->QueryReadOnly(k.sql).rows.size(), *k.rows);
            } else {
                EXPECT_EQ(KindOf([&] { c_->QueryReadOnly(k.sql); }), ErrorKind::TooLarge);
            }
            // Still usable: outside text, and a transaction of ours that commits.
            EXPECT_EQ(c_->QueryReadOnly("SELECT v FROM victim").rows.size(), 2u);
            if (inTransaction) c_->Commit();
        }
    }
    // Our own statements know no such bound.
    const Value big[] = {Blob{std::string(std::size_t{3} << 20, 'x')}};
    EXPECT_EQ(AsInt(c_->Query("SELECT length($1)", big).rows.at(0).at(0)), 3 << 20);
    ExpectUntouched();
}

TEST_P(ReadOnlyQueryTest, EndlessWorkStopsAtItsTimeLimit) {
    // PostgreSQL's limit is the session's statement_timeout.
    if (GetParam() == Engine::Sqlite)
        c_->SetReadLimits({.time = std::chrono::milliseconds(200)});
    else
        c_->Execute("SET statement_timeout = 200");
    const std::string endless = std::string(kEndless) + "SELECT count(*) FROM c";
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
        if (inTransaction) c_->Begin();
        EXPECT_EQ(KindOf([&] { c_->QueryReadOnly(endless); }), ErrorKind::TimedOut);
        // Its literal a parameter of a kept statement.
        EXPECT_EQ(KindOf([&] { c_->QueryReadOnly(endless + " WHERE x > 0"); }),
                  ErrorKind::TimedOut);
        EXPECT_EQ(c_->QueryReadOnly("SELECT v FROM victim").rows.size(), 2u);
        if (inTransaction) c_->Commit();
    }
    ExpectUntouched();
}

TEST_P(ReadOnlyQueryTest, NoAdvisoryLockOutlivesTheRead) {
    if (GetParam() != Engine::Postgres) GTEST_SKIP() << "advisory locks are PostgreSQL's";
    const auto other = Open();
    const auto isFree = [&](std::int64_t key) {
        const Value k[] = {key};
        const bool got = AsInt(other->Query("SELECT pg_try_advisory_lock($1)", k).rows.at(0).at(0));
        if (got) other->Query("SELECT pg_advisory_unlock($1)", k);
        return got;
    };
    const char* takers[] = {
        "SELECT pg_advisory_lock(42)",
        "SELECT pg_advisory_lock_shared(42)",
        "SELECT pg_try_advisory_lock(42), pg_advisory_lock(42)",
        "SELECT pg_advisory_xact_lock(42)",
        "SELECT pg_advisory_lock(42), 1 / (2 - id) FROM victim ORDER BY id",  // then fails
    };
    for (const char* sql : takers) {
        SCOPED_TRACE(sql);
        for (const bool inTransaction : {false, true}) {
            SCOPED_TRACE(inTransaction ? "in a transaction" : "alone");
            if (inTransaction) {
                c_->Begin();
                c_->Query("SELECT pg_advisory_xact_lock(7)");
            }
            KindOf([&] { c_->QueryReadOnly(sql); });
            EXPECT_TRUE(isFree(42));
            if (inTransaction) {
                EXPECT_FALSE(isFree(7)) << "the transaction's own lock is kept";
                c_->Commit();
            }
        }
    }
}

// Each text through the door, whose literals become parameters of a kept statement, and as
// the literal text itself (our own Query runs it as it is): the same columns, the same values
// of the same types, or the same kind of error. Run twice, so the kept statement is used again,
// and each case says how many literals the door takes out (-1: none, the text runs as it is),
// so that the table proves it lifts where it should and leaves alone where it must.
TEST_P(ReadOnlyQueryTest, LiteralsBecomeParametersWithTheSameResultsAndErrors) {
    Script(
        "CREATE TABLE kinds (id {id}, i INTEGER, b BIGINT, t TEXT, d DOUBLE PRECISION);"
        "INSERT INTO kinds (i, b, t, d) VALUES (1, 3000000000, 'it''s', 1.5);"
        "INSERT INTO kinds (i, b, t, d) VALUES (-1, -5, '?', -0.25);"
        "INSERT INTO kinds (i, b, t, d) VALUES (2, 9223372036854775807, '$1', 1e-3);"
        "INSERT INTO kinds (i, b, t, d) VALUES (NULL, NULL, ':a @b', NULL);");
    const bool pg = GetParam() == Engine::Postgres;
    constexpr int kSkip = -2;  // the engine has no such quoting
    const struct {
        std::string sql;
        int sqlite, postgres;
    } cases[] = {
        {"SELECT * FROM kinds WHERE t = 'it''s'", 1, 1},
        {"SELECT * FROM kinds WHERE t = '?' OR t = '$1' OR t = ':a @b'", 3, 3},
        {"SELECT * FROM kinds WHERE t='?'AND i=-1", 2, 2},
        {"SELECT * FROM kinds WHERE i = - 1 /* = 2 */ -- = 3\n", 1, 1},
        {"SELECT * FROM kinds WHERE t = '$1'", 1, 1},
        {"SELECT * FROM kinds WHERE i - 1 = 0", 0, 0},
        {"SELECT * FROM kinds WHERE i = 2 - 1", 0, 0},
        {"SELECT * FROM kinds WHERE b = 3000000000 OR b = 9223372036854775807", 2, 2},
        {"SELECT * FROM kinds WHERE b = -9223372036854775808", 1, 1},
        {"SELECT * FROM kinds WHERE b < 99999999999999999999", 0, 1},
        {"SELECT * FROM kinds WHERE d = 1.5 OR d > 1e-4", 0, 2},
        {"SELECT * FROM kinds WHERE i = '1'", 1, 1},
        {"SELECT * FROM kinds WHERE i = 'x'", 1, 1},
        {"SELECT * FROM kinds WHERE t = 1", 1, 1},
        {"SELECT * FROM kinds WHERE i = 0x10", 0, 0},
        {"SELECT * FROM kinds WHERE i = NULL OR t IS NULL", 0, 0},
        {"SELECT * FROM kinds WHERE (i = 1) AND t LIKE 'it%';", 1, 1},
        {"SELECT * FROM kinds WHERE i IN (1, 2) ORDER BY 1 LIMIT 5", 0, 0},
        {"SELECT 'x', 1, -2.5, i = 1, t || 'a' FROM kinds WHERE i = 1", 1, 1},
        {"SELECT (SELECT count(*) FROM kinds WHERE i = 1), i FROM kinds ORDER BY id", 0, 0},
        {"SELECT * FROM (SELECT i, t FROM kinds WHERE i = 1) s", 1, 1},
        {"WITH x AS (SELECT * FROM kinds WHERE t = 'it''s') SELECT count(*) FROM x", 1, 1},
        {"SELECT t, count(*) FROM kinds GROUP BY t HAVING count(*) = 1 ORDER BY t", 1, 1},
        {"SELECT a.id FROM kinds a JOIN kinds b ON b.i = 2 AND a.i = b.i WHERE a.i = 2", 2, 2},
        {"SELECT DISTINCT i = 1 AS one FROM kinds ORDER BY one", 0, 0},
        {"SELECT * FROM kinds WHERE t = 'x' COLLATE NOCASE", 0, 0},
        {"SELECT * FROM kinds WHERE i = 1 AND t = ?", -1, 1},
        {"SELECT * FROM kinds WHERE i = $1", -1, -1},
        {"SELECT * FROM kinds WHERE nothing = 1", 1, 1},
        {"SELECT * FROM kinds WHERE t = $$it's$$ OR t = E'\\x3f'", kSkip, 0},
        {"SELECT * FROM kinds WHERE t = 'a'\n'b'", kSkip, 0},
    };
    const auto outcome = [](auto&& run) -> std::variant<Result, ErrorKind> {
        try {
            return run();
        } catch (const Error& e) {
            return e.kind();
        }
    };
    const auto types = [](const Result& r) {
        std::vector<std::vector<std::size_t>> out;
        for (const auto& row : r.rows) {
            auto& t = out.emplace_back();
            for (const Value& v : row) t.push_back(v.index());
        }
        return out;
    };
    // Texts that differ only in their literals share one kept statement.
    EXPECT_EQ(
        detail::LiftLiterals("SELECT * FROM kinds WHERE t = 'it''s' AND i = -1", GetParam())->shape,
        std::string("SELECT * FROM kinds WHERE t = ") + (pg ? "$1 AND i = $2" : "?1 AND i = ?2"));
    for (const auto& k : cases) {
        const int lifted = pg ? k.postgres : k.sqlite;
        if (lifted == kSkip) continue;
        SCOPED_TRACE(k.sql);
        const auto l = detail::LiftLiterals(k.sql, GetParam());
        EXPECT_EQ(l ? static_cast<int>(l->literals.size()) : -1, lifted);
        const auto asText = outcome([&] { return c_->Query(k.sql); });
        for (int round = 0; round < 2; ++round) {
            const auto door = outcome([&] { return c_->QueryReadOnly(k.sql); });
            if (const auto* e = std::get_if<ErrorKind>(&asText)) {
                // SQLite's door refuses the texts with parameters of their own (the only ones
                // it leaves whole), which our own Query would take.
                const ErrorKind want = !pg && lifted == -1 ? ErrorKind::Refused : *e;
                EXPECT_EQ(std::get_if<ErrorKind>(&door) ? std::optional(std::get<ErrorKind>(door))
                                                        : std::nullopt,
                          want);
                continue;
            }
            ASSERT_TRUE(std::holds_alternative<Result>(door)) << int(std::get<ErrorKind>(door));
            const Result& want = std::get<Result>(asText);
            const Result& got = std::get<Result>(door);
            EXPECT_EQ(got.columns, want.columns);
            EXPECT_EQ(got.rows, want.rows);
            EXPECT_EQ(types(got), types(want));
        }
    }
    ExpectUntouched();
}

// A kept statement is the statement that was checked; what comes in as a literal stays a
// value, and when the schema changes under it the engine's own guard looks at it again.
TEST_P(ReadOnlyQueryTest, AKeptStatementCannotBeMadeToWrite) {
    const bool pg = GetParam() == Engine::Postgres;
    Script("CREATE TABLE w (x INTEGER); INSERT INTO w VALUES (1)");
    const char* shape = "SELECT x FROM w WHERE x = 1";
    ASSERT_EQ(c_->QueryReadOnly(shape).rows.size(), 1u);
    EXPECT_EQ(KindOf([&] { c_->QueryReadOnly("SELECT x FROM w WHERE x = 1; DELETE FROM victim"); }),
              ErrorKind::Refused);
    // The same shape twice; the second literal holds what would be a statement in the text.
    EXPECT_EQ(c_->QueryReadOnly("SELECT v FROM victim WHERE v = 'a;b'").rows.size(), 1u);
    EXPECT_EQ(c_->QueryReadOnly("SELECT v FROM victim WHERE v = 'a'');DELETE FROM victim;--'")
                  .rows.size(),
              0u);
    // The table becomes a view whose reading writes (PostgreSQL) or reaches outside the
    // database (SQLite, which refuses such a function in a view by itself); the same shape
    // then fails, refused on PostgreSQL.
    if (pg) {
        Script(
            "CREATE FUNCTION bump() RETURNS integer LANGUAGE sql AS "
            "'INSERT INTO victim (v) VALUES (''x'') RETURNING 1';"
            "DROP TABLE w; CREATE VIEW w AS SELECT bump() AS x");
    } else {
        Script("DROP TABLE w; CREATE VIEW w AS SELECT load_extension('/nonexistent') AS x");
    }
    const ErrorKind want = pg ? ErrorKind::Refused : ErrorKind::Other;
    EXPECT_EQ(KindOf([&] { c_->QueryReadOnly("SELECT x FROM w WHERE x = 2"); }), want);
    EXPECT_EQ(KindOf([&] { c_->QueryReadOnly(shape); }), want);
    ExpectUntouched();
}

// Outside text of ever new shapes holds the connection to a bounded number of prepared
// statements (PostgreSQL: those the server keeps for the session), each text still answered.
TEST_P(ReadOnlyQueryTest, OutsideShapesWithoutEndKeepABoundedNumberOfStatements) {
    for (std::size_t k = 0; k < 2 * detail::kOutsideStatements; ++k) {
        const std::string sql =
            "SELECT v AS c" + std::to_string(k) + " FROM victim WHERE v = 'it''s'";
        const Result r = c_->QueryReadOnly(sql);
        ASSERT_EQ(r.rows.size(), 1u) << sql;
        EXPECT_EQ(r.columns.at(0), "c" + std::to_string(k));
    }
    if (GetParam() == Engine::Postgres) {
        const auto kept =
            AsInt(c_->Query("SELECT count(*) FROM pg_prepared_statements").rows.at(0).at(0));
        EXPECT_LE(kept, static_cast<std::int64_t>(detail::kOutsideStatements) + 16);
    }
}

// What the clerk waits on over the link: outside text, alone or inside a transaction of ours,
// is one round trip from its first use on, and a statement of ours one.
TEST_P(ReadOnlyQueryTest, OutsideTextIsOneRoundTrip) {
    if (GetParam() != Engine::Postgres) GTEST_SKIP() << "round trips are the server's";
    test::ScopedEnv plain("PGSSLMODE", "disable");
    test::RoundTripCounter link;
    const auto c = OpenPostgres(link.Server(), database_);
    link.Take();
    for (const char* v : {"a;b", "it''s", "none"}) {
        EXPECT_EQ(
            c->QueryReadOnly("SELECT * FROM victim WHERE v = '" + std::string(v) + "'").rows.size(),
            std::string(v) == "none" ? 0u : 1u);
        EXPECT_EQ(link.Take(), 1) << v;
    }
    // The three texts are one statement on the server.
    EXPECT_EQ(AsInt(c->Query("SELECT count(*) FROM pg_prepared_statements "
                             "WHERE statement = 'SELECT * FROM victim WHERE v = $1'")
                        .rows.at(0)
                        .at(0)),
              1);
    link.Take();
    EXPECT_EQ(c->QueryReadOnly("SELECT count(*) FROM victim LIMIT 3").rows.size(), 1u);
    EXPECT_EQ(link.Take(), 1);
    const Value id[] = {std::int64_t{1}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c->Query("SELECT v FROM victim WHERE id = $1", id).rows.size(), 1u);
        EXPECT_EQ(link.Take(), 1);
    }
    c->Begin();
    link.Take();
    EXPECT_EQ(c->QueryReadOnly("SELECT * FROM victim WHERE v = 'a;b'").rows.size(), 1u);
    EXPECT_EQ(link.Take(), 1);
    c->Commit();
}

// ---- schema --------------------------------------------------------------------------------

// A currency, the three kinds of account and a branch, for an account to refer to.
constexpr std::string_view kReferenceLists = R"(
INSERT INTO ORV_Currency (Cy_Code, Cy_Short, Cy_Name, Cy_IsDefault) VALUES (1, 'SYP', 'ليرة', 1);
INSERT INTO ORV_AccountType VALUES (2, 'current');
INSERT INTO ORV_CustType VALUES (3, 'person');
INSERT INTO ORV_CustClass VALUES (4, 'ordinary');
INSERT INTO ORV_Branch VALUES (7, 'main');
)";

TEST_P(SqlTest, MigratesAnEmptyDatabaseOnceAndKeepsTheViewsColumns) {
    EXPECT_EQ(SchemaVersion(*c_), 0);
    EXPECT_EQ(Migrate(*c_), kNewestSchemaVersion);
    EXPECT_EQ(Migrate(*c_), kNewestSchemaVersion);
    EXPECT_EQ(SchemaVersion(*c_), kNewestSchemaVersion);
    EXPECT_EQ(Count("tawqi_schema"), kNewestSchemaVersion);

    c_->ExecuteScript(std::string(kReferenceLists) + R"(
INSERT INTO ORV_Master (Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, Ma_CustClass,
                        Ma_Branch, Ma_HideName)
    VALUES ('000000000045678', 1, 'صاحب الحساب', 2, 3, 4, 7, 1);
INSERT INTO ORV_Tesra_OldNum (OldNum, NewNum) VALUES (123, '45678');
)");
    // The program's own queries, as it sends them.
    const Result acc = c_->QueryReadOnly(
        "SELECT * FROM ORV_V_Master WHERE Ma_AcNum = '000000000045678' AND Ma_Ccy = 1");
    ASSERT_EQ(acc.rows.size(), 1u);
    ASSERT_EQ(acc.columns.size(), 45u);
    const std::pair<std::size_t, const char*> positions[] = {
        {0, "Ma_Id"},     {1, "Ma_AcNum"},    {2, "Ma_Ccy"},       {3, "Ma_Name"},
        {4, "Ma_AcType"}, {5, "Ma_CustType"}, {6, "Ma_CustClass"}, {44, "Ma_HideName"}};
    for (const auto& [pos, name] : positions) EXPECT_EQ(FindColumn(acc, name), pos) << name;
    const auto& row = acc.rows[0];
    EXPECT_EQ(AsText(row[1]), "000000000045678");
    EXPECT_EQ(AsInt(row[2]), 1);
    // On a server the view holds a hidden name back, as the desk does.
    if (GetParam() == Engine::Postgres) {
        EXPECT_TRUE(IsNull(row[3]));
    } else {
        EXPECT_EQ(AsText(row[3]), "صاحب الحساب");
    }
    EXPECT_EQ(AsInt(row[4]), 2);
    EXPECT_EQ(AsInt(row[44]), 1);
    const Value id[] = {row[0]};
    EXPECT_TRUE(
        c_->Query("SELECT * FROM ORV_Agent WHERE Ag_MaId = $1 ORDER BY Ag_Id", id).rows.empty());
    const Result old = c_->QueryReadOnly("SELECT * FROM ORV_Tesra_OldNum WHERE OldNum=123");
    ASSERT_EQ(old.rows.size(), 1u);
    EXPECT_EQ(AsText(old.rows[0][1]), "45678");
}

// One account, one clerk and the account holder's signatures at versions 1 and 2, written as
// the first schema's desks wrote them.
void SeedSignatures(Connection& c, const std::string& bytes) {
    c.ExecuteScript(std::string(kReferenceLists) + R"(
INSERT INTO ORV_Master (Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, Ma_CustClass,
                        Ma_Branch) VALUES ('000000000045678', 1, 'صاحب الحساب', 2, 3, 4, 7);
INSERT INTO ORV_User (Us_Login, Us_Name, Us_Branch, Us_PassHash, Us_CreatedAt)
    VALUES ('clerk', 'موظف', 7, '', '2024-01-01T00:00:00Z');
)");
    for (std::int64_t version : {1, 2}) {
        const Value row[] = {version, Blob{bytes}, static_cast<std::int64_t>(bytes.size())};
        c.Execute("INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
                  "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES (1, 0, 1, $1, $2, "
                  "$3, 'sha', 1, 17, '2024-02-01T00:00:00Z')",
                  row);
    }
}

// The history is append-only against an insert that would take a stored row's place too:
// SQLite's REPLACE removes the row it conflicts with without firing a delete trigger, and a
// server's upsert would update it.
TEST_P(SqlTest, AStoredSignatureIsNeverReplaced) {
    Migrate(*c_);
    SeedSignatures(*c_, "original");
    const std::string columns =
        "(Sg_Id, Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, Sg_Size, Sg_Sha256, Sg_UserId, "
        "Sg_AppId, Sg_StoredAt, Sg_SaveId)";
    const auto row = [](const char* id, const char* version, const char* saveId) {
        return std::string(" VALUES (") + id + ", 1, 0, 1, " + version +
               ", {forged}, 6, 'sha', 1, 17, '2025-01-01T00:00:00Z', " + saveId + ")";
    };
    const bool server = GetParam() == Engine::Postgres;
    std::vector<std::string> cases;
    if (server) {
        cases = {"INSERT INTO ORV_Signature " + columns + row("1", "9", "NULL") +
                     " ON CONFLICT (Sg_Id) DO UPDATE SET Sg_Data = excluded.Sg_Data",
                 "INSERT INTO ORV_Signature " + columns + row("50", "2", "NULL") +
                     " ON CONFLICT (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version) DO UPDATE SET "
                     "Sg_Data = excluded.Sg_Data"};
    } else {
        cases = {"INSERT OR REPLACE INTO ORV_Signature " + columns + row("1", "9", "NULL"),
                 "REPLACE INTO ORV_Signature " + columns + row("50", "2", "NULL"),
                 "INSERT OR REPLACE INTO ORV_Signature " + columns + row("51", "9", "'first'")};
    }
    const std::string forged = server ? "'\\x666f72676564'::bytea" : "x'666f72676564'";
    const std::string original = server ? "'\\x6f726967696e616c'::bytea" : "x'6f726967696e616c'";
    c_->Execute("INSERT INTO ORV_Signature " + columns +
                " VALUES (3, 1, 0, 1, 3, " + original + ", 8, 'sha', 1, 17, '2025-01-01T00:00:00Z', "
                "'first')");
    for (std::string sql : cases) {
        sql.replace(sql.find("{forged}"), 8, forged);
        SCOPED_TRACE(sql);
        EXPECT_TRUE(KindOf([&] { c_->Execute(sql); }).has_value());
    }
    const Result kept = c_->Query(
        "SELECT Sg_Id, Sg_Version, Sg_Data FROM ORV_Signature ORDER BY Sg_Id");
    ASSERT_EQ(kept.rows.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(AsInt(kept.rows[i][0]), std::int64_t(i + 1));
        EXPECT_EQ(AsInt(kept.rows[i][1]), std::int64_t(i + 1));
        EXPECT_EQ(std::get<Blob>(kept.rows[i][2]).bytes, "original");
    }
    // A new version still goes in.
    c_->Execute(
        "INSERT INTO ORV_Signature (Sg_Id, Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
        "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES (4, 1, 0, 1, 4, " + forged +
        ", 6, 'sha', 1, 17, '2025-01-01T00:00:00Z')");
    EXPECT_EQ(Count("ORV_Signature"), 4);
}

// A bank of the first schema with gigabytes of specimens is brought up to date without its
// pictures being written again: the table and its TOAST keep their files.
TEST_P(SqlTest, MigratingTheFirstSchemaLeavesThePicturesWhereTheyAre) {
    if (GetParam() != Engine::Postgres) GTEST_SKIP() << "a server's storage";
    ASSERT_EQ(Migrate(*c_, 1), 1);
    // Past what PostgreSQL compresses and keeps in the row: the bytes live in the TOAST table.
    std::mt19937 random(7);
    std::string bytes(std::size_t(256) * 1024, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    SeedSignatures(*c_, bytes);
    const auto files = [&] {
        return AsText(c_->Query("SELECT pg_relation_filenode(oid)::text || ' ' || "
                                "pg_relation_filenode(reltoastrelid)::text FROM pg_class WHERE "
                                "oid = 'orv_signature'::regclass")
                          .rows.at(0)
                          .at(0));
    };
    const std::string before = files();
    ASSERT_EQ(Migrate(*c_), kNewestSchemaVersion);
    EXPECT_EQ(files(), before);
    const Result kept = c_->Query("SELECT Sg_Data FROM ORV_Signature ORDER BY Sg_Version");
    ASSERT_EQ(kept.rows.size(), 2u);
    for (const auto& r : kept.rows) EXPECT_TRUE(std::get<Blob>(r[0]).bytes == bytes);

    // The version keeps its first type, and the server's save counts on in it: here as a clerk
    // whose login is this session's.
    EXPECT_EQ(AsText(c_->Query("SELECT data_type FROM information_schema.columns WHERE "
                               "table_name = 'orv_signature' AND column_name = 'sg_version'")
                         .rows.at(0)
                         .at(0)),
              "integer");
    c_->Execute(
        "INSERT INTO ORV_User (Us_Login, Us_Name, Us_Branch, Us_PassHash, Us_CreatedAt) VALUES "
        "(session_user, 'موظف', 7, '', '2025-01-01T00:00:00Z')");
    const Value save[] = {
        Blob{test::ReadFile(TAWQI_TEST_DATA "/pictures/signature-card-a4-75dpi.jpg")}};
    EXPECT_EQ(AsInt(c_->Query("CALL tawqi_save_signature_and_commit(1, 1, 0, $1, 17, NULL, NULL)", save)
                        .rows.at(0)
                        .at(0)),
              3);
}

TEST_P(SqlTest, RefusesADatabaseNewerThanTheProgram) {
    Migrate(*c_);
    const Value v[] = {std::int64_t{kNewestSchemaVersion + 1}, std::string("later")};
    c_->Execute("INSERT INTO tawqi_schema (version, applied_at) VALUES ($1, $2)", v);
    EXPECT_EQ(KindOf([&] { Migrate(*c_); }), ErrorKind::Other);
    EXPECT_EQ(SchemaVersion(*c_), kNewestSchemaVersion + 1) << "never downgraded";
}

TEST_P(SqlTest, TwoMigratorsAtOnceLeaveOneSchema) {
    c_.reset();
    std::unique_ptr<Connection> a = Open(), b = Open();
    std::optional<ErrorKind> failA, failB;
    int versionA = -1, versionB = -1;
    std::thread ta([&] { failA = KindOf([&] { versionA = Migrate(*a); }); });
    std::thread tb([&] { failB = KindOf([&] { versionB = Migrate(*b); }); });
    ta.join();
    tb.join();
    EXPECT_FALSE(failA.has_value());
    EXPECT_FALSE(failB.has_value());
    EXPECT_EQ(versionA, kNewestSchemaVersion);
    EXPECT_EQ(versionB, kNewestSchemaVersion);
    EXPECT_EQ(Count("tawqi_schema", a.get()), kNewestSchemaVersion);
}

// ---- connections ---------------------------------------------------------------------------

TEST_P(SqlTest, DescribesWhereItIsWithoutCredentials) {
    const std::string d = c_->Describe();
    EXPECT_NE(d.find(GetParam() == Engine::Sqlite ? file_.string() : database_), std::string::npos)
        << d;
    EXPECT_EQ(d.find("password"), std::string::npos);
}

TEST(SqliteOpen, ANonDatabaseOrMissingFileIsAConnectError) {
    const fs::path dir = MakeTempFolder();
    std::ofstream(dir / "notes.db") << "this is not a database, just some text";
    const fs::path cases[] = {dir / "missing.db", dir / "notes.db", dir, ""};
    for (const fs::path& p : cases) {
        SCOPED_TRACE(p);
        EXPECT_EQ(KindOf([&] { OpenSqlite(p); }), ErrorKind::Connect);
    }
    EXPECT_FALSE(fs::exists(dir / "missing.db")) << "created only when asked";
    EXPECT_NO_THROW(OpenSqlite(dir / "new.db", {.create = true}));
    EXPECT_TRUE(fs::exists(dir / "new.db"));
    fs::remove_all(dir);
}

TEST(PostgresOpen, AnUnreachableServerOrDatabaseIsAConnectError) {
    if (!PostgresWanted()) GTEST_SKIP() << "needs TAWQI_TEST_PG=1 and a server";
    EXPECT_EQ(KindOf([] { OpenPostgres("", "tawqi_no_such_database"); }), ErrorKind::Connect);
    // A database name stays a name, never a connection string.
    EXPECT_EQ(KindOf([] { OpenPostgres("", "dbname=postgres"); }), ErrorKind::Connect);
    EXPECT_EQ(KindOf([] { OpenPostgres("127.0.0.1:1", "postgres"); }), ErrorKind::Connect);
}

TEST(PostgresOpen, ALostConnectionIsReportedOnceThenReopened) {
    if (!PostgresWanted()) GTEST_SKIP() << "needs TAWQI_TEST_PG=1 and a server";
    const auto c = OpenPostgres("", "postgres");
    const auto killer = OpenPostgres("", "postgres");
    const auto kill = [&] {
        const Value pid[] = {c->Query("SELECT pg_backend_pid()").rows.at(0).at(0)};
        killer->Query("SELECT pg_terminate_backend($1::int)", pid);
    };

    kill();
    EXPECT_EQ(KindOf([&] { c->Query("SELECT 1"); }), ErrorKind::ConnectionLost);
    EXPECT_EQ(AsInt(c->Query("SELECT 1").rows.at(0).at(0)), 1) << "opened again";

    // Under a transaction the loss sticks until the caller rolls back: nothing may run
    // outside the transaction it believes it is in.
    c->Begin();
    kill();
    EXPECT_EQ(KindOf([&] { c->Query("SELECT 1"); }), ErrorKind::ConnectionLost);
    EXPECT_EQ(KindOf([&] { c->Query("SELECT 1"); }), ErrorKind::ConnectionLost);
    EXPECT_EQ(KindOf([&] { c->Commit(); }), ErrorKind::ConnectionLost);
    c->Rollback();
    EXPECT_FALSE(c->InTransaction());
    EXPECT_EQ(AsInt(c->Query("SELECT 1").rows.at(0).at(0)), 1);
}

TEST(ServerLists, AreReadAsTheSettingsWriteThem) {
    using List = std::vector<ServerAddress>;
    const struct {
        const char* text;
        List servers;
    } good[] = {
        {"db1", {{"db1", ""}}},
        {"db1:5433", {{"db1", "5433"}}},
        {"::1", {{"::1", ""}}},
        {"[::1]:5433", {{"::1", "5433"}}},
        {"", {{"", ""}}},
        {"h1:5431,h2:5432", {{"h1", "5431"}, {"h2", "5432"}}},
        {"h1, h2:5432", {{"h1", ""}, {"h2", "5432"}}},
        {"[fe80::1]:5431,10.0.0.2,[::1]", {{"fe80::1", "5431"}, {"10.0.0.2", ""}, {"::1", ""}}},
    };
    for (const auto& g : good) EXPECT_EQ(ParseServerList(g.text), g.servers) << g.text;
    for (const char* bad : {"h1,", ",h2", "h1,,h2", "h1:x,h2", "fe80::1,h2", "[fe80::1,h2",
                            "[::1]x,h2", "h1:5432:1,h2", "h 1,h2"})
        EXPECT_EQ(KindOf([&] { ParseServerList(bad); }), ErrorKind::Connect) << bad;
}

// A host whose machine takes the connection and whose server never answers: each knock costs
// a desk its connect_timeout.
class SilentServer {
public:
    SilentServer() {
        listener_ = tawqi::test::ListenOnLoopback(port_);
        thread_ = std::thread([this] {
            for (int fd; (fd = accept(listener_, nullptr, nullptr)) >= 0;) {
                ++knocks_;
                held_.push_back(fd);
            }
        });
    }
    ~SilentServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
        for (const int fd : held_) close(fd);
    }
    std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
    int Knocks() const { return knocks_; }

private:
    int listener_ = -1, port_ = 0;
    std::atomic<int> knocks_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// A list whose first server never answers: the desk gets through to the next, and the next
// connection goes to the one that answered, without waiting on the silent one again.
TEST(PostgresOpen, AListOfServersFindsOneThatAnswersAndRemembersIt) {
    if (!PostgresWanted()) GTEST_SKIP() << "needs TAWQI_TEST_PG=1 and a server";
    SilentServer silent;
    // The tests' server is reached by the name its certificate gives.
    const std::string port = std::getenv("PGPORT") ? std::getenv("PGPORT") : "5432";
    const std::string list = silent.Server() + ",localhost:" + port;
    const auto first = OpenPostgres(list, "postgres");
    EXPECT_EQ(AsInt(first->Query("SELECT 1").rows.at(0).at(0)), 1);
    EXPECT_EQ(first->ServerInUse(), "localhost:" + port);
    EXPECT_EQ(silent.Knocks(), 1);
    const auto second = OpenPostgres(list, "postgres");
    EXPECT_EQ(second->ServerInUse(), "localhost:" + port);
    EXPECT_EQ(silent.Knocks(), 1) << "the silent server was waited on again";
}

TEST(DatabaseLists, FindTheDatabasesThatExist) {
    const fs::path dir = MakeTempFolder();
    ASSERT_EQ(setenv("XDG_DATA_HOME", dir.c_str(), 1), 0);
    const fs::path folder = SqliteFolder();
    EXPECT_EQ(folder, dir / "tawqi");
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(SqliteFolder(), folder) << "an existing folder is fine";

    OpenSqlite(folder / "Bank2024.db", {.create = true});
    OpenSqlite(folder / "Bank2025.db", {.create = true});
    std::ofstream(folder / "notes.txt") << "x";
    fs::create_directory(folder / "folder.db");
    EXPECT_EQ(ListSqliteDatabases(folder), (std::vector<std::string>{"Bank2024", "Bank2025"}));
    EXPECT_TRUE(ListSqliteDatabases(dir / "missing").empty());
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir);

    if (!PostgresWanted()) return;
    const auto names = ListPostgresDatabases("");
    EXPECT_NE(std::find(names.begin(), names.end(), "postgres"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "template1"), names.end());
}

// Another Unix account at the desk reads none of the databases' files: each is made with its
// final mode, and a file or folder made looser (by hand, an old version, a copy) is tightened.
TEST(DatabaseFiles, AreTheOwnersOrTheSharedFoldersGroupsAlone) {
    const auto mode = [](const fs::path& p) {
        struct stat st {};
        return lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    const fs::path dir = MakeTempFolder();
    const mode_t umaskWas = umask(022);
    ASSERT_EQ(setenv("XDG_DATA_HOME", dir.c_str(), 1), 0);
    fs::create_directory(dir / "tawqi");
    chmod((dir / "tawqi").c_str(), 0755);
    const fs::path folder = SqliteFolder();
    EXPECT_EQ(mode(folder), 0700u) << "a looser folder of ours";

    const fs::path shared = dir / "shared";
    fs::create_directory(shared);
    chmod(shared.c_str(), 02777);
    EXPECT_EQ(SqliteFolder(shared.string()), shared);
    EXPECT_EQ(mode(shared), 02770u) << "a shared folder keeps its group and loses everyone";

    const struct {
        fs::path file;
        mode_t before;  // 0: made by the open
        bool shared;
        mode_t after;
    } cases[] = {
        {folder / "New.db", 0, false, 0600},
        {folder / "Old.db", 0644, false, 0600},
        {folder / "Kept.db", 0600, false, 0600},
        {shared / "New.db", 0, false, 0660},  // the folder's set-group-id bit says shared
        {shared / "Old.db", 0666, true, 0660},
        {shared / "Owner.db", 0600, true, 0600},  // nothing is given that was not
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file.string());
        if (k.before) {
            OpenSqlite(k.file, {.create = true})->Execute("CREATE TABLE t (a INTEGER)");
            for (const char* suffix : {"", "-wal", "-shm"})
                chmod((k.file.string() + suffix).c_str(), k.before);
        }
        auto c = OpenSqlite(k.file, {.create = true, .shared = k.shared});
        c->Execute("CREATE TABLE IF NOT EXISTS t (a INTEGER)");
        c->Execute("INSERT INTO t VALUES (1)");
        for (const char* suffix : {"", "-wal", "-shm"})
            EXPECT_EQ(mode(k.file.string() + suffix), k.after) << suffix;
    }
    umask(umaskWas);
    unsetenv("XDG_DATA_HOME");
    fs::remove_all(dir);
}

TEST(ValueReaders, ConvertWhatFitsAndRefuseTheRest) {
    EXPECT_EQ(AsInt(Value{std::int64_t{-7}}), -7);
    EXPECT_EQ(AsInt(Value{42.0}), 42);
    EXPECT_EQ(AsInt(Value{std::string("123")}), 123);
    EXPECT_DOUBLE_EQ(AsDouble(Value{std::int64_t{3}}), 3.0);
    EXPECT_DOUBLE_EQ(AsDouble(Value{std::string("2.5")}), 2.5);
    EXPECT_EQ(AsText(Value{std::int64_t{45678}}), "45678");
    EXPECT_EQ(AsText(Value{0.1}), "0.1");
    EXPECT_EQ(AsText(Value{std::string("نص")}), "نص");
    EXPECT_TRUE(IsNull(Value{nullptr}));
    EXPECT_FALSE(IsNull(Value{std::string()}));

    const std::function<void()> misfits[] = {
        [] { AsInt(Value{nullptr}); },
        [] { AsInt(Value{2.5}); },
        [] { AsInt(Value{std::string("12a")}); },
        [] { AsInt(Value{std::string()}); },
        [] { AsInt(Value{Blob{"1"}}); },
        [] { AsDouble(Value{std::string("x")}); },
        [] { AsText(Value{nullptr}); },
        [] { AsText(Value{Blob{"b"}}); },
    };
    for (const auto& f : misfits) EXPECT_EQ(KindOf(f), ErrorKind::Other);
}

}  // namespace
}  // namespace tawqi::bank::sql
