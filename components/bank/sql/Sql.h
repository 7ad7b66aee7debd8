// SPDX-License-Identifier: Apache-2.0
// The bank object's one door to its database: a connection to SQLite or PostgreSQL with the
// same calls, parameters and errors on both, so that everything above is written once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tawqi::bank::sql {

enum class Engine { Sqlite, Postgres };

// Bytes of a stored file; kept apart from text so neither engine re-encodes them.
struct Blob {
    std::string bytes;
    bool operator==(const Blob&) const = default;
};

// One value going in or coming out: null, integer, real, text (UTF-8) or bytes.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

struct Result {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

// What went wrong, in terms the layers above decide on.
enum class ErrorKind {
    Connect,        // cannot reach or open the database
    ConnectionLost, // the connection broke during the call
    Busy,           // locked by another writer past the busy timeout
    ReadOnly,       // the database (file) cannot be written
    Constraint,     // a unique, foreign-key or check constraint refused the change
    Serialization,  // a concurrent transaction won; the transaction may be retried
    Refused,        // outside query text that is not exactly one read-only SELECT
    Authentication, // the server refused the login (wrong name or password, or not allowed)
    TooLarge,       // outside query text brought back more than its bound of rows or bytes
    TimedOut,       // outside query text ran past its time limit
    Other,
};

class Error : public std::runtime_error {
public:
    Error(ErrorKind kind, const std::string& engineMessage, std::string serverCode = {})
        : std::runtime_error(engineMessage), kind_(kind), serverCode_(std::move(serverCode)) {}
    ErrorKind kind() const { return kind_; }
    // PostgreSQL's SQLSTATE when the server raised it; our own functions' refusals are "TQnnn".
    const std::string& serverCode() const { return serverCode_; }

private:
    ErrorKind kind_;
    std::string serverCode_;
};

// What outside query text may cost. Bytes count each value's own bytes and a fixed cost per
// value, so a result of many empty values is bounded too.
struct ReadLimits {
    std::size_t rows = 100000;
    std::size_t bytes = std::size_t{64} << 20;
    // SQLite's own deadline; on PostgreSQL the session's statement_timeout bounds the time.
    std::chrono::milliseconds time{30000};
};

class Connection {
public:
    virtual ~Connection() = default;
    virtual Engine engine() const = 0;

    void SetReadLimits(const ReadLimits& limits) { readLimits_ = limits; }
    const ReadLimits& readLimits() const { return readLimits_; }

    // PostgreSQL: how long a statement of ours waits for its reply (0, the default: as long as
    // it takes). Past it the connection is given up, never the server's work: the statement
    // raises Error(ConnectionLost), its outcome unknown, and the next call connects afresh.
    void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }
    std::chrono::milliseconds replyTimeout() const { return replyTimeout_; }

    // PostgreSQL: the server's warnings since the last call of this (a commit that was not
    // confirmed by a synchronous standby among them), and the notices of our own functions
    // (SQLSTATE class TQ), as "SQLSTATE: message".
    virtual std::vector<std::string> TakeWarnings() { return {}; }
    // Where the connection is now: "host:port" of the server that answered; empty on SQLite.
    virtual std::string ServerInUse() const { return {}; }

    // Statements written by us. Parameters are $1, $2, ... on both engines; values never
    // become part of the statement text. Both engines keep them prepared per text (PostgreSQL
    // per text and parameter types; DDL and settings excepted there), prepared again after a
    // schema change; on PostgreSQL a result whose columns a concurrent change altered fails
    // once inside a transaction, which it spoils, and is prepared again outside one.
    virtual Result Query(std::string_view sql, std::span<const Value> params = {}) = 0;
    // Returns the number of rows changed.
    virtual std::int64_t Execute(std::string_view sql, std::span<const Value> params = {}) = 0;

    // Query text that comes from outside (the program's own queries): run only when it is
    // exactly one SELECT statement that writes nothing, inside a read-only transaction.
    // Anything else raises Error(Refused) and runs nothing. A result past readLimits() raises
    // Error(TooLarge), a run past its time Error(TimedOut); the connection stays usable.
    // PostgreSQL: session advisory locks the text took are released before it returns.
    // Texts that differ only in the literals of their conditions share a statement kept
    // prepared (a bounded number per connection), those literals sent as its parameters; the
    // result is the one the text itself gives. On PostgreSQL the whole read is one round trip.
    virtual Result QueryReadOnly(std::string_view sql) = 0;

    // Transactions; they do not nest. Begin starts a writing transaction that takes the write
    // lock at once (SQLite: BEGIN IMMEDIATE), so two writers serialise instead of failing late.
    // A statement of ours that fails inside a transaction spoils it on both engines: later
    // statements are refused and Commit rolls back and raises, so a half-done change is never
    // reported as stored. QueryReadOnly never spoils the transaction around it.
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;  // never throws
    virtual bool InTransaction() const = 0;

    // Runs several statements of our own (migrations) with no parameters.
    virtual void ExecuteScript(std::string_view sql) = 0;

    // Bulk load on PostgreSQL: CopyBegin runs our own "COPY ... FROM STDIN" (text format),
    // CopyData sends rows in that format in chunks of any size, CopyEnd ends the load and
    // returns the rows taken. A failure raises Error and spoils the transaction as a statement
    // would. SQLite has no such path (Error Other); it loads fastest by a cached INSERT.
    virtual void CopyBegin(std::string_view copyStatement);
    virtual void CopyData(std::string_view rows);
    virtual std::int64_t CopyEnd();

    // Describes the connection for messages and logs: engine, server and database, never a
    // credential.
    virtual std::string Describe() const = 0;

    // Empty when no one on the way can read or change what passes: the embedded file, a local
    // socket, or TLS with the server verified (sslmode=verify-full). Otherwise what is less, in
    // a few words, for a warning.
    virtual std::string LinkWeakness() const { return {}; }

    // PostgreSQL: the SCRAM-SHA-256 verifier of a role's password, made here so that the clear
    // password never reaches the server or its log. Other engines raise Error(Other).
    virtual std::string PasswordVerifier(std::string_view role, std::string_view password);

private:
    ReadLimits readLimits_;
    std::chrono::milliseconds replyTimeout_{0};
};

// Rolls back on scope exit unless committed.
class Transaction {
public:
    explicit Transaction(Connection& c) : c_(c) { c_.Begin(); }
    ~Transaction() {
        if (!done_) c_.Rollback();
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit() {
        c_.Commit();
        done_ = true;
    }

private:
    Connection& c_;
    bool done_ = false;
};

struct SqliteOptions {
    bool create = false;       // create the file when missing (the admin tool); else Connect
    int busyTimeoutMs = 5000;
    bool readOnly = false;     // open for reading only: every write raises ReadOnly
    // The installation's shared folder: the clerks' group reads and writes the files too.
    // A folder with its set-group-id bit (as the package makes it) is taken as shared anyway.
    bool shared = false;
};

// SQLite: one database file; WAL journal, the busy timeout, foreign keys on. The file and its
// journals are the owner's alone (0600; 0660 when shared): made so, and tightened when looser.
std::unique_ptr<Connection> OpenSqlite(const std::filesystem::path& file,
                                       const SqliteOptions& options = {});

// A clerk's own session on PostgreSQL: the server checks this name and password itself, and
// every statement of the session is bounded in time.
struct PostgresLogin {
    std::string user;
    std::string password;
    int statementTimeoutMs = 30000;
    int idleInTransactionTimeoutMs = 60000;
    // Whether a server that let the clerk in without asking for the password is refused.
    bool requirePassword = true;
};

// One server of a list as the settings write it: "h1[:p1],h2[:p2],…", an IPv6 address in
// brackets ("[::1]:5432"); a bare IPv6 address alone is one host without a port.
struct ServerAddress {
    std::string host, port;  // port empty: the default
    bool operator==(const ServerAddress&) const = default;
};
// Raises Error(Connect) for an empty entry or a port that is not a number.
std::vector<ServerAddress> ParseServerList(std::string_view text);

// The installation's TLS demands (its SslMode and SslRootCert), where it names them, become
// libpq's own settings from here on, over whatever the environment says, so that a desk cannot
// lower them; empty ones leave libpq's sources as they are.
void UseInstallationTls(const std::string& sslMode, const std::string& rootCert);

// PostgreSQL at host[:port], or at the first of a list of servers that accepts writes (see
// ParseServerList); the server that answered last for the same list is tried first. An empty
// host means libpq's default (PGHOST, the local socket).
// Without `login`, credentials come only from libpq's own sources: PGUSER/PGPASSWORD,
// PGSERVICEFILE, ~/.pgpass; a `role` given names the user, whose password still comes from
// them. With `login`, the session is the clerk's: a refused login raises
// Error(Authentication), a server that cannot be reached Error(Connect).
std::unique_ptr<Connection> OpenPostgres(std::string_view hostAndPort, std::string_view database,
                                         const PostgresLogin* login = nullptr,
                                         std::string_view role = {});

// The databases that exist, for finding the newest of a family of yearly databases.
// SQLite: the "*.db" files of `folder` (names without ".db"); PostgreSQL: pg_database.
std::vector<std::string> ListSqliteDatabases(const std::filesystem::path& folder);
// The server's databases, read in `from` where that one can be opened, else in the
// maintenance database postgres; signed in as `role` (OpenPostgres).
std::vector<std::string> ListPostgresDatabases(std::string_view hostAndPort,
                                               std::string_view role = {},
                                               std::string_view from = {});

// The folder of the embedded databases: $XDG_DATA_HOME/tawqi, else ~/.local/share/tawqi.
std::filesystem::path SqliteFolder();
// The same, unless the installation names a folder of its own (a shared one, such as
// /var/lib/tawqi, for the clerks of several Unix accounts at one desk): then that folder, which
// is never made here. Error(Connect) when the named folder is not an absolute path.
std::filesystem::path SqliteFolder(std::string_view configured);

// Brings the schema to the newest version (creating it on an empty database), in one
// transaction per version, on either engine. Returns the version the database is now at.
// `upTo` stops at an older version, for the tests of a migration.
int Migrate(Connection& c, int upTo = -1);
int SchemaVersion(Connection& c);  // 0 for an empty database
inline constexpr int kNewestSchemaVersion = 10;

// Exactly what Migrate runs on `engine` to bring a database at schema version `from` to `to`,
// as one script a DBA can read or run by hand: each version a transaction of its own that
// records the version in tawqi_schema. Migrate only adds its reads of the version. Error(Other)
// unless 0 <= from <= to <= kNewestSchemaVersion.
std::string SchemaScript(Engine engine, int from = 0, int to = kNewestSchemaVersion);

// The PostgreSQL group role whose members are the clerks' own login roles.
inline constexpr const char* kClerksRole = "tawqi_clerks";
// The group of the clerks who decide on a pending specimen (four eyes).
inline constexpr const char* kCheckersRole = "tawqi_checkers";

// What a desk says it is in the audit trail: "tawqi@" and its host's name, at most 63 bytes (a
// server's application_name). The server records it as claimed; it proves nothing.
std::string Workstation();

// PostgreSQL: makes `login` a clerk's own login role, a member of kClerksRole, with the given
// password (only its SCRAM verifier goes to the server) or, without one, the password it has;
// `canLogin` false keeps the role but lets it sign in no more. Refuses a role of that name that
// is not a clerk's. `sessions`, when given, is how many sessions the role may hold at once (-1
// no bound); without it the role keeps its bound. Nothing on other engines.
void SetClerkRole(Connection& c, const std::string& login, const std::string* password,
                  bool canLogin, std::optional<int> sessions = std::nullopt);
// PostgreSQL: makes the clerk's role `login` a member of kCheckersRole, or no longer one.
// Nothing on other engines (the flag Us_Checker of ORV_User holds the right there).
void SetCheckerRole(Connection& c, const std::string& login, bool checker);
// Why `login` cannot be a clerk's role on a server; empty when it can.
std::string ClerkRoleProblem(std::string_view login);
// A name as a PostgreSQL identifier in double quotes.
std::string QuoteIdentifier(std::string_view name);

// Small readers of result values, raising Error(Other) on a type that does not fit.
std::int64_t AsInt(const Value& v);
double AsDouble(const Value& v);
std::string AsText(const Value& v);  // integers and reals as their decimal text
bool IsNull(const Value& v);

// The position of a result column by name, ignoring ASCII case: PostgreSQL gives unquoted
// names in lower case, SQLite as written.
std::optional<std::size_t> FindColumn(const Result& r, std::string_view name);

}  // namespace tawqi::bank::sql
