// SPDX-License-Identifier: Apache-2.0
// tawqi-admin schema against what init runs: the same bytes on both real engines, and the
// script run by hand with the engine's own client (sqlite3, psql) makes the schema init makes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "admin/Admin.h"
#include "bank/sql/Detail.h"
#include "bank/sql/Sql.h"
#include "support/AdminTool.h"
#include "support/RunTool.h"

namespace {

namespace sql = tawqi::bank::sql;
namespace fs = std::filesystem;
using tawqi::admin::RunAdmin;
using tawqi::test::AdminTest;
using tawqi::test::Outcome;
using tawqi::test::RunTool;

// A real connection that writes down what is sent through it, in the script's own words: the
// engine's Begin (which sends BeginText), texts as they are, COMMIT. Reads pass unrecorded.
class Recording : public sql::Connection {
public:
    // Takes sole ownership of the connection. A test that wants to look at the same database later
    // opens a connection of its own.
    explicit Recording(std::unique_ptr<sql::Connection> c) : c_(std::move(c)) {}
    sql::Engine engine() const override { return c_->engine(); }
    sql::Result Query(std::string_view q, std::span<const sql::Value> p) override {
        return c_->Query(q, p);
    }
    // The marker is text that the printed script does not hold, so a migration step sent by this
    // route makes the byte comparison fail instead of passing unseen.
    std::int64_t Execute(std::string_view q, std::span<const sql::Value> p) override {
        log += "<a statement outside the script: " + std::string(q) + ">\n";
        return c_->Execute(q, p);
    }
    sql::Result QueryReadOnly(std::string_view q) override { return c_->QueryReadOnly(q); }
    // The wrapped call goes first, here and in Commit and ExecuteScript, so a call that throws
    // adds nothing to the log.
    void Begin() override {
        c_->Begin();
        log += std::string(sql::detail::BeginText(engine())) + ";\n";
    }
    void Commit() override {
        c_->Commit();
        log += "COMMIT;\n";
    }
    // The state has to be read before the wrapped call, which ends the transaction being asked
    // about. A rollback with nothing open is not logged, as it changes nothing.
    void Rollback() override {
        if (c_->InTransaction()) log += "ROLLBACK;\n";
        c_->Rollback();
    }
    bool InTransaction() const override { return c_->InTransaction(); }
    // The text is appended with no separator, so the log matches the script only if each text
    // brings its own line end.
    void ExecuteScript(std::string_view text) override {
        c_->ExecuteScript(text);
        log += text;
    }
    std::string Describe() const override { return c_->Describe(); }

    std::string log;

private:
    std::unique_ptr<sql::Connection> c_;
};

// The spelling matters: SchemaUsage below expects "Postgres" with a capital to be refused.
const char* EngineOption(sql::Engine e) {
    return e == sql::Engine::Sqlite ? "sqlite" : "postgres";
}

class SchemaTest : public AdminTest {
protected:
    // PostgreSQL cannot drop the database a session is connected to, so the work goes through the
    // postgres database, and FORCE ends sessions still open on the dropped one. The catch lets the
    // remaining names and the base class TearDown still run after a failure. For SQLite made_
    // stays empty and the loop does nothing.
    void TearDown() override {
        for (const auto& name : made_) {
            try {
                sql::OpenPostgres(server_, "postgres")
                    ->Execute("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
            } catch (const std::exception& e) {
                ADD_FAILURE() << "cannot drop " << name << ": " << e.what();
            }
        }
        AdminTest::TearDown();
    }

    // The database of this name beside the test's own, empty.
    std::unique_ptr<sql::Connection> Empty(const std::string& name) {
        // An empty server_ stands for SQLite throughout this class.
        if (server_.empty()) {
            const fs::path file = SqliteFile(name);
            // The side files must go with the database: SQLite could otherwise take a left-over
            // write-ahead log as belonging to the new file. Removing a file that is not there is
            // no error.
            for (const char* end : {"", "-wal", "-shm"}) fs::remove(file.string() + end);
            return sql::OpenSqlite(file, {.create = true});
        }
        // PostgreSQL refuses DROP DATABASE and CREATE DATABASE inside a transaction block, so they
        // are sent as two separate statements.
        auto cluster = sql::OpenPostgres(server_, "postgres");
        cluster->Execute("DROP DATABASE IF EXISTS \"" + name + "\" WITH (FORCE)");
        cluster->Execute("CREATE DATABASE \"" + name + "\"");
        // Entered once the database exists. Being a set, it takes the same name again when a test
        // empties one database several times.
        made_.insert(name);
        return sql::OpenPostgres(server_, name);
    }
    // Unlike Empty, this keeps the content, so it serves for reading back what a client or a
    // migration left.
    std::unique_ptr<sql::Connection> Open(const std::string& name) {
        return server_.empty() ? sql::OpenSqlite(SqliteFile(name))
                               : sql::OpenPostgres(server_, name);
    }
    static fs::path SqliteFile(const std::string& name) {
        return sql::SqliteFolder() / (name + ".db");
    }
    // TAWQI_PG_BIN replaces /usr/bin as the folder in which psql and pg_dump are looked up.
    static std::string PgProgram(const char* name) {
        const char* bin = std::getenv("TAWQI_PG_BIN");
        return std::string(bin ? bin : "/usr/bin") + "/" + name;
    }

    // Runs `script` with the engine's own client, stopping at the first error.
    tawqi::test::ToolRun RunByHand(const std::string& name, const std::string& script) {
        // Both clients read the script from standard input. Without -bail or ON_ERROR_STOP they
        // would carry on after a failed statement, and the exit code the caller checks could hide
        // it. -X keeps a personal psqlrc out of the run. Since psql gets just the database name,
        // host and user come from its environment or defaults.
        if (server_.empty())
            return RunTool("/usr/bin/sqlite3", {"-bail", SqliteFile(name).string()}, script);
        return RunTool(PgProgram("psql"), {"-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", name},
                       script);
    }

    // Every table, view, index, trigger and function with its definition and rights.
    std::string SchemaOf(const std::string& name) {
        // SQLite keeps a null sql for the indexes it makes itself, and joining null with || would
        // turn the whole line null, hence the coalesce. Sorting makes the text independent of the
        // order of creation.
        if (server_.empty()) {
            const auto r = Open(name)->Query(
                "SELECT type || ' ' || name || ' ' || tbl_name || ': ' || coalesce(sql, '') "
                "FROM sqlite_schema ORDER BY type, name");
            std::string text;
            for (const auto& row : r.rows) text += sql::AsText(row.at(0)) + "\n";
            return text;
        }
        // Leaving out the rows matters, because the times in applied_at differ between two
        // databases with equal schemas. A failed dump is reported with EXPECT, since ASSERT cannot
        // be used in a function that returns a value.
        const auto dump = RunTool(PgProgram("pg_dump"), {"--schema-only", "-d", name}, "");
        EXPECT_EQ(dump.code, 0) << dump.err;
        // A dump's \restrict key is new each time.
        return std::regex_replace(dump.out, std::regex(R"(\\(un)?restrict [^\n]*)"), "");
    }

    std::set<std::string> made_;
};

// What Migrate sends, from an empty database or from an older version, is what `schema`
// prints for that engine, byte for byte, whether the engine comes from --server or --engine.
TEST_P(SchemaTest, PrintsTheBytesInitRuns) {
    // 0 is an empty database, 1 and 3 are older ones, and the newest version is the case with
    // nothing left to do, where log and printed script are both empty.
    for (const int from : {0, 1, 3, sql::kNewestSchemaVersion}) {
        const std::string at = "from " + std::to_string(from);
        auto c = Empty(database_);
        if (from > 0) {
            ASSERT_EQ(sql::Migrate(*c, from), from) << at;
        }
        // Wrapped after the preparing migration, so the log holds just the steps above `from`.
        Recording runs(std::move(c));
        ASSERT_EQ(sql::Migrate(runs), sql::kNewestSchemaVersion) << at;
        // Guards against two empty texts comparing equal where there were steps to run.
        if (from < sql::kNewestSchemaVersion) {
            EXPECT_NE(runs.log.find("INSERT INTO tawqi_schema"), std::string::npos) << at;
        }

        const Outcome printed = Run({"schema", "--from", std::to_string(from)});
        ASSERT_EQ(printed.code, 0) << printed.err;
        EXPECT_EQ(printed.out, runs.log) << at;
        std::istringstream in;
        std::ostringstream out, err;
        // This run names the engine and gives no server. It also writes --from=N as one word,
        // where the run above uses two.
        const std::vector<std::string> named{"schema", "--engine", EngineOption(GetParam()),
                                             "--from=" + std::to_string(from)};
        EXPECT_EQ(RunAdmin(named, in, out, err), 0) << err.str();
        EXPECT_EQ(out.str(), runs.log) << at;
    }
}

// The printed script run with sqlite3 or psql (stopping at any error), on an empty database or
// on one at an older version, leaves the schema init leaves, its versions recorded.
TEST_P(SchemaTest, RunByHandMakesTheSchemaInitMakes) {
    ASSERT_EQ(Run({"init"}).code, 0);
    const std::string byInit = SchemaOf(database_);
    // Makes sure the reference really holds the schema; two failed readings would otherwise
    // compare equal.
    ASSERT_NE(byInit.find("ORV_Signature"), std::string::npos) << byInit;
    const std::string byHand = database_ + "_by_hand";
    for (const int from : {0, 1}) {
        const std::string at = "from " + std::to_string(from);
        {
            // The inner braces close this connection before the client opens the same database.
            auto c = Empty(byHand);
            if (from > 0) {
                ASSERT_EQ(sql::Migrate(*c, from), from) << at;
            }
        }
        const Outcome printed = Run({"schema", "--from", std::to_string(from)});
        ASSERT_EQ(printed.code, 0) << printed.err;
        const auto ran = RunByHand(byHand, printed.out);
        ASSERT_EQ(ran.code, 0) << at << "\n" << ran.err;
        EXPECT_EQ(SchemaOf(byHand), byInit) << at;
        // An empty log shows that Migrate accepts the versions the script recorded as its own.
        Recording again(Open(byHand));
        EXPECT_EQ(sql::Migrate(again), sql::kNewestSchemaVersion) << at;
        EXPECT_EQ(again.log, "") << "init finds nothing left to do, " << at;
        auto c = Open(byHand);
        const auto rows = c->Query("SELECT version, applied_at FROM tawqi_schema ORDER BY version");
        // The versions must run 1, 2, 3 and so on without a gap. From 1, the first row comes from
        // Migrate and the later ones from the script, yet the table has to look the same. The size
        // is asserted first because the loop relies on it.
        ASSERT_EQ(rows.rows.size(), std::size_t(sql::kNewestSchemaVersion)) << at;
        for (std::size_t i = 0; i < rows.rows.size(); ++i) {
            EXPECT_EQ(sql::AsInt(rows.rows[i][0]), std::int64_t(i + 1)) << at;
            // regex_match covers the whole text, so fractions of a second or an offset such as
            // +03:00 would fail.
            EXPECT_TRUE(std::regex_match(sql::AsText(rows.rows[i][1]),
                                         std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
                << sql::AsText(rows.rows[i][1]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, SchemaTest, tawqi::test::kAdminEngines,
                         tawqi::test::AdminEngineName);

// The command needs no database and opens none; the engine follows --server unless named.
TEST(SchemaUsage, NeedsNoDatabaseAndRefusesWhatItCannotPrint) {
    tawqi::test::DataFolder data;
    // The boundary from both sides: the newest version itself is accepted and prints nothing, one
    // more is refused.
    const std::string past = std::to_string(sql::kNewestSchemaVersion + 1);
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;
    };
    // With no server or "(local)" the engine is SQLite, with an address it is Postgres, and
    // --engine wins over both. The address used lies in a range reserved for documentation, so a
    // command that tried to connect would find no database there.
    const Case cases[] = {
        {{"schema"}, 0, sql::SchemaScript(sql::Engine::Sqlite)},
        {{"--server", "(local)", "schema"}, 0, sql::SchemaScript(sql::Engine::Sqlite)},
        {{"--server", "192.0.2.1:5432", "schema"}, 0, sql::SchemaScript(sql::Engine::Postgres)},
        {{"--server", "192.0.2.1", "schema", "--engine", "sqlite"},
         0,
         sql::SchemaScript(sql::Engine::Sqlite)},
        {{"schema", "--engine", "postgres", "--from", "2"},
         0,
         sql::SchemaScript(sql::Engine::Postgres, 2)},
        {{"schema", "--from", std::to_string(sql::kNewestSchemaVersion)}, 0, ""},
        {{"schema", "--engine", "oracle"}, 1, ""},
        {{"schema", "--engine", "Postgres"}, 1, ""},
        {{"schema", "--from", "-1"}, 1, ""},
        {{"schema", "--from", past}, 1, ""},
        {{"schema", "--from", "two"}, 1, ""},
        {{"schema", "--from"}, 1, ""},
        {{"schema", "--from", "1", "--from", "2"}, 1, ""},
        {{"schema", "--database", "X"}, 1, ""},
        {{"schema", "extra"}, 1, ""},
    };
    for (const auto& c : cases) {
        std::istringstream in;
        std::ostringstream out, err;
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(RunAdmin(c.args, in, out, err), c.code) << line << "\n" << err.str();
        // Every refused case expects an empty output, so an error cannot be mistaken for part of a
        // script.
        EXPECT_EQ(out.str(), c.out) << line;
        if (c.code == 1) {
            EXPECT_NE(err.str().find("--help"), std::string::npos) << line;
        }
    }
    EXPECT_FALSE(fs::exists(data.path() / "tawqi")) << "schema touches no database";
}

}  // namespace
