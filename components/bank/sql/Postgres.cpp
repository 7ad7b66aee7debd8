// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL side of the door, over libpq. The connection's credentials are libpq's own
// business (PGUSER, PGPASSWORD, the service and password files); we pass only where to go.
#include <libpq-fe.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bank/sql/Detail.h"
#include "bank/sql/Sql.h"

namespace tawqi::bank::sql {

namespace {

// Type oids of the built-in types we read (fixed in PostgreSQL's catalogue).
constexpr Oid kBool = 16, kBytea = 17, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26;
constexpr Oid kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

ErrorKind KindOf(std::string_view state) {
    if (state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03")
        return ErrorKind::ConnectionLost;
    if (state.starts_with("23")) return ErrorKind::Constraint;
    if (state == "40001" || state == "40P01") return ErrorKind::Serialization;
    if (state == "25006") return ErrorKind::ReadOnly;
    if (state == "55P03") return ErrorKind::Busy;
    return ErrorKind::Other;
}

std::string Trimmed(const char* message) {
    std::string s = message ? message : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// The server that last answered as the primary for each list of servers, so that a dead
// first server is not waited for at every connection.
std::mutex gPrimaryMutex;
std::map<std::string, ServerAddress, std::less<>> gLastPrimary;

// TLS with the server's certificate checked against the host it was asked for, unless libpq's
// environment asks for another mode (PGSSLMODE; the desk and the admin tool put the
// installation's SslMode and SslRootCert there before they connect). Empty leaves it to libpq.
std::string DefaultSslMode() { return std::getenv("PGSSLMODE") ? std::string() : "verify-full"; }

}  // namespace

void UseInstallationTls(const std::string& sslMode, const std::string& rootCert) {
    if (!sslMode.empty()) ::setenv("PGSSLMODE", sslMode.c_str(), 1);
    if (!rootCert.empty()) ::setenv("PGSSLROOTCERT", rootCert.c_str(), 1);
}

namespace {

// Parameters in libpq's form: numbers as text of a typed parameter, bytes in binary.
class Params {
public:
    Params() = default;

    explicit Params(std::span<const Value> values) {
        for (const Value& v : values) {
            if (std::holds_alternative<std::nullptr_t>(v)) {
                Add(std::nullopt, 0);
            } else if (const auto* k = std::get_if<std::int64_t>(&v)) {
                Add(std::to_string(*k), kInt8);
            } else if (const auto* d = std::get_if<double>(&v)) {
                Add(DoubleText(*d), kFloat8);
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                if (s->find('\0') != std::string::npos)
                    throw Error(ErrorKind::Other, "text with a NUL character cannot be stored");
                // Untyped: the server takes the type from where the value goes.
                Add(*s, 0);
            } else {
                const std::string& bytes = std::get<Blob>(v).bytes;
                if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
                    throw Error(ErrorKind::Other, "bytes too large for one value");
                // Sent as they are, not copied: the values outlive the call.
                texts_.emplace_back();
                nulls_.push_back(false);
                outside_.push_back(&bytes);
                lengths_.push_back(static_cast<int>(bytes.size()));
                formats_.push_back(1);
                types_.push_back(kBytea);
            }
        }
        Point();
    }

    // The literals of outside text, each typed as the server types that literal: a string
    // untyped (as its "unknown"), an integer int4 or int8 by its value, anything else numeric.
    explicit Params(std::span<const detail::Literal> literals) {
        for (const detail::Literal& l : literals) {
            switch (l.type) {
                case detail::Literal::Type::Text:
                    Add(l.text, 0);
                    break;
                case detail::Literal::Type::Integer:
                    Add(l.text, l.integer == static_cast<std::int32_t>(l.integer) ? kInt4 : kInt8);
                    break;
                case detail::Literal::Type::Numeric:
                    Add(l.text, kNumeric);
                    break;
            }
        }
        Point();
    }

    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;

    int count() const { return static_cast<int>(pointers_.size()); }
    const Oid* types() const { return types_.data(); }
    const char* const* values() const { return pointers_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }
    // The types, to tell apart statements of one text prepared for different parameters.
    std::string Signature() const {
        std::string out;
        for (const Oid t : types_) out += std::to_string(t) + ',';
        return out;
    }

private:
    void Add(std::optional<std::string> text, Oid type) {
        nulls_.push_back(!text);
        texts_.push_back(text ? std::move(*text) : std::string());
        outside_.push_back(nullptr);
        lengths_.push_back(0);
        formats_.push_back(0);
        types_.push_back(type);
    }

    // Taken once every value is in, so that no pointer moves with a vector.
    void Point() {
        pointers_.resize(texts_.size());
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            if (outside_[i])
                pointers_[i] = outside_[i]->data();
            else
                pointers_[i] = nulls_[i] ? nullptr : texts_[i].c_str();
        }
    }

    static std::string DoubleText(double d) {
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
    }

    std::vector<std::string> texts_;
    std::vector<const std::string*> outside_;
    std::vector<bool> nulls_;
    std::vector<const char*> pointers_;
    std::vector<int> lengths_, formats_;
    std::vector<Oid> types_;
};

Value Decode(const PGresult* r, int row, int col) {
    if (PQgetisnull(r, row, col)) return nullptr;
    const char* text = PQgetvalue(r, row, col);
    const std::size_t len = static_cast<std::size_t>(PQgetlength(r, row, col));
    switch (PQftype(r, col)) {
        case kBool:
            return std::int64_t{text[0] == 't' ? 1 : 0};
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid: {
            std::int64_t n = 0;
            std::from_chars(text, text + len, n);
            return n;
        }
        case kFloat4:
        case kFloat8:
        case kNumeric: {
            double d = 0;
            std::from_chars(text, text + len, d);
            return d;
        }
        case kBytea: {
            std::size_t n = 0;
            unsigned char* bytes =
                PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &n);
            if (!bytes) throw Error(ErrorKind::Other, "out of memory reading bytes");
            Blob b{std::string(reinterpret_cast<const char*>(bytes), n)};
            PQfreemem(bytes);
            return b;
        }
        default:
            return std::string(text, len);
    }
}

std::vector<Value> DecodeRow(const PGresult* r, int i) {
    const int cols = PQnfields(r);
    std::vector<Value> row;
    row.reserve(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) row.push_back(Decode(r, i, c));
    return row;
}

std::vector<std::string> ColumnNames(const PGresult* r) {
    std::vector<std::string> names;
    const int cols = PQnfields(r);
    names.reserve(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) names.emplace_back(PQfname(r, c));
    return names;
}

// The bytes of text and bytes a row decodes to; bytes arrive as hex, "\x" and two digits each.
std::size_t Payload(const PGresult* r, int row) {
    std::size_t bytes = 0;
    for (int c = 0, n = PQnfields(r); c < n; ++c) {
        if (PQgetisnull(r, row, c)) continue;
        const auto length = static_cast<std::size_t>(PQgetlength(r, row, c));
        bytes += PQftype(r, c) == kBytea ? (length > 2 ? (length - 2) / 2 : 0) : length;
    }
    return bytes;
}

Result ToResult(const PGresult* r) {
    Result out;
    out.columns = ColumnNames(r);
    const int rows = PQntuples(r);
    out.rows.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) out.rows.push_back(DecodeRow(r, i));
    return out;
}

// Statements that the server plans, and so are worth keeping prepared; the others (settings,
// DDL, CREATE DATABASE) run as they come.
bool Plannable(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size() && std::strchr(" \t\r\n", sql[i])) ++i;
    std::size_t j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
    std::string word(sql.substr(i, j - i));
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return word == "SELECT" || word == "INSERT" || word == "UPDATE" || word == "DELETE" ||
           word == "WITH" || word == "VALUES" || word == "CALL";
}

// The server's SQLSTATE for a failed result; empty when the failure is libpq's own.
std::string_view SqlState(const PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

// The server has a prepared statement no more, nor, after a DISCARD, any other.
bool Missing(const PGresult* r) {
    return SqlState(r) == "26000";
}

// The server dropped or cannot reuse a statement it had prepared: after DDL changed the
// columns it returns ("cached plan must not change result type"), or after DISCARD.
bool Stale(const PGresult* r) {
    return SqlState(r) == "0A000" || Missing(r);
}

// The statements around a read of outside text; each prepared once in a connection's life.
enum class Fixed {
    Begin,
    Savepoint,
    SavepointReadOnly,
    Rollback,
    RollbackToSavepoint,
    ReleaseSavepoint,
    Unlock,
    Count
};
constexpr const char* kFixedText[] = {
    "BEGIN READ ONLY",
    "SAVEPOINT tawqi_read_only",
    "SET TRANSACTION READ ONLY",
    "ROLLBACK",
    "ROLLBACK TO SAVEPOINT tawqi_read_only",
    "RELEASE SAVEPOINT tawqi_read_only",
    // Session advisory locks the text took, which no rollback releases.
    "SELECT pg_catalog.pg_advisory_unlock_all() "
    "WHERE pg_catalog.has_function_privilege('pg_catalog.pg_advisory_unlock_all()', 'EXECUTE')",
};
constexpr std::size_t kFixedCount = static_cast<std::size_t>(Fixed::Count);
static_assert(std::size(kFixedText) == kFixedCount);

// Our own statements kept prepared: far more than the program has texts.
constexpr std::size_t kOwnStatements = 256;

// Statements sent to the server together, with one sync at the end, and read back in order:
// one round trip for all of them. After a failure the server skips the rest up to the sync.
// Everything is written before anything is read; only the last statements' small messages
// follow a query, so the server never waits on us while we wait on it.
class Pipeline {
public:
    struct Outcome {
        PgResult result;   // the last result of a statement that ran
        PgResult failure;  // its error
        bool skipped = false;
    };

    // `await`, when given, runs before each wait for a result (and may raise to stop waiting).
    explicit Pipeline(PGconn* conn, std::function<void()> await = {})
        : conn_(conn), await_(std::move(await)) {
        if (PQenterPipelineMode(conn_) != 1)
            throw Error(ErrorKind::Other, "the connection is busy with another statement");
    }
    ~Pipeline() {
        if (!read_) Read();
        PQexitPipelineMode(conn_);
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    std::size_t Prepare(const std::string& name, std::string_view text, const Params& p) {
        const std::string t(text);
        Check(PQsendPrepare(conn_, name.c_str(), t.c_str(), p.count(), p.types()));
        return Added(false);
    }
    std::size_t Run(const std::string& name, const Params& p, bool rows = false) {
        Check(PQsendQueryPrepared(conn_, name.c_str(), p.count(), p.values(), p.lengths(),
                                  p.formats(), 0));
        return Added(rows);
    }
    std::size_t RunText(std::string_view text, bool rows = false) {
        const std::string t(text);
        Check(PQsendQueryParams(conn_, t.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0));
        return Added(rows);
    }
    void Sync() {
        Check(PQpipelineSync(conn_));
        items_.push_back(kSync);
    }

    // Reads every result, so the connection is ready for the next call whatever happened;
    // the statement sent with `rows` is read one row at a time into `onRows`.
    void Read(const std::function<void(const PGresult*)>& onRows = {}) {
        read_ = true;
        for (const int item : items_) {
            if (PQstatus(conn_) != CONNECTION_OK) return;
            if (item == kSync) {
                while (PGresult* raw = Next()) {
                    const bool sync = PQresultStatus(raw) == PGRES_PIPELINE_SYNC;
                    PQclear(raw);
                    if (sync) break;
                }
                continue;
            }
            Outcome& o = outcomes_[static_cast<std::size_t>(item)];
            const bool rows = item == rowsAt_;
            // The mode applies to the statement whose results come next.
            if (rows && onRows) PQsetSingleRowMode(conn_);
            while (PGresult* raw = Next()) {
                PgResult r(raw);
                switch (PQresultStatus(raw)) {
                    case PGRES_PIPELINE_ABORTED:
                        o.skipped = true;
                        break;
                    case PGRES_SINGLE_TUPLE:
                    case PGRES_TUPLES_OK:
                        if (rows && onRows) {
                            onRows(raw);
                            break;
                        }
                        [[fallthrough]];
                    case PGRES_COMMAND_OK:
                        o.result = std::move(r);
                        break;
                    default:
                        if (!o.failure) o.failure = std::move(r);
                }
            }
        }
    }

    Outcome& operator[](std::size_t i) { return outcomes_[i]; }
    bool Ran(std::size_t i) const { return !outcomes_[i].skipped && !outcomes_[i].failure; }

private:
    static constexpr int kSync = -1;

    PGresult* Next() {
        if (await_) await_();
        return PQgetResult(conn_);
    }

    void Check(int sent) {
        if (sent != 1) throw Error(ErrorKind::ConnectionLost, Trimmed(PQerrorMessage(conn_)));
    }
    std::size_t Added(bool rows) {
        outcomes_.emplace_back();
        const int i = static_cast<int>(outcomes_.size() - 1);
        items_.push_back(i);
        if (rows) rowsAt_ = i;
        return static_cast<std::size_t>(i);
    }

    PGconn* conn_;
    std::function<void()> await_;
    std::vector<int> items_;  // statements by their outcome's index, and syncs
    std::vector<Outcome> outcomes_;
    int rowsAt_ = -1;
    bool read_ = false;
};

class PgConnection final : public Connection {
public:
    PgConnection(std::string_view hostAndPort, std::string_view database,
                 const PostgresLogin* login, std::string_view role)
        : database_(database), role_(login ? std::string() : std::string(role)),
          list_(hostAndPort) {
        servers_ = ParseServerList(hostAndPort);
        // Pinned in the start-up packet, so that no setting of the server, the database or a
        // role changes how our statements and the program's quoted texts are read, and a
        // reconnect gets them again without a round trip. Like SQLite's busy timeout: a writer
        // blocked by another gives up with Busy.
        options_ = "-c standard_conforming_strings=on -c lock_timeout=5000";
        if (login) {
            options_ += " -c statement_timeout=" + std::to_string(login->statementTimeoutMs) +
                        " -c idle_in_transaction_session_timeout=" +
                        std::to_string(login->idleInTransactionTimeoutMs);
            login_ = *login;
        }
        std::string failure;
        conn_ = Connect(failure);
        if (!conn_)
            throw Error(failure.empty() ? ErrorKind::Connect : ErrorKind::Authentication,
                        failure.empty() ? lastMessage_ : failure);
    }

    ~PgConnection() override {
        if (conn_) PQfinish(conn_);
        // Kept for connecting again, as libpq keeps it for a reset; gone with the connection.
        if (login_) explicit_bzero(login_->password.data(), login_->password.size());
    }

    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    Engine engine() const override { return Engine::Postgres; }

    Result Query(std::string_view sql, std::span<const Value> params) override {
        return Guarded([&] { return ToResult(Run(sql, params).get()); });
    }

    std::int64_t Execute(std::string_view sql, std::span<const Value> params) override {
        return Guarded([&] {
            const PgResult r = Run(sql, params);
            const char* tuples = PQcmdTuples(r.get());
            std::int64_t n = 0;
            if (tuples && *tuples) std::from_chars(tuples, tuples + std::strlen(tuples), n);
            return n;
        });
    }

    Result QueryReadOnly(std::string_view sql) override {
        // The session's setting as the server last reported it; the text cannot change it
        // before the server has read the text.
        const char* standard = PQparameterStatus(conn_, "standard_conforming_strings");
        detail::CheckSelectText(sql, Engine::Postgres,
                                standard && std::strcmp(standard, "on") == 0);
        EnsureConnected();
        const bool nested = inTx_;
        if (nested) detail::RefuseIfSpoiled(spoiled_);
        const std::optional<detail::LiftedText> lifted =
            detail::LiftLiterals(sql, Engine::Postgres);
        try {
            if (lifted) {
                if (std::optional<Result> out = ReadOnce(sql, &*lifted, nested)) return *out;
            }
            // Once more should the session have dropped its prepared statements.
            for (int i = 0; i < 2; ++i)
                if (std::optional<Result> out = ReadOnce(sql, nullptr, nested)) return *out;
            throw Error(ErrorKind::Other, "the server keeps dropping the prepared statements");
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::ReadOnly)
                throw Error(ErrorKind::Refused, std::string("query refused: ") + e.what());
            throw;
        }
    }

    void Begin() override {
        if (inTx_) throw Error(ErrorKind::Other, "a transaction is already open");
        EnsureConnected();
        spoiled_ = false;
        Simple(detail::BeginText(Engine::Postgres));
        inTx_ = true;
    }

    void Commit() override {
        if (!inTx_) throw Error(ErrorKind::Other, "no transaction is open");
        if (spoiled_ || PQtransactionStatus(conn_) == PQTRANS_INERROR) {
            const ErrorKind kind = spoiled_ ? spoiledKind_ : ErrorKind::Other;
            Rollback();
            throw Error(kind, "the transaction was rolled back: one of its statements had failed");
        }
        PgResult r(PQexec(conn_, "COMMIT"));
        const bool lost = PQstatus(conn_) == CONNECTION_BAD;
        // A failed COMMIT ends the transaction too; a lost connection leaves its fate unknown,
        // and the caller's Rollback closes our side.
        if (!lost) inTx_ = false;
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(std::move(r));
        // The server answers a COMMIT of a failed transaction with ROLLBACK.
        if (std::strcmp(PQcmdStatus(r.get()), "COMMIT") != 0)
            throw Error(ErrorKind::Other, "the transaction was rolled back by the server");
    }

    void Rollback() override {
        const bool was = inTx_;
        inTx_ = false;
        spoiled_ = false;
        if (copying_ && conn_ && PQstatus(conn_) == CONNECTION_OK) {
            // A load cut short: the server ends it with an error, and the transaction is ours
            // to roll back.
            PQputCopyEnd(conn_, "cancelled");
            while (PGresult* r = PQgetResult(conn_)) PQclear(r);
        }
        copying_ = false;
        if (was && conn_ && PQstatus(conn_) == CONNECTION_OK) PQclear(PQexec(conn_, "ROLLBACK"));
    }

    bool InTransaction() const override { return inTx_; }

    void ExecuteScript(std::string_view sql) override {
        Guarded([&] {
            // The simple protocol runs several statements; outside a transaction of ours they
            // form one implicit transaction.
            const std::string text(sql);
            PgResult r(PQexec(conn_, text.c_str()));
            const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
            if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(std::move(r));
            return 0;
        });
    }

    std::string PasswordVerifier(std::string_view role, std::string_view password) override {
        EnsureConnected();
        const std::string r(role), p(password);
        char* verifier = PQencryptPasswordConn(conn_, p.c_str(), r.c_str(), "scram-sha-256");
        if (!verifier) throw Error(ErrorKind::Other, Trimmed(PQerrorMessage(conn_)));
        std::string out(verifier);
        PQfreemem(verifier);
        return out;
    }

    void CopyBegin(std::string_view copyStatement) override {
        Guarded([&] {
            const std::string text(copyStatement);
            PgResult r(PQexec(conn_, text.c_str()));
            if (!r || PQresultStatus(r.get()) != PGRES_COPY_IN) Fail(std::move(r));
            copying_ = true;
            return 0;
        });
    }

    void CopyData(std::string_view rows) override {
        Guarded([&] {
            while (!rows.empty()) {
                // libpq takes an int's worth at a time.
                const std::size_t n = std::min<std::size_t>(rows.size(), 1 << 30);
                if (PQputCopyData(conn_, rows.data(), static_cast<int>(n)) != 1) Fail(nullptr);
                rows.remove_prefix(n);
            }
            return 0;
        });
    }

    std::int64_t CopyEnd() override {
        return Guarded([&] {
            copying_ = false;
            if (PQputCopyEnd(conn_, nullptr) != 1) Fail(nullptr);
            PgResult r(PQgetResult(conn_));
            // Whatever follows the copy's own result is read off, so the next call starts clean.
            while (PGresult* more = PQgetResult(conn_)) PQclear(more);
            if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(std::move(r));
            const char* tuples = PQcmdTuples(r.get());
            std::int64_t n = 0;
            if (tuples && *tuples) std::from_chars(tuples, tuples + std::strlen(tuples), n);
            return n;
        });
    }

    std::vector<std::string> TakeWarnings() override { return std::exchange(warnings_, {}); }

    std::string ServerInUse() const override {
        const char* h = conn_ && PQstatus(conn_) == CONNECTION_OK ? PQhost(conn_) : nullptr;
        const char* p = h ? PQport(conn_) : nullptr;
        if (!h || !*h) return {};
        const std::string host(h);
        std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
        if (p && *p) out += std::string(":") + p;
        return out;
    }

    std::string Describe() const override {
        const char* h = conn_ ? PQhost(conn_) : nullptr;
        const char* p = conn_ ? PQport(conn_) : nullptr;
        std::string where = h && *h ? h : (list_.empty() ? "the local server" : list_);
        if (p && *p) where += std::string(":") + p;
        return "PostgreSQL database " + database_ + " on " + where;
    }

    std::string LinkWeakness() const override {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return {};
        // A Unix socket never leaves the machine.
        const char* h = PQhost(conn_);
        if (h && (*h == '/' || *h == '@')) return {};
        std::string mode;
        PQconninfoOption* info = PQconninfo(conn_);
        for (const PQconninfoOption* o = info; o && o->keyword; ++o)
            if (std::strcmp(o->keyword, "sslmode") == 0 && o->val) mode = o->val;
        PQconninfoFree(info);
        if (!PQsslInUse(conn_)) return "not encrypted (sslmode=" + mode + ")";
        if (mode != "verify-full")
            return "encrypted, but the server is not verified against its name and the bank's "
                   "root certificate (sslmode=" +
                   mode + ")";
        return {};
    }

private:
    // A connection that broke between calls is opened again, but never under a transaction:
    // that transaction is gone, and its caller must hear so until it rolls back.
    void EnsureConnected() {
        if (PQstatus(conn_) == CONNECTION_OK && !broken_) return;
        if (inTx_) throw Error(ErrorKind::ConnectionLost, "the connection to the server broke");
        // A new session, on whichever server of the list now accepts writes: nothing prepared
        // on the old one exists there.
        ForgetPrepared();
        if (conn_) PQfinish(conn_);
        std::string refused;
        conn_ = Connect(refused);
        if (!conn_)
            throw Error(ErrorKind::ConnectionLost, refused.empty() ? lastMessage_ : refused);
        broken_ = false;
    }

    // A session on the first server of the list that accepts writes, the one that did last
    // tried first. Null on failure: `refused` says why when a server turned the login down,
    // lastMessage_ otherwise.
    PGconn* Connect(std::string& refused) {
        std::vector<ServerAddress> order = servers_;
        {
            const std::lock_guard lock(gPrimaryMutex);
            if (const auto it = gLastPrimary.find(list_); it != gLastPrimary.end()) {
                const auto at = std::find(order.begin(), order.end(), it->second);
                if (at != order.end()) std::rotate(order.begin(), at, order.end());
            }
        }
        std::string hosts, ports;
        bool anyPort = false;
        for (const ServerAddress& a : order) anyPort = anyPort || !a.port.empty();
        const char* envPort = std::getenv("PGPORT");
        for (std::size_t i = 0; i < order.size(); ++i) {
            if (i > 0) {
                hosts += ',';
                ports += ',';
            }
            hosts += order[i].host;
            // In a list every server has its port, a missing one libpq's default.
            ports += order[i].port.empty() && anyPort && order.size() > 1
                         ? std::string(envPort && *envPort ? envPort : "5432")
                         : order[i].port;
        }
        if (!anyPort) ports.clear();
        std::vector<const char*> keys, values;
        const auto add = [&](const char* k, const std::string& v) {
            if (!v.empty()) {
                keys.push_back(k);
                values.push_back(v.c_str());
            }
        };
        // A server that stops answering without a reset holds the desk for seconds, not for
        // the system's minutes: keepalives while idle, a user timeout while data waits.
        const std::string timeout = "5", app = Workstation(), encoding = "UTF8",
                          primary = "primary", on = "1", idle = "10", interval = "3", count = "3";
        add("host", hosts);
        add("port", ports);
        add("dbname", database_);
        add("user", role_);
        add("connect_timeout", timeout);
        add("target_session_attrs", primary);
        add("keepalives", on);
        add("keepalives_idle", idle);
        add("keepalives_interval", interval);
        add("keepalives_count", count);
        add("application_name", app);
        add("client_encoding", encoding);
        add("options", options_);
        const std::string sslMode = DefaultSslMode();  // kept: libpq reads it at the connect
        add("sslmode", sslMode);
        if (login_) {
            // Given explicitly, so that no password file or PGPASSWORD stands in for the
            // clerk's own.
            keys.push_back("user");
            values.push_back(login_->user.c_str());
            keys.push_back("password");
            values.push_back(login_->password.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // expand_dbname 0: a database name is a name, never a connection string.
        PGconn* c = PQconnectdbParams(keys.data(), values.data(), 0);
        if (!c) {
            lastMessage_ = "out of memory connecting to PostgreSQL";
            return nullptr;
        }
        if (PQstatus(c) != CONNECTION_OK) {
            lastMessage_ = Trimmed(PQerrorMessage(c));
            PQfinish(c);
            // A server that answers a ping turned the login down; one that does not was
            // never reached.
            if (login_ && PQpingParams(keys.data(), values.data(), 0) == PQPING_OK)
                refused = lastMessage_;
            return nullptr;
        }
        if (login_ && login_->requirePassword && !PQconnectionUsedPassword(c)) {
            PQfinish(c);
            refused =
                "the server let the clerk in without checking the password; its "
                "pg_hba.conf must ask clerks for it (scram-sha-256, ldap)";
            return nullptr;
        }
        // Set on the socket once connected (connect_timeout bounds the way there).
        const unsigned int userTimeoutMs = 15000;
        setsockopt(PQsocket(c), IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs,
                   sizeof userTimeoutMs);
        PQsetNoticeReceiver(c, &PgConnection::Receive, this);
        if (servers_.size() > 1) {
            const char* h = PQhost(c);
            const char* p = PQport(c);
            for (const ServerAddress& a : servers_) {
                if (h && a.host == h && (a.port.empty() || (p && a.port == p))) {
                    const std::lock_guard lock(gPrimaryMutex);
                    gLastPrimary.insert_or_assign(list_, a);
                    break;
                }
            }
        }
        return c;
    }

    // The server's notices: its warnings and our own functions' notices (class TQ) are kept
    // for the caller, the rest are chatter.
    static void Receive(void* self, const PGresult* r) {
        const char* severity = PQresultErrorField(r, PG_DIAG_SEVERITY_NONLOCALIZED);
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        const bool ours = state && std::strncmp(state, "TQ", 2) == 0;
        if (!ours && (!severity || std::strcmp(severity, "WARNING") != 0)) return;
        const char* message = PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY);
        auto& warnings = static_cast<PgConnection*>(self)->warnings_;
        // Bounded: a session that warns at every row keeps only the first few.
        if (warnings.size() < 16)
            warnings.push_back(std::string(state ? state : "") + ": " + (message ? message : ""));
    }

    template <typename F>
    auto Guarded(F&& f) -> decltype(f()) {
        EnsureConnected();
        try {
            return f();
        } catch (const Error& e) {
            if (inTx_ && !spoiled_) {
                spoiled_ = true;
                spoiledKind_ = e.kind();
            }
            throw;
        }
    }

    // Our own statements: the planned ones kept prepared per text and parameter types, and
    // prepared in the same round trip as their first run.
    PgResult Run(std::string_view sql, std::span<const Value> values) {
        const Params params(values);
        const bool bounded = replyTimeout().count() > 0;
        if (bounded) replyDeadline_ = std::chrono::steady_clock::now() + replyTimeout();
        if (!Plannable(sql)) {
            const std::string text(sql);
            PgResult r;
            if (!bounded) {
                r.reset(PQexecParams(conn_, text.c_str(), params.count(), params.types(),
                                     params.values(), params.lengths(), params.formats(), 0));
            } else {
                if (PQsendQueryParams(conn_, text.c_str(), params.count(), params.types(),
                                      params.values(), params.lengths(), params.formats(), 0) != 1)
                    Fail(nullptr);
                r = Collect();
            }
            Check(r);
            return r;
        }
        const std::string key = std::string(sql) + '\0' + params.Signature();
        for (bool again = true;; again = false) {
            PgResult r;
            const std::string* name = own_.Find(key);
            if (name && drops_.empty() && !bounded) {
                r.reset(PQexecPrepared(conn_, name->c_str(), params.count(), params.values(),
                                       params.lengths(), params.formats(), 0));
            } else if (name && drops_.empty()) {
                if (PQsendQueryPrepared(conn_, name->c_str(), params.count(), params.values(),
                                        params.lengths(), params.formats(), 0) != 1)
                    Fail(nullptr);
                r = Collect();
            } else {
                const std::string fresh = name ? std::string() : NewName();
                Pipeline p(conn_, bounded ? std::function<void()>([this] { AwaitReply(); })
                                          : std::function<void()>());
                SendDrops(p);
                const std::size_t prepare = name ? 0 : p.Prepare(fresh, sql, params);
                const std::size_t run = p.Run(name ? *name : fresh, params);
                p.Sync();
                p.Read();
                if (!name && p.Ran(prepare)) Keep(own_, key, fresh);
                r = std::move(p[run].failure                ? p[run].failure
                              : !name && p[prepare].failure ? p[prepare].failure
                                                            : p[run].result);
            }
            if (r && Stale(r.get()) && own_.Find(key)) {
                Forget(own_, key, r.get());
                // Inside a transaction the failure has spoiled it; outside, prepare again.
                if (again && !inTx_) continue;
            }
            Check(r);
            return r;
        }
    }

    // The results of the statement just sent, as PQexec gives them: its failure, else the last.
    PgResult Collect() {
        PgResult out;
        for (;;) {
            AwaitReply();
            PGresult* raw = PQgetResult(conn_);
            if (!raw) break;
            const ExecStatusType st = PQresultStatus(raw);
            const bool failed = st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK;
            const bool keptFailure = out && PQresultStatus(out.get()) != PGRES_COMMAND_OK &&
                                     PQresultStatus(out.get()) != PGRES_TUPLES_OK;
            if (!keptFailure || failed)
                out.reset(raw);
            else
                PQclear(raw);
        }
        return out;
    }

    // Waits for the reply until the deadline. Past it the link is shut (the server's work goes
    // on; it is never cancelled), so that nothing after waits on it either.
    void AwaitReply() {
        for (;;) {
            if (PQconsumeInput(conn_) == 0 || !PQisBusy(conn_)) return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                replyDeadline_ - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                shutdown(PQsocket(conn_), SHUT_RDWR);
                broken_ = true;
                throw Error(ErrorKind::ConnectionLost,
                            "no reply from the server within " +
                                std::to_string(replyTimeout().count() / 1000.0).substr(0, 4) +
                                " s");
            }
            pollfd fd{PQsocket(conn_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
        }
    }

    void Check(PgResult& r) {
        const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        // A statement of ours refused as read-only: the server is a standby now (a primary
        // that came back as one). The next call looks for the primary.
        if (r && SqlState(r.get()) == "25006") {
            const char* standby = PQparameterStatus(conn_, "in_hot_standby");
            if (standby && std::strcmp(standby, "on") == 0) broken_ = true;
        }
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(std::move(r));
    }

    void Simple(const char* sql) {
        PgResult r(PQexec(conn_, sql));
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(std::move(r));
    }

    std::string NewName() { return "tawqi_" + std::to_string(++named_); }

    void ForgetPrepared() {
        own_.Clear();
        outside_.Clear();
        drops_.clear();
        fixedPrepared_.fill(false);
    }

    // A statement prepared under `name` kept for `key`; the one it pushed out is dropped on
    // the server with the next pipeline.
    void Keep(detail::Lru<std::string>& cache, const std::string& key, const std::string& name) {
        if (auto out = cache.Insert(key, name)) drops_.push_back(std::move(*out));
    }
    void Forget(detail::Lru<std::string>& cache, const std::string& key, const PGresult* why) {
        if (Missing(why)) return ForgetPrepared();
        if (auto name = cache.Erase(key)) drops_.push_back(std::move(*name));
    }

    // Statements pushed out of a cache, dropped at the head of a pipeline in a sync of their
    // own, so that nothing else depends on them. Never inside a transaction, where a
    // failure would spoil it.
    void SendDrops(Pipeline& p) {
        if (drops_.empty() || inTx_) return;
        for (const std::string& name : drops_) p.RunText("DEALLOCATE " + name);
        drops_.clear();
        p.Sync();
    }

    std::size_t SendFixed(Pipeline& p, Fixed which) {
        const auto i = static_cast<std::size_t>(which);
        const std::string name = "tawqi_fixed_" + std::to_string(i);
        if (!fixedPrepared_[i]) fixedPrepare_[i] = p.Prepare(name, kFixedText[i], Params());
        return p.Run(name, Params());
    }

    // Outside text in one round trip: the read-only transaction (or savepoint), the query,
    // the rollback and the release of advisory locks, with the query's shape prepared there
    // on its first use. The query is read one row at a time, so that a result past the bounds
    // is stopped on the server instead of arriving whole. With `lifted`, nullopt when the
    // shape does not prepare or its literals do not fit where they go: then the text itself
    // is to be run, and its own error told.
    std::optional<Result> ReadOnce(std::string_view sql, const detail::LiftedText* lifted,
                                   bool nested) {
        const Params params = lifted ? Params(std::span(lifted->literals)) : Params();
        std::string key, fresh;
        const std::string* name = nullptr;
        if (lifted) {
            key = lifted->shape + '\0' + params.Signature();
            name = outside_.Find(key);
            if (!name) fresh = NewName();
        }
        fixedPrepare_.fill(kNone);
        detail::ReadBound bound(readLimits());
        Result out;
        bool over = false;
        std::size_t begin = 0, prepare = kNone, query = 0;
        std::vector<std::size_t> end;
        std::optional<Pipeline> p(std::in_place, conn_);
        SendDrops(*p);
        // Inside a transaction of ours the savepoint is parsed afresh: its failure would spoil
        // the transaction, and it cannot fail for a statement that is gone.
        begin = nested ? p->RunText(kFixedText[static_cast<std::size_t>(Fixed::Savepoint)])
                       : SendFixed(*p, Fixed::Begin);
        const std::size_t readOnly = nested ? SendFixed(*p, Fixed::SavepointReadOnly) : kNone;
        if (lifted) {
            if (!name) prepare = p->Prepare(fresh, lifted->shape, params);
            query = p->Run(name ? *name : fresh, params, true);
        } else {
            // The extended protocol takes one statement only.
            query = p->RunText(sql, true);
        }
        if (nested) {
            end.push_back(SendFixed(*p, Fixed::RollbackToSavepoint));
            end.push_back(SendFixed(*p, Fixed::ReleaseSavepoint));
        } else {
            end.push_back(SendFixed(*p, Fixed::Rollback));
        }
        end.push_back(SendFixed(*p, Fixed::Unlock));
        p->Sync();
        p->Read([&](const PGresult* r) {
            if (over) return;
            // The last result has the columns and no rows (all of them, should the server
            // not have taken single-row mode).
            if (out.columns.empty()) out.columns = ColumnNames(r);
            for (int i = 0, n = PQntuples(r); i < n && !over; ++i) {
                // Measured before it is decoded, so an oversized row is not copied again.
                if (bound.Add(static_cast<std::size_t>(PQnfields(r)), Payload(r, i))) {
                    out.rows.push_back(DecodeRow(r, i));
                } else {
                    over = true;
                    out = {};
                    Cancel();
                }
            }
        });
        for (std::size_t i = 0; i < kFixedCount; ++i)
            if (fixedPrepare_[i] != kNone && p->Ran(fixedPrepare_[i])) fixedPrepared_[i] = true;
        if (prepare != kNone && p->Ran(prepare)) Keep(outside_, key, fresh);
        const bool ended =
            std::all_of(end.begin(), end.end(), [&](std::size_t i) { return p->Ran(i); });
        PgResult failure = std::move((*p)[begin].failure);
        if (!failure && readOnly != kNone) failure = std::move((*p)[readOnly].failure);
        const bool prepareFailed = !failure && prepare != kNone && (*p)[prepare].failure;
        if (prepareFailed) failure = std::move((*p)[prepare].failure);
        if (!failure) failure = std::move((*p)[query].failure);
        const bool queryRan = !(*p)[query].skipped;
        p.reset();
        // A failure left the transaction open for the statements it made the server skip.
        if (!ended) EndReadOnly(nested);
        if (over) bound.Refuse();
        if (failure && Missing(failure.get())) {
            ForgetPrepared();
            return std::nullopt;
        }
        if (failure) {
            const std::string_view state = SqlState(failure.get());
            if (lifted && PQstatus(conn_) == CONNECTION_OK && !state.empty() &&
                (prepareFailed || Stale(failure.get()) || state == "22P02" ||
                 state.starts_with("42"))) {
                if (name) Forget(outside_, key, failure.get());
                return std::nullopt;
            }
            // 57014: stopped by the session's statement_timeout (or by an administrator).
            if (state == "57014" && PQstatus(conn_) == CONNECTION_OK)
                throw Error(ErrorKind::TimedOut,
                            Trimmed(PQresultErrorField(failure.get(), PG_DIAG_MESSAGE_PRIMARY)));
            Fail(std::move(failure));
        }
        if (PQstatus(conn_) != CONNECTION_OK) Fail(nullptr);
        if (!queryRan) throw Error(ErrorKind::Other, "the server skipped the query");
        return out;
    }

    // Asks the server to stop the running statement; its results are still read to the end.
    void Cancel() {
        PGcancel* cancel = PQgetCancel(conn_);
        if (!cancel) return;
        char message[256];
        PQcancel(cancel, message, sizeof message);
        PQfreeCancel(cancel);
    }

    // Ends the reading part after a failure made the server skip its end, and gives up the
    // session advisory locks the text may have taken, which no rollback releases.
    void EndReadOnly(bool nested) {
        if (PQstatus(conn_) != CONNECTION_OK) return;
        const auto text = [](Fixed f) {
            return std::string(kFixedText[static_cast<std::size_t>(f)]) + "; ";
        };
        const std::string end =
            (nested ? text(Fixed::RollbackToSavepoint) + text(Fixed::ReleaseSavepoint)
                    : text(Fixed::Rollback)) +
            kFixedText[static_cast<std::size_t>(Fixed::Unlock)];
        PQclear(PQexec(conn_, end.c_str()));
    }

    [[noreturn]] void Fail(PgResult r) {
        const std::string_view state = SqlState(r.get());
        // The primary message only: the detail line may quote the values of a row.
        const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string msg = primary ? primary : Trimmed(PQerrorMessage(conn_));
        if (msg.empty() && r) msg = PQresStatus(PQresultStatus(r.get()));
        // Without a SQLSTATE the failure is libpq's own: the link to the server, whatever the
        // connection's status says (a failed write can leave it "OK" until the next call).
        ErrorKind kind = state.empty() ? ErrorKind::ConnectionLost : KindOf(state);
        if (PQstatus(conn_) == CONNECTION_BAD) kind = ErrorKind::ConnectionLost;
        if (kind == ErrorKind::ConnectionLost) broken_ = true;
        throw Error(kind, msg, std::string(state));
    }

    std::string database_;
    std::string role_;  // the user named for a connection without a clerk's login
    std::string list_;  // the servers as given, the key of the one that answered last
    std::vector<ServerAddress> servers_;
    std::string options_;
    std::optional<PostgresLogin> login_;
    std::string lastMessage_;
    std::vector<std::string> warnings_;
    std::chrono::steady_clock::time_point replyDeadline_;
    PGconn* conn_ = nullptr;
    bool inTx_ = false;
    bool broken_ = false;  // a call lost the link; the next one connects again first
    bool spoiled_ = false;
    bool copying_ = false;
    ErrorKind spoiledKind_ = ErrorKind::Other;
    // Prepared statements of this session: ours by text and parameter types, outside text's
    // by shape and its literals' types, and the names pushed out, to be dropped.
    detail::Lru<std::string> own_{kOwnStatements};
    detail::Lru<std::string> outside_{detail::kOutsideStatements};
    std::vector<std::string> drops_;
    std::uint64_t named_ = 0;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::array<bool, kFixedCount> fixedPrepared_{};
    std::array<std::size_t, kFixedCount> fixedPrepare_{};  // this pipeline's, by statement
};

}  // namespace

std::vector<ServerAddress> ParseServerList(std::string_view text) {
    std::vector<ServerAddress> out;
    const auto bad = [&](std::string_view why) -> Error {
        return Error(ErrorKind::Connect,
                     "the server list \"" + std::string(text) + "\" " + std::string(why));
    };
    const auto trim = [](std::string_view v) {
        while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
        return v;
    };
    // One server: the text as it always was, an empty host libpq's default.
    if (text.find(',') == std::string_view::npos) {
        ServerAddress a;
        std::string_view h = trim(text);
        const std::size_t close = h.starts_with('[') ? h.find(']') : std::string_view::npos;
        if (close != std::string_view::npos) {  // [::1]:5432
            a.host = h.substr(1, close - 1);
            if (close + 1 < h.size() && h[close + 1] == ':') a.port = h.substr(close + 2);
        } else if (const std::size_t colon = h.rfind(':');
                   colon != std::string_view::npos && h.find(':') == colon) {
            // One colon only: more means a bare IPv6 address without a port.
            a.host = h.substr(0, colon);
            a.port = h.substr(colon + 1);
        } else {
            a.host = h;
        }
        out.push_back(std::move(a));
    } else {
        for (std::size_t start = 0;;) {
            const std::size_t comma = text.find(',', start);
            const std::string_view item = trim(text.substr(start, comma - start));
            ServerAddress a;
            if (item.starts_with('[')) {
                const std::size_t close = item.find(']');
                if (close == std::string_view::npos || close == 1)
                    throw bad("has an IPv6 address without its closing bracket");
                a.host = item.substr(1, close - 1);
                const std::string_view rest = item.substr(close + 1);
                if (!rest.empty() && rest.front() != ':') throw bad("has text after a bracket");
                if (!rest.empty()) a.port = rest.substr(1);
            } else {
                const std::size_t colon = item.find(':');
                if (colon != std::string_view::npos && item.find(':', colon + 1) != item.npos)
                    throw bad("has an IPv6 address outside brackets");
                a.host = item.substr(0, colon);
                if (colon != std::string_view::npos) a.port = item.substr(colon + 1);
            }
            if (a.host.empty()) throw bad("has an empty entry");
            out.push_back(std::move(a));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    for (const ServerAddress& a : out) {
        if (out.size() > 1) {
            const bool number = !a.port.empty() && a.port.size() <= 5 &&
                                std::all_of(a.port.begin(), a.port.end(),
                                            [](char c) { return c >= '0' && c <= '9'; });
            if (!a.port.empty() && !number) throw bad("has a port that is not a number");
        }
        // Commas and such would mean something else to libpq.
        if (out.size() > 1 && a.host.find_first_of(" \t\\=\'\"") != std::string::npos)
            throw bad("has a bad host name");
    }
    return out;
}

std::unique_ptr<Connection> OpenPostgres(std::string_view hostAndPort, std::string_view database,
                                         const PostgresLogin* login, std::string_view role) {
    return std::make_unique<PgConnection>(hostAndPort, database, login, role);
}

}  // namespace tawqi::bank::sql
