// SPDX-License-Identifier: Apache-2.0
// The PostgreSQL side of the door, over libpq. The connection's credentials are libpq's own
// business (PGUSER, PGPASSWORD, the service and password files); we pass only where to go.
#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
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

void SplitHostAndPort(std::string_view hostAndPort, std::string& host, std::string& port) {
    host.clear();
    port.clear();
    std::string_view h = hostAndPort;
    if (h.starts_with('[')) {  // [::1]:5432
        const std::size_t close = h.find(']');
        if (close != std::string_view::npos) {
            host = h.substr(1, close - 1);
            if (close + 1 < h.size() && h[close + 1] == ':') port = h.substr(close + 2);
            return;
        }
    }
    const std::size_t colon = h.rfind(':');
    // One colon only: more means a bare IPv6 address without a port.
    if (colon != std::string_view::npos && h.find(':') == colon) {
        host = h.substr(0, colon);
        port = h.substr(colon + 1);
    } else {
        host = h;
    }
}

void Silence(void*, const char*) {}

// Parameters in libpq's form: numbers as text of a typed parameter, bytes in binary.
class Params {
public:
    explicit Params(std::span<const Value> values) {
        const std::size_t n = values.size();
        texts_.resize(n);
        pointers_.resize(n);
        lengths_.resize(n);
        formats_.resize(n);
        types_.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Value& v = values[i];
            if (std::holds_alternative<std::nullptr_t>(v)) {
                pointers_[i] = nullptr;
            } else if (const auto* k = std::get_if<std::int64_t>(&v)) {
                texts_[i] = std::to_string(*k);
                types_[i] = kInt8;
            } else if (const auto* d = std::get_if<double>(&v)) {
                texts_[i] = DoubleText(*d);
                types_[i] = kFloat8;
            } else if (const auto* s = std::get_if<std::string>(&v)) {
                if (s->find('\0') != std::string::npos)
                    throw Error(ErrorKind::Other, "text with a NUL character cannot be stored");
                pointers_[i] = s->c_str();
                // Untyped: the server takes the type from where the value goes.
                types_[i] = 0;
                continue;
            } else {
                const std::string& bytes = std::get<Blob>(v).bytes;
                if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
                    throw Error(ErrorKind::Other, "bytes too large for one value");
                pointers_[i] = bytes.data();
                lengths_[i] = static_cast<int>(bytes.size());
                formats_[i] = 1;
                types_[i] = kBytea;
                continue;
            }
            if (!std::holds_alternative<std::nullptr_t>(v)) pointers_[i] = texts_[i].c_str();
        }
    }
    int count() const { return static_cast<int>(pointers_.size()); }
    const Oid* types() const { return types_.data(); }
    const char* const* values() const { return pointers_.data(); }
    const int* lengths() const { return lengths_.data(); }
    const int* formats() const { return formats_.data(); }

private:
    static std::string DoubleText(double d) {
        if (std::isnan(d)) return "NaN";
        if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
        char buf[64];
        const auto r = std::to_chars(buf, buf + sizeof buf, d);
        return std::string(buf, r.ptr);
    }

    std::vector<std::string> texts_;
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

class PgConnection final : public Connection {
public:
    PgConnection(std::string_view hostAndPort, std::string_view database,
                 const PostgresLogin* login)
        : database_(database) {
        SplitHostAndPort(hostAndPort, host_, port_);
        std::vector<const char*> keys, values;
        const auto add = [&](const char* k, const std::string& v) {
            if (!v.empty()) {
                keys.push_back(k);
                values.push_back(v.c_str());
            }
        };
        const std::string timeout = "5", app = "tawqi", encoding = "UTF8";
        // Pinned in the start-up packet, so that no setting of the server, the database or a
        // role changes how our statements and the program's quoted texts are read, and a
        // reconnect gets them again without a round trip. Like SQLite's busy timeout: a writer
        // blocked by another gives up with Busy.
        std::string options = "-c standard_conforming_strings=on -c lock_timeout=5000";
        if (login) {
            options += " -c statement_timeout=" + std::to_string(login->statementTimeoutMs) +
                       " -c idle_in_transaction_session_timeout=" +
                       std::to_string(login->idleInTransactionTimeoutMs);
        }
        add("host", host_);
        add("port", port_);
        add("dbname", database_);
        add("connect_timeout", timeout);
        add("application_name", app);
        add("client_encoding", encoding);
        add("options", options);
        if (login) {
            // Given explicitly, so that no password file or PGPASSWORD stands in for the
            // clerk's own.
            keys.push_back("user");
            values.push_back(login->user.c_str());
            keys.push_back("password");
            values.push_back(login->password.c_str());
        }
        keys.push_back(nullptr);
        values.push_back(nullptr);
        // expand_dbname 0: a database name is a name, never a connection string.
        conn_ = PQconnectdbParams(keys.data(), values.data(), 0);
        if (!conn_) throw Error(ErrorKind::Connect, "out of memory connecting to PostgreSQL");
        if (PQstatus(conn_) != CONNECTION_OK) {
            const std::string msg = Trimmed(PQerrorMessage(conn_));
            PQfinish(conn_);
            conn_ = nullptr;
            // A server that answers a ping turned the login down; one that does not was
            // never reached.
            if (login && PQpingParams(keys.data(), values.data(), 0) == PQPING_OK)
                throw Error(ErrorKind::Authentication, msg);
            throw Error(ErrorKind::Connect, msg);
        }
        if (login && login->requirePassword && !PQconnectionUsedPassword(conn_)) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw Error(ErrorKind::Authentication,
                        "the server let the clerk in without checking the password; its "
                        "pg_hba.conf must ask clerks for it (scram-sha-256, ldap)");
        }
        PQsetNoticeProcessor(conn_, Silence, nullptr);
    }

    ~PgConnection() override {
        if (conn_) PQfinish(conn_);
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
        // Inside a transaction of ours a savepoint makes the reading part undoable, and
        // leaves the transaction as it was whatever the query does.
        const bool nested = inTx_;
        if (nested) {
            detail::RefuseIfSpoiled(spoiled_);
            Simple("SAVEPOINT tawqi_read_only");
            Simple("SET TRANSACTION READ ONLY");
        } else {
            Simple("BEGIN READ ONLY");
        }
        try {
            Result out = ReadBounded(sql);
            EndReadOnly(nested);
            return out;
        } catch (const Error& e) {
            EndReadOnly(nested);
            if (e.kind() == ErrorKind::ReadOnly)
                throw Error(ErrorKind::Refused, std::string("query refused: ") + e.what());
            throw;
        }
    }

    void Begin() override {
        if (inTx_) throw Error(ErrorKind::Other, "a transaction is already open");
        EnsureConnected();
        spoiled_ = false;
        Simple("BEGIN ISOLATION LEVEL READ COMMITTED");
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

    std::string Describe() const override {
        const char* h = conn_ ? PQhost(conn_) : nullptr;
        const char* p = conn_ ? PQport(conn_) : nullptr;
        std::string where = h && *h ? h : (host_.empty() ? "the local server" : host_);
        if (p && *p) where += std::string(":") + p;
        return "PostgreSQL database " + database_ + " on " + where;
    }

private:
    // A connection that broke between calls is opened again, but never under a transaction:
    // that transaction is gone, and its caller must hear so until it rolls back.
    void EnsureConnected() {
        if (PQstatus(conn_) == CONNECTION_OK && !broken_) return;
        if (inTx_) throw Error(ErrorKind::ConnectionLost, "the connection to the server broke");
        PQreset(conn_);
        if (PQstatus(conn_) != CONNECTION_OK)
            throw Error(ErrorKind::ConnectionLost, Trimmed(PQerrorMessage(conn_)));
        broken_ = false;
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

    PgResult Run(std::string_view sql, std::span<const Value> values) {
        const Params params(values);
        const std::string text(sql);
        PgResult r(PQexecParams(conn_, text.c_str(), params.count(), params.types(),
                                params.values(), params.lengths(), params.formats(), 0));
        const ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) Fail(std::move(r));
        return r;
    }

    void Simple(const char* sql) {
        PgResult r(PQexec(conn_, sql));
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(std::move(r));
    }

    // Outside text, one row at a time, so that a result past the bounds is stopped on the
    // server instead of arriving whole. The extended protocol takes one statement only.
    Result ReadBounded(std::string_view sql) {
        const std::string text(sql);
        if (!PQsendQueryParams(conn_, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            Fail(nullptr);
        PQsetSingleRowMode(conn_);
        detail::ReadBound bound(readLimits());
        Result out;
        bool over = false;
        PgResult failure;
        // Every result is read, past an error or a cancel too, so the connection is ready for
        // the next statement.
        while (PGresult* raw = PQgetResult(conn_)) {
            PgResult r(raw);
            const ExecStatusType status = PQresultStatus(r.get());
            if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
                if (!failure) failure = std::move(r);
                continue;
            }
            if (over) continue;
            // The last result has the columns and no rows (all of them, should the server
            // not have taken single-row mode).
            if (out.columns.empty()) out.columns = ColumnNames(r.get());
            for (int i = 0, n = PQntuples(r.get()); i < n && !over; ++i) {
                // Measured before it is decoded, so an oversized row is not copied again.
                if (bound.Add(static_cast<std::size_t>(PQnfields(r.get())), Payload(r.get(), i))) {
                    out.rows.push_back(DecodeRow(r.get(), i));
                } else {
                    over = true;
                    out = {};
                    Cancel();
                }
            }
        }
        if (over) bound.Refuse();
        if (failure) {
            const char* state = PQresultErrorField(failure.get(), PG_DIAG_SQLSTATE);
            // 57014: stopped by the session's statement_timeout (or by an administrator).
            if (state && std::strcmp(state, "57014") == 0 && PQstatus(conn_) == CONNECTION_OK)
                throw Error(ErrorKind::TimedOut,
                            Trimmed(PQresultErrorField(failure.get(), PG_DIAG_MESSAGE_PRIMARY)));
            Fail(std::move(failure));
        }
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

    // Ends the reading part in one round trip, and gives up the session advisory locks the
    // text may have taken, which no rollback releases.
    void EndReadOnly(bool nested) {
        if (PQstatus(conn_) != CONNECTION_OK) return;
        static constexpr char kUnlock[] =
            "SELECT pg_catalog.pg_advisory_unlock_all() "
            "WHERE pg_catalog.has_function_privilege('pg_catalog.pg_advisory_unlock_all()', "
            "'EXECUTE')";
        const std::string end = std::string(nested ? "ROLLBACK TO SAVEPOINT tawqi_read_only; "
                                                     "RELEASE SAVEPOINT tawqi_read_only; "
                                                   : "ROLLBACK; ") +
                                kUnlock;
        PQclear(PQexec(conn_, end.c_str()));
    }

    [[noreturn]] void Fail(PgResult r) {
        const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
        // The primary message only: the detail line may quote the values of a row.
        const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
        std::string msg = primary ? primary : Trimmed(PQerrorMessage(conn_));
        if (msg.empty() && r) msg = PQresStatus(PQresultStatus(r.get()));
        // Without a SQLSTATE the failure is libpq's own: the link to the server, whatever the
        // connection's status says (a failed write can leave it "OK" until the next call).
        ErrorKind kind = state ? KindOf(state) : ErrorKind::ConnectionLost;
        if (PQstatus(conn_) == CONNECTION_BAD) kind = ErrorKind::ConnectionLost;
        if (kind == ErrorKind::ConnectionLost) broken_ = true;
        throw Error(kind, msg, state ? state : "");
    }

    std::string host_, port_, database_;
    PGconn* conn_ = nullptr;
    bool inTx_ = false;
    bool broken_ = false;  // a call lost the link; the next one connects again first
    bool spoiled_ = false;
    bool copying_ = false;
    ErrorKind spoiledKind_ = ErrorKind::Other;
};

}  // namespace

std::unique_ptr<Connection> OpenPostgres(std::string_view hostAndPort, std::string_view database,
                                         const PostgresLogin* login) {
    return std::make_unique<PgConnection>(hostAndPort, database, login);
}

}  // namespace tawqi::bank::sql
