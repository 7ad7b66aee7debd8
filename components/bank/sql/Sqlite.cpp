// SPDX-License-Identifier: Apache-2.0
// The SQLite side of the door: one database file, statements cached per text.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>

#include "bank/sql/Detail.h"
#include "bank/sql/Sql.h"

namespace tawqi::bank::sql {

namespace {

ErrorKind KindOf(int rc, bool opening) {
    switch (rc & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return ErrorKind::Busy;
        case SQLITE_READONLY:
            return ErrorKind::ReadOnly;
        // Past the open, failing to open a file means the journal or WAL cannot be written.
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            return opening ? ErrorKind::Connect : ErrorKind::ReadOnly;
        case SQLITE_NOTADB:
            return opening ? ErrorKind::Connect : ErrorKind::Other;
        case SQLITE_CONSTRAINT:
            return ErrorKind::Constraint;
        case SQLITE_AUTH:
            return ErrorKind::Refused;
        default:
            return ErrorKind::Other;
    }
}

struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Leaves a cached statement ready for its next use, however the use ended.
struct ResetOnExit {
    sqlite3_stmt* stmt;
    ~ResetOnExit() {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
};

// A statement prepared for one call only.
struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using OwnedStmt = std::unique_ptr<sqlite3_stmt, Finalizer>;

// SQL functions that reach outside the database; never callable from outside text.
bool IsForbiddenFunction(const char* name) {
    return name && (sqlite3_stricmp(name, "load_extension") == 0 ||
                    sqlite3_stricmp(name, "readfile") == 0 ||
                    sqlite3_stricmp(name, "writefile") == 0 || sqlite3_stricmp(name, "edit") == 0);
}

// Whether outside text is being prepared and run, and whether the authorizer refused any of it
// (SQLite reports some refusals, of functions, as plain errors).
struct OutsideText {
    bool active = false;
    bool denied = false;
};

// While outside text is prepared and run: reading and calling functions, nothing else. Our own
// statements pass. Installed once for the connection: setting an authorizer expires every
// prepared statement, and ours are kept prepared.
int ReadOnlyAuthorizer(void* context, int action, const char*, const char* b, const char*,
                       const char*) {
    auto& outside = *static_cast<OutsideText*>(context);
    if (!outside.active) return SQLITE_OK;
    switch (action) {
        case SQLITE_SELECT:
        case SQLITE_READ:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        // For functions the name comes second.
        case SQLITE_FUNCTION:
            if (!IsForbiddenFunction(b)) return SQLITE_OK;
            break;
        default:
            break;
    }
    outside.denied = true;
    return SQLITE_DENY;
}

// While outside text runs: no value longer than its byte bound, so that a huge one fails before
// it is allocated, and a deadline looked at every thousand steps of the engine. Both end with it.
class OutsideBounds {
public:
    OutsideBounds(sqlite3* db, const ReadLimits& limits)
        : db_(db), deadline_(std::chrono::steady_clock::now() + limits.time) {
        const std::size_t cap =
            std::min<std::size_t>(limits.bytes, std::numeric_limits<int>::max());
        length_ = sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, static_cast<int>(cap));
        sqlite3_progress_handler(db_, 1000, &OutsideBounds::Check, this);
    }
    ~OutsideBounds() {
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, length_);
    }
    OutsideBounds(const OutsideBounds&) = delete;
    OutsideBounds& operator=(const OutsideBounds&) = delete;

    bool timedOut() const { return timedOut_; }

private:
    static int Check(void* self) {
        auto& bounds = *static_cast<OutsideBounds*>(self);
        if (std::chrono::steady_clock::now() < bounds.deadline_) return 0;
        bounds.timedOut_ = true;
        return 1;  // interrupts the statement
    }

    sqlite3* db_;
    std::chrono::steady_clock::time_point deadline_;
    int length_ = 0;
    bool timedOut_ = false;
};

void WorkstationFunction(sqlite3_context* context, int, sqlite3_value**) {
    static const std::string name = Workstation();
    sqlite3_result_text(context, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
}

std::string DurationText(std::chrono::milliseconds time) {
    const auto ms = time.count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// The modes a database's files may have: the owner's, and the group's in a shared folder.
mode_t AllowedMode(const std::filesystem::path& file, bool shared) {
    struct stat folder {};
    const bool groupFolder = stat(file.parent_path().c_str(), &folder) == 0 &&
                             (folder.st_mode & S_ISGID) != 0;
    return shared || groupFolder ? 0660 : 0600;
}

// Another Unix account must not copy the clerks' hashes and the signatures: a file of ours that
// others (or, outside a shared folder, the group) may read loses those rights.
void Tighten(const std::filesystem::path& file, mode_t allowed) {
    struct stat st {};
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return;
    const mode_t mode = st.st_mode & 07777;
    if ((mode & ~allowed) != 0) chmod(file.c_str(), mode & allowed);
}

class SqliteConnection final : public Connection {
public:
    SqliteConnection(const std::filesystem::path& file, const SqliteOptions& options)
        : file_(file) {
        if (file.empty()) throw Error(ErrorKind::Connect, "no database file given");
        // No URI names: the file name is a path and nothing else.
        int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
        if (options.readOnly)
            flags |= SQLITE_OPEN_READONLY;
        else
            flags |= SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0);
        const mode_t allowed = AllowedMode(file, options.shared);
        if (!options.readOnly && options.create) {
            // Made with its mode, never 0644 for a moment; SQLite gives the journals the same.
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                allowed);
            if (fd >= 0) {
                fchmod(fd, allowed);  // past the umask, for the group of a shared folder
                close(fd);
            }
        }
        const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw Error(ErrorKind::Connect, msg + ": " + file.string());
        }
        try {
            sqlite3_busy_timeout(db_, options.busyTimeoutMs);
            sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
            sqlite3_set_authorizer(db_, ReadOnlyAuthorizer, &outside_);
            // Reading the schema proves the file is a database before anyone relies on it.
            Exec("SELECT count(*) FROM sqlite_schema", true);
            // WAL with synchronous=FULL: every commit is on the disk before it is reported, so
            // a power cut loses no save the clerk was told was stored.
            if (!options.readOnly) {
                Exec("PRAGMA journal_mode=WAL", true);
                for (const char* suffix : {"", "-wal", "-shm"})
                    Tighten(file.string() + suffix, allowed);
            }
            Exec("PRAGMA synchronous=FULL", true);
            Exec("PRAGMA foreign_keys=ON", true);
            // The workstation a step of the trail records, as a server's application_name.
            sqlite3_create_function_v2(db_, "tawqi_workstation", 0,
                                       SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                       &WorkstationFunction, nullptr, nullptr, nullptr);
        } catch (const Error& e) {
            Close();
            throw Error(ErrorKind::Connect, std::string(e.what()) + ": " + file.string());
        }
    }

    ~SqliteConnection() override { Close(); }

    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    Engine engine() const override { return Engine::Sqlite; }

    Result Query(std::string_view sql, std::span<const Value> params) override {
        return Guarded([&] {
            sqlite3_stmt* stmt = Cached(sql);
            ResetOnExit reset{stmt};
            Bind(stmt, params);
            return Step(stmt);
        });
    }

    std::int64_t Execute(std::string_view sql, std::span<const Value> params) override {
        return Guarded([&] {
            sqlite3_stmt* stmt = Cached(sql);
            ResetOnExit reset{stmt};
            Bind(stmt, params);
            // DDL and reads leave sqlite3_changes at the last write's count: ask only when
            // this statement changed something.
            const sqlite3_int64 before = sqlite3_total_changes64(db_);
            Step(stmt);
            return sqlite3_total_changes64(db_) == before ? std::int64_t{0}
                                                          : std::int64_t{sqlite3_changes64(db_)};
        });
    }

    Result QueryReadOnly(std::string_view sql) override {
        detail::CheckSelectText(sql, Engine::Sqlite);
        // As on PostgreSQL, whose failed transaction refuses every statement.
        detail::RefuseIfSpoiled(spoiled_);
        // The authorizer works while statements are compiled (and recompiled during a step),
        // so a kept statement is looked at again whenever the schema changes under it.
        struct Outside {
            OutsideText& text;
            explicit Outside(OutsideText& t) : text(t) { text = {.active = true, .denied = false}; }
            ~Outside() { text.active = false; }
        } outside(outside_);
        const bool& denied = outside_.denied;
        OutsideBounds bounds(db_, readLimits());
        detail::ReadBound bound(readLimits());

        const std::optional<detail::LiftedText> lifted = detail::LiftLiterals(sql, Engine::Sqlite);
        try {
            if (sqlite3_stmt* stmt = lifted ? Kept(*lifted) : nullptr) {
                ResetOnExit reset{stmt};
                for (std::size_t i = 0; i < lifted->literals.size(); ++i) {
                    const detail::Literal& l = lifted->literals[i];
                    const int at = static_cast<int>(i + 1);
                    const int rc = l.type == detail::Literal::Type::Integer
                                       ? sqlite3_bind_int64(stmt, at, l.integer)
                                       : sqlite3_bind_text64(stmt, at, l.text.data(), l.text.size(),
                                                             SQLITE_STATIC, SQLITE_UTF8);
                    if (rc != SQLITE_OK) Fail(rc);
                }
                return Step(stmt, &bound);
            }
            const OwnedStmt stmt = PrepareOutside(sql, 0, false);
            // Outside a transaction the single statement is its own read transaction; inside
            // one, what it reads is that transaction's view. Either way its failure spoils
            // nothing.
            return Step(stmt.get(), &bound);
        } catch (const Error& e) {
            // A statement that failed for what it is, not for what it found, is not kept.
            if (lifted && e.kind() != ErrorKind::TooLarge && !bounds.timedOut())
                if (const auto out = outsideCache_.Erase(lifted->shape)) sqlite3_finalize(*out);
            if (e.kind() == ErrorKind::Refused || e.kind() == ErrorKind::TooLarge) throw;
            if (denied) throw Error(ErrorKind::Refused, "query refused: it does more than read");
            if (bounds.timedOut())
                throw Error(ErrorKind::TimedOut, "the query ran past its time limit of " +
                                                     DurationText(readLimits().time));
            if ((sqlite3_errcode(db_) & 0xff) == SQLITE_TOOBIG) bound.Refuse();
            throw;
        }
    }

    void Begin() override {
        if (InTransaction()) throw Error(ErrorKind::Other, "a transaction is already open");
        spoiled_ = false;
        Exec(detail::BeginText(Engine::Sqlite), false);
    }

    void Commit() override {
        if (!InTransaction()) throw Error(ErrorKind::Other, "no transaction is open");
        if (spoiled_) {
            Rollback();
            throw Error(spoiledKind_,
                        "the transaction was rolled back: one of its statements had failed");
        }
        Exec("COMMIT", false);
    }

    void Rollback() override {
        spoiled_ = false;
        if (InTransaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    bool InTransaction() const override { return sqlite3_get_autocommit(db_) == 0; }

    void ExecuteScript(std::string_view sql) override {
        Guarded([&] {
            const std::string text(sql);
            char* message = nullptr;
            const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
            if (rc != SQLITE_OK) {
                const std::string msg = message ? message : sqlite3_errstr(rc);
                sqlite3_free(message);
                throw Error(KindOf(rc, false), msg);
            }
            return 0;
        });
    }

    std::string Describe() const override { return "SQLite database " + file_.string(); }

private:
    OutsideText outside_;

    void Close() {
        for (auto& [text, stmt] : cache_) sqlite3_finalize(stmt);
        cache_.clear();
        for (sqlite3_stmt* stmt : outsideCache_.Clear()) sqlite3_finalize(stmt);
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    // Outside text (or its shape with `parameters` parameters of ours) prepared while the
    // authorizer watches, and refused unless it is one statement that only reads.
    OwnedStmt PrepareOutside(std::string_view sql, std::size_t parameters, bool keep) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                          keep ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
        OwnedStmt stmt(raw);
        if (outside_.denied || (rc & 0xff) == SQLITE_AUTH)
            throw Error(ErrorKind::Refused, "query refused: it does more than read");
        if (rc != SQLITE_OK) Fail(rc);
        if (!stmt) throw Error(ErrorKind::Refused, "query refused: no statement");
        const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        if (!detail::OnlyBlanksAndComments(rest, Engine::Sqlite))
            throw Error(ErrorKind::Refused, "query refused: more than one statement");
        if (!sqlite3_stmt_readonly(stmt.get()) || sqlite3_stmt_isexplain(stmt.get()) != 0)
            throw Error(ErrorKind::Refused, "query refused: it would write");
        if (sqlite3_bind_parameter_count(stmt.get()) != static_cast<int>(parameters))
            throw Error(ErrorKind::Refused, "query refused: it has parameters");
        return stmt;
    }

    // The kept statement of a shape, prepared on its first use; null when the shape does not
    // prepare, and the text itself then tells what is wrong with it.
    sqlite3_stmt* Kept(const detail::LiftedText& lifted) {
        if (sqlite3_stmt** kept = outsideCache_.Find(lifted.shape)) return *kept;
        OwnedStmt fresh;
        try {
            fresh = PrepareOutside(lifted.shape, lifted.literals.size(), true);
        } catch (const Error&) {
            outside_.denied = false;
            return nullptr;
        }
        if (const auto out = outsideCache_.Insert(lifted.shape, fresh.get()))
            sqlite3_finalize(*out);
        return fresh.release();
    }

    [[noreturn]] void Fail(int rc, bool opening = false) {
        throw Error(KindOf(rc, opening), sqlite3_errmsg(db_));
    }

    // Runs one of our statements; a failure inside a transaction spoils it.
    template <typename F>
    auto Guarded(F&& f) -> decltype(f()) {
        detail::RefuseIfSpoiled(spoiled_);
        try {
            return f();
        } catch (const Error& e) {
            if (InTransaction()) {
                spoiled_ = true;
                spoiledKind_ = e.kind();
            }
            throw;
        }
    }

    void Exec(const char* sql, bool opening) {
        sqlite3_stmt* stmt = Cached(sql);
        ResetOnExit reset{stmt};
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) return;
            if (rc != SQLITE_ROW) Fail(rc, opening);
        }
    }

    sqlite3_stmt* Cached(std::string_view sql) {
        if (const auto it = cache_.find(sql); it != cache_.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                          SQLITE_PREPARE_PERSISTENT, &stmt, &tail);
        OwnedStmt owned(stmt);
        if (rc != SQLITE_OK) Fail(rc);
        if (!stmt) throw Error(ErrorKind::Other, "no statement in the text");
        const std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
        // A second statement would be silently dropped: that belongs in ExecuteScript.
        if (!detail::OnlyBlanksAndComments(rest, Engine::Sqlite))
            throw Error(ErrorKind::Other, "more than one statement; use ExecuteScript");
        cache_.emplace(std::string(sql), owned.get());
        return owned.release();
    }

    // Parameters are $1..$n on both engines; any other name, or a number without a value,
    // is our own mistake and must not run with a silent null.
    void Bind(sqlite3_stmt* stmt, std::span<const Value> params) {
        const int count = sqlite3_bind_parameter_count(stmt);
        for (int i = 1; i <= count; ++i) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            std::size_t n = 0;
            const std::string_view nm = name ? name : "";
            const bool dollar = nm.size() > 1 && nm[0] == '$';
            const auto [p, ec] =
                dollar ? std::from_chars(nm.data() + 1, nm.data() + nm.size(), n)
                       : std::from_chars_result{nm.data(), std::errc::invalid_argument};
            if (ec != std::errc() || p != nm.data() + nm.size() || n < 1 || n > params.size())
                throw Error(ErrorKind::Other, "statement parameter " +
                                                  std::string(name ? name : "?") + " has no value");
            BindOne(stmt, i, params[n - 1]);
        }
    }

    void BindOne(sqlite3_stmt* stmt, int i, const Value& v) {
        int rc = SQLITE_OK;
        if (std::holds_alternative<std::nullptr_t>(v)) {
            rc = sqlite3_bind_null(stmt, i);
        } else if (const auto* n = std::get_if<std::int64_t>(&v)) {
            rc = sqlite3_bind_int64(stmt, i, *n);
        } else if (const auto* d = std::get_if<double>(&v)) {
            rc = sqlite3_bind_double(stmt, i, *d);
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            // The values outlive the step; bindings are cleared before the call returns.
            rc = sqlite3_bind_text64(stmt, i, s->data(), s->size(), SQLITE_STATIC, SQLITE_UTF8);
        } else {
            const std::string& bytes = std::get<Blob>(v).bytes;
            // A zero-length blob from a null pointer would bind as NULL.
            rc = bytes.empty()
                     ? sqlite3_bind_zeroblob(stmt, i, 0)
                     : sqlite3_bind_blob64(stmt, i, bytes.data(), bytes.size(), SQLITE_STATIC);
        }
        if (rc != SQLITE_OK) Fail(rc);
    }

    // With `bound`, the rows stop at the first that goes past it.
    Result Step(sqlite3_stmt* stmt, detail::ReadBound* bound = nullptr) {
        Result r;
        int n = 0;
        for (bool first = true;; first = false) {
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc);
            // Taken after the first step, which prepares a kept statement again when the
            // schema changed under it: "SELECT *" then has the columns of now.
            if (first) {
                n = sqlite3_column_count(stmt);
                r.columns.reserve(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i) {
                    const char* name = sqlite3_column_name(stmt, i);
                    r.columns.emplace_back(name ? name : "");
                }
            }
            if (rc == SQLITE_DONE) break;
            auto& row = r.rows.emplace_back();
            row.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) row.push_back(Column(stmt, i));
            if (bound && !bound->Add(row)) bound->Refuse();
        }
        return r;
    }

    static Value Column(sqlite3_stmt* stmt, int i) {
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_INTEGER:
                return std::int64_t{sqlite3_column_int64(stmt, i)};
            case SQLITE_FLOAT:
                return sqlite3_column_double(stmt, i);
            case SQLITE_TEXT: {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                const int len = sqlite3_column_bytes(stmt, i);
                return std::string(p ? p : "", static_cast<std::size_t>(len));
            }
            case SQLITE_BLOB: {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                const int len = sqlite3_column_bytes(stmt, i);
                return Blob{p ? std::string(p, static_cast<std::size_t>(len)) : std::string()};
            }
            default:
                return nullptr;
        }
    }

    std::filesystem::path file_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*, StringHash, std::equal_to<>> cache_;
    // Outside text's statements by shape, apart from ours: prepared under the authorizer.
    detail::Lru<sqlite3_stmt*> outsideCache_{detail::kOutsideStatements};
    bool spoiled_ = false;
    ErrorKind spoiledKind_ = ErrorKind::Other;
};

}  // namespace

std::unique_ptr<Connection> OpenSqlite(const std::filesystem::path& file,
                                       const SqliteOptions& options) {
    return std::make_unique<SqliteConnection>(file, options);
}

}  // namespace tawqi::bank::sql
