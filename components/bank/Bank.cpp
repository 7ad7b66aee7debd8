// SPDX-License-Identifier: Apache-2.0
#include "bank/Bank.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iomanip>
#include <random>
#include <sstream>
#include <thread>

#include "bank/Errors.h"
#include "bank/auth/Password.h"
#include "bank/auth/Sodium.h"
#include "bank/auth/Stamp.h"
#include "vb/Error.h"
#include "win32/Win32.h"

namespace tawqi::bank {

namespace fs = std::filesystem;
using sql::Value;

namespace {

constexpr int kSaveAttempts = 5;
constexpr double kMinSignSizeKB = 30;  // the program never works below this limit either
// Beyond any picture either engine can hold: a larger limit is no limit, and stays a number.
constexpr double kMaxSignSizeKB = 1e12;
// Failed sign-ins of one name at an embedded desk before it waits, and for how long.
constexpr std::int64_t kFailuresBeforePause = 5;
constexpr auto kPause = std::chrono::minutes(15);
// What the failed sign-ins keep is bounded: a name longer than any clerk's is not kept, and a
// name that has not failed for a day is forgotten.
constexpr std::size_t kLongestKeptName = 256;
constexpr auto kFailuresKept = std::chrono::hours(24);
// How long a server desk trusts the size limit it read; the server checks it at every save.
constexpr auto kSignSizeLife = std::chrono::minutes(1);

// A version on file: saved with four eyes off, or approved (the versions from before the steps
// count as approved). The person's newest such is the one tellers see.
#define ON_FILE "Sg_State IN ('saved', 'approved')"

detail::SaveHook gSaveHook = nullptr;
void* gSaveHookContext = nullptr;

// A whole number that can name a row: ids from the program arrive as doubles.
std::int64_t WholeNumber(double v, double min) {
    if (!std::isfinite(v) || v != std::floor(v) || v < min || v > 9.0e15)
        error::Raise(error::kBadArgument);
    return static_cast<std::int64_t>(v);
}

// A database name becomes a file name or a server's database name: nothing in it may reach
// another folder or change what the name means.
bool IsDatabaseName(std::string_view name) {
    if (name.empty() || name.front() == '.') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == '"' || c == '\'') return false;
        if (c == '#' && !(i + 1 == name.size() && i > 0 && name[i - 1] == '_')) return false;
    }
    return true;
}

bool IsJpegStart(std::string_view bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

// A whole number of the installation's settings, or the default when it is missing or bad.
int InstallNumber(std::string_view key, int fallback, int min, int max) {
    const std::string text = win32::InstallSetting(key);
    int v = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v < min || v > max)
        return fallback;
    return v;
}

// The role a desk's gate signs in as on a server, when the installation names one; its password
// comes from libpq's own sources, which choose the role too when the installation does not.
std::string GateRole() { return win32::InstallSetting("GateRole"); }

// The database of `prefix`'s family that the desk's settings name, where the server's list of
// databases can be read without the maintenance database; empty when they name another.
std::string NamedDatabase(std::string_view prefix) {
    const std::string named = vb::Trim(
        win32::GetProfileString(win32::ProgramFolder() / "Setting.ini", "Main", "DBName"));
    return named.starts_with(prefix) && IsDatabaseName(named) ? named : std::string();
}

// An id for one save, so that the server can tell a save sent again from a new one.
std::string NewSaveId() {
    auth::StartSodium();
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

// The desk's own bound on the wait for a save's reply, for as long as it lives: a commit
// waiting for a standby that is gone is never cancelled, only no longer waited for.
class ReplyBound {
public:
    explicit ReplyBound(sql::Connection& c) : c_(c), before_(c.replyTimeout()) {
        c_.SetReplyTimeout(std::chrono::seconds(InstallNumber("SaveReplyTimeout", 15, 1, 600)));
    }
    ~ReplyBound() { c_.SetReplyTimeout(before_); }
    ReplyBound(const ReplyBound&) = delete;
    ReplyBound& operator=(const ReplyBound&) = delete;

private:
    sql::Connection& c_;
    std::chrono::milliseconds before_;
};

// A name that waits, with the end of its pause in the clerk's own time of day.
[[noreturn]] void RaiseLockedOut(std::chrono::system_clock::time_point until) {
    const std::time_t t = std::chrono::system_clock::to_time_t(until);
    std::tm tm{};
    localtime_r(&t, &tm);
    char time[16];
    std::strftime(time, sizeof time, "%H:%M", &tm);
    vb::Raise(error::kLockedOut,
              std::string(error::Description(error::kLockedOut)) + " حتى الساعة " + time);
}

// The size limit as the program reads it, so that both refuse the same pictures; the server's
// save reads the stored text the same way (tawqi_sign_size_kb). A number too large for the
// program reads as the floor, as the program's own start takes it.
std::int64_t SignSizeKB(const Value& value) {
    double limit = 0;
    if (!sql::IsNull(value)) {
        try {
            limit = vb::Val(sql::AsText(value));
        } catch (const vb::VbError&) {
            limit = 0;
        }
    }
    if (!(limit >= kMinSignSizeKB)) return static_cast<std::int64_t>(kMinSignSizeKB);
    return static_cast<std::int64_t>(std::floor(std::min(limit, kMaxSignSizeKB)));
}

// In the save command's own words, which name the limit.
[[noreturn]] void RaiseTooLarge(std::int64_t limitKB) {
    vb::Raise(error::kTooLarge, "حجم الصورة اكبر من " + std::to_string(limitKB) + " كيلو بايت");
}

// What a bank stores unless it lists others: the signature's kind and the desk program's id.
constexpr std::string_view kKnownKinds = "1";
constexpr std::string_view kKnownApps = "17";

// Whether `number` is one of the whole numbers a system value lists, separated by commas with
// blanks around them, or of `fallback` when the bank has set no list; as the server reads it
// (tawqi_listed).
bool Listed(std::int64_t number, const Value& value, std::string_view fallback) {
    const std::string text = sql::IsNull(value) ? std::string(fallback) : sql::AsText(value);
    std::string_view rest = text;
    for (;;) {
        const std::size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        const std::size_t digits = item.size() - (item.starts_with('-') ? 1 : 0);
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), n);
        if (digits >= 1 && digits <= 18 && ec == std::errc() && end == item.data() + item.size() &&
            !item.starts_with('+') && n == number)
            return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// Sys_FourEyes as the server's tawqi_four_eyes() reads it: anything but 1 or 2 is off.
std::int32_t ReadFourEyes(sql::Connection& c) {
    const auto r = c.Query("SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = 'Sys_FourEyes'");
    if (r.rows.empty() || sql::IsNull(r.rows[0][0])) return 0;
    const std::string v = vb::Trim(sql::AsText(r.rows[0][0]));
    return v == "1" ? 1 : v == "2" ? 2 : 0;
}

bool FourEyesOn(sql::Connection& c) {
    return ReadFourEyes(c) != 0;
}

// A stamp of the trail ("2026-12-22T15:04:05.123Z", UTC) in the desk's own time of day.
std::string DeskTime(const Value& stamp, bool seconds) {
    if (sql::IsNull(stamp)) return {};
    const std::string text = sql::AsText(stamp);
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    if (in.fail()) return text;
    const std::time_t t = timegm(&tm);
    std::tm local{};
    localtime_r(&t, &local);
    char out[32];
    std::strftime(out, sizeof out, seconds ? "%Y-%m-%d %H:%M:%S" : "%Y-%m-%d %H:%M", &local);
    return out;
}

// A version's state as the checker's window shows it.
std::string StateText(const std::string& state, bool onFile) {
    if (onFile) return "المعتمد حالياً";
    if (state == "approved") return "موافق عليه";
    if (state == "made") return "بانتظار الموافقة";
    if (state == "rejected") return "مرفوض";
    if (state == "withdrawn") return "مسحوب";
    return "محفوظ";
}

// A stored picture as saved, decoded: null when its bytes are not the ones its sha256 names or do
// not decode.
picture::PictureRef SoundPicture(const Value& data, const Value& sha256) {
    const auto* bytes = std::get_if<sql::Blob>(&data);
    if (!bytes || auth::Sha256Hex(bytes->bytes) != sql::AsText(sha256)) return nullptr;
    try {
        return picture::LoadPictureFromMemory(bytes->bytes);
    } catch (const vb::VbError&) {
        return nullptr;
    }
}

bool SameSecret(std::string_view given, std::string_view expected) {
    if (expected.empty() || given.size() != expected.size()) return false;
    return sodium_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

// ---- ReferenceList ----------------------------------------------------------------------

void ReferenceList::Clear() {
    columns_.clear();
    rows_.clear();
}

void ReferenceList::Replace(sql::Result result) {
    columns_ = std::move(result.columns);
    rows_ = std::move(result.rows);
}

std::int32_t ReferenceList::RecordCount() const { return static_cast<std::int32_t>(rows_.size()); }

std::int32_t ReferenceList::FieldCount() const {
    return static_cast<std::int32_t>(columns_.size());
}

vb::Variant ReferenceList::At(std::int64_t row, std::int64_t column) const {
    if (row < 1 || row > static_cast<std::int64_t>(rows_.size()) || column < 0 ||
        column >= static_cast<std::int64_t>(rows_[static_cast<std::size_t>(row - 1)].size()))
        error::Raise(error::kOutOfRange);
    return ToVariant(rows_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column)]);
}

vb::Variant ToVariant(const sql::Value& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return vb::Variant::Null();
    if (const auto* i = std::get_if<std::int64_t>(&value)) {
        if (*i >= INT32_MIN && *i <= INT32_MAX) return vb::Variant(static_cast<std::int32_t>(*i));
        return vb::Variant(static_cast<double>(*i));
    }
    if (const auto* d = std::get_if<double>(&value)) return vb::Variant(*d);
    if (const auto* s = std::get_if<std::string>(&value)) return vb::Variant(*s);
    error::Raise(error::kUnsupportedValue);
}

std::optional<std::string> NewestDatabase(std::string_view prefix,
                                          const std::vector<std::string>& names) {
    std::optional<std::string> best;
    std::string_view bestSuffix;
    for (const std::string& name : names) {
        // The family's name itself ("X_" for "X_#") is one of it, the oldest.
        if (name.size() < prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view suffix = std::string_view(name).substr(prefix.size());
        if (suffix.find('_') != std::string_view::npos || !IsDatabaseName(name)) continue;
        if (!best || suffix.size() > bestSuffix.size() ||
            (suffix.size() == bestSuffix.size() && suffix > bestSuffix)) {
            best = name;
            bestSuffix = std::string_view(*best).substr(prefix.size());
        }
    }
    return best;
}

// ---- Bank -------------------------------------------------------------------------------

Bank::Bank() = default;
Bank::~Bank() = default;

sql::Connection& Bank::Connected() {
    if (!connection_) error::RaiseAfter(error::kNotConnected, connectFailure_);
    usedConnection_ = true;
    return *connection_;
}

sql::Connection& Bank::SignedIn() {
    sql::Connection& c = Connected();
    if (user_.id == 0) error::Raise(error::kNotSignedIn);
    return c;
}

void Bank::CloseConnection() {
    list_.Clear();
    user_ = {};
    login_.clear();
    connection_.reset();
    connectFailure_.clear();
    server_.clear();
    database_.clear();
    clerkSession_ = false;
    ForgetOnFile();
    signSizeKB_.reset();
    bankId_.reset();
    connectionLost_ = false;
    describedAs_.clear();
}

void Bank::OpenConnection(std::string_view serverText, std::string_view databaseText) {
    CloseConnection();
    // The sign-in that follows reports "no connection"; this says why.
    try {
        try {
            Open(serverText, databaseText);
        } catch (const sql::Error& e) {
            error::RaiseDatabase(e);
        }
    } catch (const vb::VbError& e) {
        connectFailure_ = e.description();
        throw;
    }
    describedAs_ = connection_ ? connection_->Describe() : std::string();
}

void Bank::Open(std::string_view serverText, std::string_view databaseText) {
    const std::string server = vb::Trim(serverText);
    std::string database = vb::Trim(databaseText);
    if (!IsDatabaseName(database)) error::Raise(error::kBadDatabaseName);
    const bool local = server.empty() || vb::EqualsNoCaseAscii(server, "(local)");
    fs::path folder;
    if (local) {
        try {
            folder = sql::SqliteFolder(win32::InstallSetting("DataFolder"));
        } catch (const sql::Error& e) {
            error::RaiseDatabase(e);
        }
    }
    if (!local)
        sql::UseInstallationTls(win32::InstallSetting("SslMode"),
                                win32::InstallSetting("SslRootCert"));
    // The clerk is told where the bank looked (a clerk of another Unix account looks in a folder
    // of their own unless the installation sets one); the engine's own text stays in the detail.
    const std::string where = local ? error::InFolder(folder.string()) : error::OnServer(server);
    try {
        if (database.size() >= 2 && database.ends_with("_#")) {
            const std::string prefix = database.substr(0, database.size() - 1);
            const auto names = local ? sql::ListSqliteDatabases(folder)
                                     : sql::ListPostgresDatabases(server, GateRole(),
                                                                  NamedDatabase(prefix));
            const auto newest = NewestDatabase(prefix, names);
            if (!newest) error::Raise(error::kNoDatabase, database, where);
            database = *newest;
        }

        std::unique_ptr<sql::Connection> c;
        if (local) {
            const fs::path file = folder / (database + ".db");
            std::error_code ec;
            if (!fs::is_regular_file(file, ec)) error::Raise(error::kNoDatabase, database, where);
            sql::SqliteOptions options;
            options.shared = !win32::InstallSetting("DataFolder").empty();
            c = sql::OpenSqlite(file, options);
        } else {
            c = sql::OpenPostgres(server, database, nullptr, GateRole());
        }
        const int version = sql::SchemaVersion(*c);
        if (version < sql::kNewestSchemaVersion) error::Raise(error::kSchemaOld, c->Describe());
        if (version > sql::kNewestSchemaVersion) error::Raise(error::kSchemaNew, c->Describe());
        // Outside text gets the installation's time limit on either engine.
        sql::ReadLimits limits = c->readLimits();
        limits.time = std::chrono::seconds(InstallNumber("QueryTimeout", 30, 1, 3600));
        c->SetReadLimits(limits);
        connection_ = std::move(c);
        server_ = server;
        database_ = database;
    } catch (const sql::Error& e) {
        error::RaiseDatabase(e, where);
    }
}

vb::Variant Bank::SystemValue(std::string_view name) {
    sql::Connection& c = Connected();
    const Value params[] = {std::string(name)};
    const auto r = c.Query("SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = $1", params);
    if (r.rows.empty()) error::Raise(error::kNoSystemValue, name);
    return ToVariant(r.rows[0][0]);
}

namespace {

// The bank's word for why, in the events: a short name, never the clerk's message.
std::string ReasonName(int number) {
    switch (number) {
        case error::kLoginFailed:
            return "wrong-name-or-password";
        case error::kUserDisabled:
            return "clerk-disabled";
        case error::kLockedOut:
            return "locked-out";
        case error::kNotConnected:
            return "not-connected";
        case error::kNotSignedIn:
            return "not-signed-in";
        case error::kBadArgument:
            return "bad-argument";
        case error::kNoAccount:
            return "no-account";
        case error::kOwnAccount:
            return "own-account";
        case error::kNotAgent:
            return "not-an-agent";
        case error::kFileUnreadable:
            return "file-unreadable";
        case error::kNotJpeg:
            return "not-a-jpeg";
        case error::kTooLarge:
            return "over-the-size-limit";
        case error::kDatabase:
            return "database";
        case error::kConnectionLost:
            return "connection-lost-not-stored";
        case error::kUnknownKind:
            return "unknown-kind";
        case error::kUnknownApp:
            return "unknown-application";
        case error::kTooManySaves:
            return "too-many-saves";
        case error::kPendingExists:
            return "pending-exists";
        default:
            return std::to_string(number);
    }
}

}  // namespace

void Bank::Login(std::string_view name, std::string_view password) {
    using events::Event;
    try {
        LoginChecked(name, password);
    } catch (const vb::VbError& e) {
        events::Context who = Where();
        who.clerk = std::string(name);
        const bool locked = e.number() == error::kLockedOut;
        events::Report(locked ? Event::LockedOut : Event::SignInFailed, who,
                       {{"TAWQI_REASON", ReasonName(e.number())}});
        throw;
    } catch (const sql::Error& e) {
        events::Context who = Where();
        who.clerk = std::string(name);
        events::Report(Event::SignInFailed, who, {{"TAWQI_REASON", "database"}});
        throw;
    }
    login_ = std::string(name);
    events::Report(Event::SignedIn, Where(), {});
}

void Bank::LoginChecked(std::string_view name, std::string_view password) {
    // A new attempt ends the previous sign-in whatever its outcome.
    login_.clear();
    user_ = {};
    ForgetOnFile();
    signSizeKB_.reset();
    if (Connected().engine() == sql::Engine::Sqlite)
        LoginEmbedded(name, password);
    else
        LoginOnServer(name, password);
}

// The server checks the clerk's name and password itself, in a session of the clerk's own
// role; what the clerk may then read and store is what that role may.
void Bank::LoginOnServer(std::string_view name, std::string_view password) {
    if (clerkSession_) {
        // The previous clerk's session goes with the previous sign-in.
        const sql::ReadLimits limits = connection_->readLimits();
        connection_.reset();
        clerkSession_ = false;
        connection_ = sql::OpenPostgres(server_, database_, nullptr, GateRole());
        connection_->SetReadLimits(limits);
    }
    // No role of a clerk can have that name. An empty password would let libpq fall back on a
    // password file meant for someone else.
    if (!sql::ClerkRoleProblem(name).empty() || password.empty() ||
        password.find('\0') != std::string_view::npos)
        error::Raise(error::kLoginFailed);
    sql::PostgresLogin login;
    login.user = std::string(name);
    login.password = std::string(password);
    login.statementTimeoutMs =
        static_cast<int>(std::chrono::milliseconds(connection_->readLimits().time).count());
    login.requirePassword = InstallNumber("RequireServerPassword", 1, 0, 1) == 1;
    std::unique_ptr<sql::Connection> clerk;
    try {
        clerk = sql::OpenPostgres(server_, database_, &login);
    } catch (const sql::Error& e) {
        sodium_memzero(login.password.data(), login.password.size());
        if (e.kind() == sql::ErrorKind::Authentication) {
            // The server's word for a role that may no longer sign in.
            if (std::string_view(e.what()).find("not permitted to log in") != std::string_view::npos)
                error::Raise(error::kUserDisabled);
            error::Raise(error::kLoginFailed);
        }
        if (e.kind() == sql::ErrorKind::Refused) error::Raise(error::kLoginFailed, e.what());
        throw;
    }
    sodium_memzero(login.password.data(), login.password.size());
    // The size limit and the bank come in the same round trip, for the first save and the
    // first number typed.
    const auto r = clerk->Query(
        "SELECT Us_Id, Us_Name, Us_AcNum, Us_Branch, Us_Enabled, (SELECT Sv_Value FROM "
        "ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize'), (SELECT Bk_Id FROM ORV_Bank "
        "ORDER BY Bk_Id LIMIT 1) FROM ORV_User WHERE Us_Login = session_user");
    // A role of the server that is not one of this bank's clerks.
    if (r.rows.empty()) error::Raise(error::kLoginFailed);
    const auto& row = r.rows[0];
    if (sql::AsInt(row[4]) != 1) error::Raise(error::kUserDisabled);
    SignedInUser user;
    user.id = sql::AsInt(row[0]);
    user.name = sql::AsText(row[1]);
    user.accountNumber = sql::AsText(row[2]);
    user.branch = sql::AsInt(row[3]);
    clerk->SetReadLimits(connection_->readLimits());
    connection_ = std::move(clerk);
    clerkSession_ = true;
    user_ = std::move(user);
    login_ = std::string(name);
    ResolveUnknownSaves(*connection_);
    signSizeKB_ = SignSizeKB(row[5]);
    if (!sql::IsNull(row[6])) bankId_ = row[6];
    signSizeReadAt_ = std::chrono::steady_clock::now();
}

// The embedded desk checks the password against its Argon2id hash, and makes a name wait after
// too many failures, recorded in the database so that a restart does not reset it. The check and
// its count are one writing transaction, so that attempts in parallel, from any number of desks
// on the file, check their passwords one after another, and no more of them than one desk would.
void Bank::LoginEmbedded(std::string_view name, std::string_view password) {
    sql::Connection& c = *connection_;
    const auto now = std::chrono::system_clock::now();
    const Value key[] = {std::string(name)};
    // A desk whose file cannot be written still refuses; it only cannot count.
    std::optional<sql::Transaction> counting;
    try {
        counting.emplace(c);
    } catch (const sql::Error& e) {
        if (e.kind() != sql::ErrorKind::ReadOnly) throw;
    }
    const auto failures =
        c.Query("SELECT Lf_Count, Lf_LockedUntil FROM ORV_LoginFailure WHERE Lf_Login = $1", key);
    if (!failures.rows.empty() && !sql::IsNull(failures.rows[0][1])) {
        const std::string until = sql::AsText(failures.rows[0][1]);
        if (until > auth::UtcStamp(now)) {
            // The stamp's own time, read back for the clerk's clock.
            std::tm tm{};
            std::istringstream(until) >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
            RaiseLockedOut(std::chrono::system_clock::from_time_t(timegm(&tm)));
        }
    }

    const auto r = c.Query(
        "SELECT Us_Id, Us_Name, Us_AcNum, Us_Branch, Us_PassHash, Us_Enabled FROM ORV_User "
        "WHERE Us_Login = $1",
        key);
    // Verified for unknown names too, so that the time taken tells nothing.
    const std::string hash = r.rows.empty() ? std::string() : sql::AsText(r.rows[0][4]);
    const bool match = auth::VerifyPassword(password, hash);
    if (r.rows.empty() || !match) {
        // Unknown names count too, so that a pause tells nothing either.
        if (!counting || name.size() > kLongestKeptName) error::Raise(error::kLoginFailed);
        std::optional<std::chrono::system_clock::time_point> pause;
        try {
            const std::string stamp = auth::UtcStamp(now);
            const Value old[] = {auth::UtcStamp(now - kFailuresKept), stamp};
            c.Execute(
                "DELETE FROM ORV_LoginFailure WHERE COALESCE(Lf_LastAt, '') < $1 AND "
                "COALESCE(Lf_LockedUntil, '') < $2",
                old);
            const Value failed[] = {std::string(name), stamp};
            c.Execute(
                "INSERT INTO ORV_LoginFailure (Lf_Login, Lf_Count, Lf_LastAt) VALUES ($1, 1, $2) "
                "ON CONFLICT (Lf_Login) DO UPDATE SET Lf_Count = Lf_Count + 1, Lf_LastAt = $2",
                failed);
            const std::int64_t count = sql::AsInt(
                c.Query("SELECT Lf_Count FROM ORV_LoginFailure WHERE Lf_Login = $1", key)
                    .rows.at(0)
                    .at(0));
            if (count >= kFailuresBeforePause) {
                const auto until = now + kPause;
                const Value locked[] = {std::string(name), auth::UtcStamp(until)};
                c.Execute(
                    "UPDATE ORV_LoginFailure SET Lf_Count = 0, Lf_LockedUntil = $2 "
                    "WHERE Lf_Login = $1",
                    locked);
                pause = until;
            }
            counting->Commit();
        } catch (const sql::Error&) {
            pause.reset();
        }
        if (pause) RaiseLockedOut(*pause);
        error::Raise(error::kLoginFailed);
    }
    if (counting) {
        try {
            if (!failures.rows.empty())
                c.Execute("DELETE FROM ORV_LoginFailure WHERE Lf_Login = $1", key);
            counting->Commit();
        } catch (const sql::Error&) {
        }
    }
    const auto& row = r.rows[0];
    if (sql::AsInt(row[5]) != 1) error::Raise(error::kUserDisabled);
    SignedInUser user;
    user.id = sql::AsInt(row[0]);
    user.name = sql::AsText(row[1]);
    user.accountNumber = sql::AsText(row[2]);
    user.branch = sql::AsInt(row[3]);
    user_ = std::move(user);
}

vb::Variant Bank::BankId() {
    // Asked at every number typed; a database's bank does not change under a connection.
    if (!bankId_) {
        const auto r = Connected().Query("SELECT Bk_Id FROM ORV_Bank ORDER BY Bk_Id LIMIT 1");
        if (r.rows.empty()) error::Raise(error::kNoBank);
        bankId_ = r.rows[0][0];
    }
    return ToVariant(*bankId_);
}

vb::Variant Bank::BranchId() {
    SignedIn();
    return ToVariant(Value(user_.branch));
}

void Bank::ReplaceList(const std::function<sql::Result(sql::Connection&)>& run, bool needsUser) {
    // Emptied first: a failing call must never leave an earlier call's rows to be read.
    list_.Clear();
    sql::Connection& c = needsUser ? SignedIn() : Connected();
    list_.Replace(run(c));
}

void Bank::LoadReferenceList(ReferenceKind kind) {
    std::string_view query;
    switch (kind) {
    case ReferenceKind::AccountType:
        query = "SELECT At_Code, At_Name FROM ORV_AccountType ORDER BY At_Code";
        break;
    case ReferenceKind::CustType:
        query = "SELECT Ct_Code, Ct_Name FROM ORV_CustType ORDER BY Ct_Code";
        break;
    case ReferenceKind::CustClass:
        query = "SELECT Cc_Code, Cc_Name FROM ORV_CustClass ORDER BY Cc_Code";
        break;
    case ReferenceKind::Currency:
        query = "SELECT Cy_Code, Cy_Short, Cy_Name FROM ORV_Currency ORDER BY Cy_Code";
        break;
    }
    ReplaceList([query](sql::Connection& c) { return c.Query(query); }, true);
}

vb::Variant Bank::DefaultCurrency() {
    const auto r = SignedIn().Query(
        "SELECT Cy_Code FROM ORV_Currency WHERE Cy_IsDefault = 1 ORDER BY Cy_Code LIMIT 1");
    if (r.rows.empty()) error::Raise(error::kNoDefaultCurrency);
    return ToVariant(r.rows[0][0]);
}

void Bank::AccountList(std::string_view query) {
    // A new lookup: what the last one learnt of signatures is for another account.
    ForgetOnFile();
    ReplaceList([query](sql::Connection& c) { return c.QueryReadOnly(query); }, true);
}

void Bank::AgentList(double accountId) {
    const std::int64_t id = WholeNumber(accountId, 0);
    ForgetOnFile();
    // Agents who may no longer act for the account are not offered. The same round trip says
    // for whom of the account a signature is on file (the rows after the agents), so that the
    // lookup's probes need none of their own.
    std::set<std::pair<std::int64_t, std::int64_t>> onFile;
    std::map<std::pair<std::int64_t, std::int64_t>, Pending> pending;
    ReplaceList(
        [id, &onFile, &pending](sql::Connection& c) {
            const Value params[] = {id};
            sql::Result r = c.Query(
                "SELECT Ag_Id, Ag_MaId, Ag_Relation, Ag_IdNumber, Ag_Name, Ag_Phone, "
                "Ag_ValidUntil, 0 AS OnFile, NULL AS OnFileKind FROM ORV_Agent "
                "WHERE Ag_MaId = $1 AND Ag_Enabled = 1 "
                "UNION ALL SELECT s.AgId, NULL, NULL, NULL, NULL, NULL, NULL, 1, s.Kind FROM "
                "(SELECT DISTINCT Sg_AgId AS AgId, Sg_Kind AS Kind FROM ORV_V_SignatureState "
                "WHERE Sg_MaId = $1 AND " ON_FILE
                ") s "
                // And who made what waits for a second officer, for the replace question.
                "UNION ALL SELECT v.Sg_AgId, NULL, NULL, NULL, u.Us_Login, NULL, v.Sg_StoredAt, "
                "2, v.Sg_Kind FROM ORV_V_SignatureState v JOIN ORV_User u ON u.Us_Id = "
                "v.Sg_UserId WHERE v.Sg_MaId = $1 AND v.Sg_State = 'made' ORDER BY 8, 1",
                params);
            constexpr std::size_t kListed = 7;
            r.columns.resize(kListed);
            std::size_t agents = 0;
            for (auto& row : r.rows) {
                const std::int64_t what = sql::AsInt(row[kListed]);
                if (what == 0) {
                    row.resize(kListed);
                    ++agents;
                } else if (what == 1) {
                    onFile.emplace(sql::AsInt(row[0]), sql::AsInt(row[kListed + 1]));
                } else {
                    pending[{sql::AsInt(row[0]), sql::AsInt(row[kListed + 1])}] = {
                        sql::AsText(row[4]), DeskTime(row[6], false)};
                }
            }
            r.rows.resize(agents);
            return r;
        },
        true);
    onFile_ = std::move(onFile);
    pending_ = std::move(pending);
    onFileAccount_ = id;
    events::Report(events::Event::Lookup, Where(), {{"TAWQI_ACCOUNT_ID", std::to_string(id)}});
}

void Bank::ForgetOnFile() {
    onFileAccount_ = 0;
    onFile_.clear();
    pending_.clear();
    fetched_.clear();
}

void Bank::Run(std::string_view query, std::string_view accessCode) {
    if (!SameSecret(accessCode, win32::InstallSetting("ApiAccessCode")))
        error::Raise(error::kAccessDenied);
    ReplaceList([query](sql::Connection& c) { return c.QueryReadOnly(query); }, true);
}

Bank::Signature Bank::FindSignature(double accountId, std::int64_t kind, double agentId) {
    sql::Connection& c = SignedIn();
    const std::int64_t account = WholeNumber(accountId, 0);
    const std::int64_t agent = WholeNumber(agentId, 0);
    if (kind < 1) error::Raise(error::kBadArgument);
    // Account 0 is the program's "no account shown".
    if (account == 0) return {nullptr, error::kNoSignature};
    const SignatureKey key{account, agent, kind};
    if (const auto it = fetched_.find(key); it != fetched_.end())
        return {it->second.picture, it->second.picture ? 0 : it->second.error, it->second.version};
    if (account == onFileAccount_ && !onFile_.contains({agent, kind}))
        return {nullptr, error::kNoSignature};

    // Fetched and checked once, however often the lookup asks. Nothing found is not kept: that
    // is known only from the agents' round trip, which says it for the whole account.
    const auto fetch = [&]() -> Fetched {
        const Value params[] = {account, agent, kind};
        const auto r = c.Query(
            "SELECT Sg_Data, Sg_Sha256, Sg_Version FROM ORV_Signature WHERE Sg_Id = (SELECT "
            "Sg_Id FROM ORV_V_SignatureState WHERE Sg_MaId = $1 AND Sg_AgId = $2 AND "
            "Sg_Kind = $3 AND " ON_FILE " ORDER BY Sg_Version DESC LIMIT 1)",
            params);
        if (r.rows.empty()) return {nullptr, error::kNoSignature};
        // A damaged picture is named by its version, for the one who looks into it.
        const std::int64_t version = sql::AsInt(r.rows[0][2]);
        picture::PictureRef pic = SoundPicture(r.rows[0][0], r.rows[0][1]);
        const std::int32_t error = pic ? 0 : error::kCorruptSignature;
        return {std::move(pic), error, version};
    };
    Fetched f = fetch();
    if (f.error == error::kNoSignature) return {nullptr, error::kNoSignature};
    const Fetched& kept = fetched_.insert_or_assign(key, std::move(f)).first->second;
    return {kept.picture, kept.picture ? 0 : kept.error, kept.version};
}

std::int64_t Bank::SignSizeLimitKB(sql::Connection& c, bool fresh) {
    const auto now = std::chrono::steady_clock::now();
    if (fresh || !signSizeKB_ || now - signSizeReadAt_ > kSignSizeLife) {
        const auto r =
            c.Query("SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = 'Sys_SignSize'");
        signSizeKB_ = SignSizeKB(r.rows.empty() ? Value(nullptr) : r.rows[0][0]);
        signSizeReadAt_ = now;
    }
    return *signSizeKB_;
}

bool Bank::SaveSignature(double accountId, std::int64_t kind, std::string_view windowsPath,
                         double agentId) {
    using events::Event;
    std::int64_t account = 0, agent = 0;
    bool replacing = false;
    lastSaveId_.clear();
    lastVersion_ = 0;
    lastPending_ = false;
    // The record as the bank knows it: internal ids and the version, never the number.
    const auto record = [&](std::vector<win32::EventField> more) {
        more.push_back({"TAWQI_ACCOUNT_ID", std::to_string(account)});
        more.push_back({"TAWQI_AGENT_ID", std::to_string(agent)});
        more.push_back({"TAWQI_KIND", std::to_string(kind)});
        if (lastVersion_ != 0) more.push_back({"TAWQI_VERSION", std::to_string(lastVersion_)});
        if (lastPending_) more.push_back({"TAWQI_STEP", "made"});
        if (!lastSaveId_.empty()) more.push_back({"TAWQI_SAVE_ID", lastSaveId_});
        return more;
    };
    try {
        account = WholeNumber(accountId, 0);
        agent = WholeNumber(agentId, 0);
        // What the lookup learnt: a version is on file for this person, so the save replaces it.
        replacing = account == onFileAccount_ && onFile_.contains({agent, kind});
        SaveChecked(accountId, kind, windowsPath, agentId);
    } catch (const vb::VbError& e) {
        if (e.number() == error::kSaveUnknown)
            events::Report(Event::SaveOutcomeUnknown, Where(), record({}));
        else
            events::Report(Event::SaveRefused, Where(),
                           record({{"TAWQI_REASON", ReasonName(e.number())}}));
        throw;
    } catch (const sql::Error& e) {
        events::Report(Event::SaveRefused, Where(),
                       record({{"TAWQI_REASON", e.kind() == sql::ErrorKind::ConnectionLost
                                                    ? "connection-lost-not-stored"
                                                    : "database"}}));
        throw;
    }
    events::Report(replacing ? Event::Replaced : Event::Stored, Where(), record({}));
    return lastPending_;
}

void Bank::SaveChecked(double accountId, std::int64_t kind, std::string_view windowsPath,
                       double agentId) {
    sql::Connection& c = SignedIn();
    // Whatever comes of it, the next probe asks the database again.
    ForgetOnFile();
    const std::int64_t account = WholeNumber(accountId, 0);
    const std::int64_t agent = WholeNumber(agentId, 0);
    if (kind < 1) error::Raise(error::kBadArgument);
    // A server checks the account and the agent in the save's own call: one round trip.
    const bool server = c.engine() == sql::Engine::Postgres;

    if (!server) {
        // The kinds and applications the bank stores come in the account's round trip, and are
        // checked first, as the server's save checks them.
        const Value params[] = {account};
        const auto r = c.Query(
            "SELECT (SELECT Ma_AcNum FROM ORV_V_Master WHERE Ma_Id = $1), (SELECT Sv_Value FROM "
            "ORV_SystemValue WHERE Sv_Name = 'Sys_SignKinds'), (SELECT Sv_Value FROM "
            "ORV_SystemValue WHERE Sv_Name = 'Sys_AppIds')",
            params);
        const auto& row = r.rows.at(0);
        if (!Listed(kind, row[1], kKnownKinds)) error::Raise(error::kUnknownKind);
        if (!Listed(appId_, row[2], kKnownApps)) error::Raise(error::kUnknownApp);
        if (sql::IsNull(row[0])) error::Raise(error::kNoAccount);
        if (!user_.accountNumber.empty() && sql::AsText(row[0]) == user_.accountNumber)
            error::Raise(error::kOwnAccount);
    }
    if (!server && agent != 0) {
        const Value params[] = {agent, account};
        const auto r = c.Query(
            "SELECT Ag_Id FROM ORV_Agent WHERE Ag_Id = $1 AND Ag_MaId = $2 AND Ag_Enabled = 1",
            params);
        if (r.rows.empty()) error::Raise(error::kNotAgent);
    }

    // The file, read now: the caller deletes it right after a success. Read no further than
    // a picture over the limit needs, whatever the file claims to be. A server desk reads with
    // the limit it knows; a picture that is over it is measured again against the limit read
    // afresh, so that a raised limit is never refused on an old value.
    const fs::path file = win32::LocalPath(windowsPath);
    std::int64_t limitKB = 0;
    std::optional<std::string> read;
    double sizeKB = 0;
    for (bool fresh = !server;; fresh = true) {
        limitKB = SignSizeLimitKB(c, fresh);
        const std::size_t cap = static_cast<std::size_t>(limitKB + 1) * 1024;
        // Regular files only: a FIFO or a device would hold the caller's window.
        read.reset();
        if (!file.empty()) read = win32::ReadRegularFile(file, cap + 1);
        if (!read) error::Raise(error::kFileUnreadable);
        // Whole kilobytes, a half to the even one, exactly as the save command counts them.
        sizeKB = vb::RoundHalfEven(static_cast<double>(read->size()) / 1024.0);
        if (sizeKB <= static_cast<double>(limitKB) || fresh) break;
    }
    std::string& bytes = *read;

    if (!IsJpegStart(bytes)) error::Raise(error::kNotJpeg);
    if (sizeKB > static_cast<double>(limitKB)) {
        RaiseTooLarge(limitKB);
    }
    if (!picture::JpegReadable(bytes)) error::Raise(error::kNotJpeg);

    sql::Blob data{std::move(bytes)};
    if (server)
        StoreOnServer(c, account, kind, agent, std::move(data));
    else
        StoreEmbedded(c, account, kind, agent, std::move(data));
}

// One call of the server's own save, which checks the account, the agent, the picture and its
// size, and stamps the version, the clerk and the time itself. Its outcome is always learnt
// from the server, never guessed: a reply that is lost or late is followed by the server's
// own answer for the save's id.
void Bank::StoreOnServer(sql::Connection& c, std::int64_t account, std::int64_t kind,
                         std::int64_t agent, sql::Blob data) {
    const std::string sha = auth::Sha256Hex(data.bytes);
    const auto patience = std::chrono::seconds(InstallNumber("SaveOutcomeTimeout", 60, 1, 3600));
    // An earlier save of this person whose outcome is not known yet is learnt first: were it
    // stored, the same picture again would be a second version of it.
    for (auto it = unknown_.begin(); it != unknown_.end(); ++it) {
        if (it->account != account || it->kind != kind || it->agent != agent ||
            it->login != login_ || it->server != server_ || it->database != database_)
            continue;
        const std::optional<bool> stored = AskOutcome(c, *it, patience);
        if (!stored) error::Raise(error::kSaveUnknown);
        const bool same = it->sha256 == sha;
        unknown_.erase(it);
        if (*stored && same) return;
        break;
    }

    UnknownSave save{NewSaveId(), login_, server_, database_, sha, account, kind, agent};
    lastSaveId_ = save.saveId;
    const Value params[] = {
        account, kind, agent, std::move(data), static_cast<std::int64_t>(appId_), save.saveId};
    if (gSaveHook) gSaveHook(gSaveHookContext);
    // The desk's own bound on the wait for the reply: a commit waiting for a standby that is
    // gone is never cancelled, only no longer waited for.
    const ReplyBound bound(c);
    c.TakeWarnings();
    const auto unknown = [&](const std::string& why) {
        const std::optional<bool> stored = AskOutcome(c, save, patience);
        if (!stored) {
            unknown_.push_back(save);
            error::Raise(error::kSaveUnknown, why);
        }
        if (!*stored) error::Raise(error::kConnectionLost, why);
    };
    for (int attempt = 1;; ++attempt) {
        try {
            c.Query(
                "CALL tawqi_save_signature_and_commit($1, $2::integer, $3, $4, $5::integer, "
                "$6, NULL)",
                params);
            // Committed here but not confirmed by the synchronous standby: a failover now could
            // lose it, so its outcome is the new primary's answer.
            const std::vector<std::string> warnings = c.TakeWarnings();
            for (const std::string& w : warnings) lastPending_ |= w.starts_with("TQ030:");
            for (const std::string& w : warnings) {
                if (w.starts_with("57P01:") || w.starts_with("57014:")) return unknown(w);
            }
            return;
        } catch (const sql::Error& e) {
            // The reply is lost, not necessarily the save: the server says which.
            if (e.kind() == sql::ErrorKind::ConnectionLost) {
                // Told before the probe connects again, as the member's own failure would be.
                CallFailed(e);
                return unknown(e.what());
            }
            const std::string& code = e.serverCode();
            if (code == "TQ001") error::Raise(error::kNotSignedIn);
            if (code == "TQ002") error::Raise(error::kUserDisabled);
            if (code == "TQ003") error::Raise(error::kNoAccount);
            if (code == "TQ004") error::Raise(error::kOwnAccount);
            if (code == "TQ005") error::Raise(error::kNotAgent);
            if (code == "TQ006") error::Raise(error::kNotJpeg);
            if (code == "TQ007" || code == "TQ012") {
                // The limit was lowered since this desk read it: told as the desk tells it.
                std::int64_t limitKB = 0;
                try {
                    limitKB = SignSizeLimitKB(c, true);
                } catch (const sql::Error&) {
                    error::Raise(error::kTooLarge, e.what());
                }
                RaiseTooLarge(limitKB);
            }
            if (code == "TQ008" || code == "TQ010") error::Raise(error::kBadArgument, e.what());
            if (code == "TQ013") error::Raise(error::kUnknownKind, e.what());
            if (code == "TQ014") error::Raise(error::kUnknownApp, e.what());
            if (code == "TQ015") error::Raise(error::kTooManySaves, e.what());
            if (code == "TQ020") error::Raise(error::kPendingExists);
            // A standby refused it (a primary that came back as one): the same save, with the
            // same id, goes to the primary. A concurrent transaction won: the same again.
            const bool retry =
                e.kind() == sql::ErrorKind::Serialization || e.kind() == sql::ErrorKind::ReadOnly;
            if (!retry || attempt == kSaveAttempts) throw;
        }
    }
}

std::optional<bool> Bank::AskOutcome(sql::Connection& c, const UnknownSave& save,
                                     std::chrono::steady_clock::duration patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    auto pause = std::chrono::milliseconds(250);
    const Value params[] = {save.saveId, save.account, save.kind, save.agent};
    const ReplyBound bound(c);
    for (;;) {
        try {
            // On a new connection when the last one broke: the first server of the list that
            // accepts writes. The answer waits while the save is still running there.
            const auto r = c.Query("SELECT tawqi_save_outcome($1, $2, $3::integer, $4)", params);
            return !sql::IsNull(r.rows.at(0).at(0));
        } catch (const sql::Error& e) {
            const std::string& code = e.serverCode();
            if (code == "TQ001") error::Raise(error::kNotSignedIn);
            if (code == "TQ008" || code == "TQ010") error::Raise(error::kBadArgument, e.what());
            // Anything else may pass: a server starting, a standby being promoted.
        }
        if (std::chrono::steady_clock::now() + pause >= deadline) return std::nullopt;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(4000));
    }
}

// At the sign-in: what came of the clerk's saves that no server could tell before, each asked
// once; those still without an answer wait for the next save of their person.
void Bank::ResolveUnknownSaves(sql::Connection& c) {
    std::erase_if(unknown_, [&](const UnknownSave& save) {
        if (save.login != login_ || save.server != server_ || save.database != database_)
            return false;
        try {
            return AskOutcome(c, save, std::chrono::steady_clock::duration::zero()).has_value();
        } catch (const vb::VbError&) {
            return false;
        }
    });
}

// One desk's file: the next version under SQLite's write lock, committed to the disk.
void Bank::StoreEmbedded(sql::Connection& c, std::int64_t account, std::int64_t kind,
                         std::int64_t agent, sql::Blob data) {
    const std::string sha = auth::Sha256Hex(data.bytes);
    const auto size = static_cast<std::int64_t>(data.bytes.size());
    std::minstd_rand jitter(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count()));
    for (int attempt = 1;; ++attempt) {
        try {
            sql::Transaction t(c);
            const Value key[] = {account, agent, kind};
            // The server's rule, kept here: another clerk's pending specimen of the person
            // stands until it is decided.
            const Value mine[] = {account, agent, kind, user_.id};
            const bool fourEyes = FourEyesOn(c);
            if (fourEyes &&
                !c.Query("SELECT 1 FROM ORV_V_SignatureState WHERE Sg_MaId = $1 AND Sg_AgId = $2 "
                         "AND Sg_Kind = $3 AND Sg_State = 'made' AND Sg_UserId <> $4",
                         mine)
                     .rows.empty())
                error::Raise(error::kPendingExists);
            const auto r = c.Query(
                "SELECT COALESCE(MAX(Sg_Version), 0) FROM ORV_Signature WHERE Sg_MaId = $1 "
                "AND Sg_AgId = $2 AND Sg_Kind = $3",
                key);
            const std::int64_t version = sql::AsInt(r.rows.at(0).at(0)) + 1;
            const Value row[] = {account, agent, kind, version, data, size, sha,
                                 user_.id, static_cast<std::int64_t>(appId_), auth::UtcStamp()};
            c.Execute(
                "INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
                "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) "
                "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)",
                row);
            // With four eyes off every version is saved on file at once.
            const Value stored[] = {account, agent, kind, version};
            const bool pending =
                fourEyes &&
                sql::AsText(c.Query("SELECT Sg_State FROM ORV_V_SignatureState WHERE Sg_MaId = $1 "
                                    "AND Sg_AgId = $2 AND Sg_Kind = $3 AND Sg_Version = $4",
                                    stored)
                                .rows.at(0)
                                .at(0)) == "made";
            if (gSaveHook) gSaveHook(gSaveHookContext);
            t.Commit();
            lastVersion_ = version;
            lastPending_ = pending;
            return;
        } catch (const sql::Error& e) {
            const bool retry = e.kind() == sql::ErrorKind::Constraint ||
                               e.kind() == sql::ErrorKind::Serialization;
            if (!retry || attempt == kSaveAttempts) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + jitter() % 20 * attempt));
        }
    }
}

// ---- Four eyes ---------------------------------------------------------------------------

std::int32_t Bank::FourEyes() {
    return ReadFourEyes(SignedIn());
}

bool Bank::IsChecker() {
    sql::Connection& c = SignedIn();
    if (c.engine() == sql::Engine::Postgres)
        return sql::AsInt(c.Query("SELECT tawqi_is_checker()::integer").rows.at(0).at(0)) == 1;
    const Value id[] = {user_.id};
    const auto r =
        c.Query("SELECT Us_Checker FROM ORV_User WHERE Us_Id = $1 AND Us_Enabled = 1", id);
    return !r.rows.empty() && sql::AsInt(r.rows[0][0]) == 1;
}

void Bank::RequireEmbeddedChecker(sql::Connection& c) {
    const Value id[] = {user_.id};
    const auto r = c.Query("SELECT Us_Checker, Us_Enabled FROM ORV_User WHERE Us_Id = $1", id);
    if (r.rows.empty()) error::Raise(error::kNotSignedIn);
    if (sql::AsInt(r.rows[0][1]) != 1) error::Raise(error::kUserDisabled);
    if (sql::AsInt(r.rows[0][0]) != 1) error::Raise(error::kNotChecker);
}

namespace {

// A checker's read or decision on a server: the refusals of who the session is, as the bank
// object's own.
sql::Result CheckerQuery(sql::Connection& c, std::string_view text,
                         std::span<const Value> params = {}) {
    try {
        return c.Query(text, params);
    } catch (const sql::Error& e) {
        const std::string& code = e.serverCode();
        if (code == "TQ001") error::Raise(error::kNotSignedIn);
        if (code == "TQ002") error::Raise(error::kUserDisabled);
        if (code == "TQ022") error::Raise(error::kNotChecker);
        throw;
    }
}

}  // namespace

void Bank::PendingList() {
    list_.Clear();
    sql::Connection& c = SignedIn();
    sql::Result r;
    if (c.engine() == sql::Engine::Postgres) {
        r = CheckerQuery(c, "SELECT * FROM tawqi_pending_list()");
    } else {
        RequireEmbeddedChecker(c);
        const Value me[] = {user_.id, user_.branch};
        r = c.Query(
            "SELECT t.St_Id, s.Sg_MaId, m.Ma_AcNum, m.Ma_Ccy, s.Sg_Kind, s.Sg_AgId, "
            "CASE WHEN s.Sg_AgId = 0 THEN CASE WHEN m.Ma_HideName = 0 THEN m.Ma_Name END "
            "ELSE a.Ag_Name END, u.Us_Login, t.St_At, t.St_Workstation, t.St_Address, "
            "s.Sg_Sha256, s.Sg_Version, COALESCE((SELECT o.Sg_Version FROM ORV_V_SignatureState "
            "o WHERE o.Sg_MaId = s.Sg_MaId AND o.Sg_AgId = s.Sg_AgId AND o.Sg_Kind = s.Sg_Kind "
            "AND o." ON_FILE
            " ORDER BY o.Sg_Version DESC LIMIT 1), 0) "
            "FROM ORV_V_SignatureState v JOIN ORV_Signature s ON s.Sg_Id = v.Sg_Id "
            "JOIN ORV_SignatureStep t ON t.St_SgId = s.Sg_Id AND t.St_Step = 'made' "
            "JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId JOIN ORV_User u ON u.Us_Id = s.Sg_UserId "
            "LEFT JOIN ORV_Agent a ON a.Ag_Id = s.Sg_AgId AND s.Sg_AgId <> 0 "
            "WHERE v.Sg_State = 'made' AND m.Ma_Branch = $2 AND s.Sg_UserId <> $1 "
            "ORDER BY t.St_At, t.St_Id",
            me);
    }
    for (auto& row : r.rows) row.at(8) = DeskTime(row[8], true);
    list_.Replace(std::move(r));
}

picture::PictureRef Bank::CheckedPicture(const sql::Result& r) {
    if (r.rows.empty()) error::Raise(error::kNoSignature);
    picture::PictureRef pic = SoundPicture(r.rows[0][0], r.rows[0][1]);
    if (!pic) error::Raise(error::kCorruptSignature);
    return pic;
}

picture::PictureRef Bank::PendingPicture(double stepId) {
    sql::Connection& c = SignedIn();
    const std::int64_t step = WholeNumber(stepId, 1);
    const Value params[] = {step};
    if (c.engine() == sql::Engine::Postgres)
        return CheckedPicture(
            CheckerQuery(c, "SELECT data, sha256 FROM tawqi_pending_picture($1)", params));
    RequireEmbeddedChecker(c);
    const Value key[] = {step, user_.branch};
    return CheckedPicture(c.Query(
        "SELECT s.Sg_Data, s.Sg_Sha256 FROM ORV_SignatureStep t JOIN ORV_Signature s ON "
        "s.Sg_Id = t.St_SgId JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId WHERE t.St_Id = $1 AND "
        "t.St_Step = 'made' AND m.Ma_Branch = $2",
        key));
}

void Bank::VersionList(double accountId, std::int64_t kind, double agentId) {
    list_.Clear();
    sql::Connection& c = SignedIn();
    const std::int64_t account = WholeNumber(accountId, 0);
    const std::int64_t agent = WholeNumber(agentId, 0);
    if (kind < 1) error::Raise(error::kBadArgument);
    sql::Result r;
    if (c.engine() == sql::Engine::Postgres) {
        const Value params[] = {account, kind, agent};
        r = CheckerQuery(c,
                         "SELECT version, state, on_file::integer, maker, made_at, decider, "
                         "decided_at, reason FROM tawqi_versions($1, $2::integer, $3)",
                         params);
    } else {
        RequireEmbeddedChecker(c);
        const Value params[] = {account, kind, agent, user_.branch};
        r = c.Query(
            "SELECT v.Sg_Version, v.Sg_State, v.Sg_Version = (SELECT o.Sg_Version FROM "
            "ORV_V_SignatureState o WHERE o.Sg_MaId = v.Sg_MaId AND o.Sg_AgId = v.Sg_AgId AND "
            "o.Sg_Kind = v.Sg_Kind AND o." ON_FILE
            " ORDER BY o.Sg_Version DESC LIMIT 1), "
            "u.Us_Login, v.Sg_StoredAt, COALESCE(du.Us_Login, ''), COALESCE(d.St_At, ''), "
            "COALESCE(d.St_Reason, '') FROM ORV_V_SignatureState v "
            "JOIN ORV_Master m ON m.Ma_Id = v.Sg_MaId JOIN ORV_User u ON u.Us_Id = v.Sg_UserId "
            "LEFT JOIN ORV_SignatureStep d ON d.St_Id = (SELECT t.St_Id FROM ORV_SignatureStep "
            "t WHERE t.St_SgId = v.Sg_Id AND t.St_Step IN ('approved', 'rejected', "
            "'withdrawn') ORDER BY t.St_Id DESC LIMIT 1) "
            "LEFT JOIN ORV_User du ON du.Us_Id = d.St_UserId "
            "WHERE v.Sg_MaId = $1 AND v.Sg_Kind = $2 AND v.Sg_AgId = $3 AND m.Ma_Branch = $4 "
            "ORDER BY v.Sg_Version DESC",
            params);
    }
    sql::Result out;
    out.columns = {"version", "state", "maker", "made_at", "decider", "decided_at", "reason"};
    for (auto& row : r.rows) {
        const bool onFile = !sql::IsNull(row[2]) && sql::AsInt(row[2]) == 1;
        out.rows.push_back(
            {row[0], StateText(sql::AsText(row[1]), onFile), row[3], DeskTime(row[4], true), row[5],
             sql::AsText(row[6]).empty() ? Value(std::string()) : Value(DeskTime(row[6], true)),
             row[7]});
    }
    list_.Replace(std::move(out));
}

picture::PictureRef Bank::VersionPicture(double accountId, std::int64_t kind, double agentId,
                                         double versionNumber) {
    sql::Connection& c = SignedIn();
    const std::int64_t account = WholeNumber(accountId, 0);
    const std::int64_t agent = WholeNumber(agentId, 0);
    const std::int64_t version = WholeNumber(versionNumber, 1);
    if (kind < 1) error::Raise(error::kBadArgument);
    const Value params[] = {account, kind, agent, version};
    if (c.engine() == sql::Engine::Postgres)
        return CheckedPicture(CheckerQuery(
            c, "SELECT data, sha256 FROM tawqi_version_picture($1, $2::integer, $3, $4)", params));
    RequireEmbeddedChecker(c);
    const Value key[] = {account, kind, agent, version, user_.branch};
    return CheckedPicture(
        c.Query("SELECT s.Sg_Data, s.Sg_Sha256 FROM ORV_Signature s JOIN ORV_Master m ON m.Ma_Id = "
                "s.Sg_MaId WHERE s.Sg_MaId = $1 AND s.Sg_Kind = $2 AND s.Sg_AgId = $3 AND "
                "s.Sg_Version = $4 AND m.Ma_Branch = $5",
                key));
}

void Bank::Decide(double stepId, bool approve, std::string_view sha256, std::string_view reason) {
    sql::Connection& c = SignedIn();
    const std::int64_t step = WholeNumber(stepId, 1);
    const std::string sha = vb::LowerAscii(sha256);
    const std::string why = vb::Trim(reason);
    // Whatever comes of it, the next lookup asks again what is on file.
    ForgetOnFile();
    if (c.engine() == sql::Engine::Postgres) {
        const Value params[] = {step, std::int64_t{approve ? 1 : 0}, sha, why};
        try {
            CheckerQuery(c, "SELECT tawqi_decide($1, $2::integer::boolean, $3, $4)", params);
        } catch (const sql::Error& e) {
            const std::string& code = e.serverCode();
            if (code == "TQ008") error::Raise(error::kBadArgument, e.what());
            if (code == "TQ021") error::Raise(error::kFourEyesOff);
            if (code == "TQ023") error::Raise(error::kOtherBranch);
            if (code == "TQ024") error::Raise(error::kAlreadyDecided);
            if (code == "TQ025") error::Raise(error::kOwnSpecimen);
            if (code == "TQ026") error::Raise(error::kNoReason);
            if (code == "TQ027") error::Raise(error::kShaMismatch);
            throw;
        }
    } else {
        DecideEmbedded(c, step, approve, sha, why);
    }
    events::Report(approve ? events::Event::Approved : events::Event::Rejected, Where(),
                   {{"TAWQI_STEP_ID", std::to_string(step)}, {"TAWQI_SHA256", sha}});
}

// The server's tawqi_decide, step for step, in one writing transaction of the file.
void Bank::DecideEmbedded(sql::Connection& c, std::int64_t step, bool approve,
                          const std::string& sha, const std::string& reason) {
    sql::Transaction t(c);
    RequireEmbeddedChecker(c);
    if (!FourEyesOn(c)) error::Raise(error::kFourEyesOff);
    const Value key[] = {step};
    const auto made = c.Query(
        "SELECT t.St_SgId, s.Sg_UserId, s.Sg_Sha256, m.Ma_Branch, (SELECT l.St_Step FROM "
        "ORV_SignatureStep l WHERE l.St_SgId = t.St_SgId ORDER BY l.St_Id DESC LIMIT 1) "
        "FROM ORV_SignatureStep t JOIN ORV_Signature s ON s.Sg_Id = t.St_SgId JOIN ORV_Master m "
        "ON m.Ma_Id = s.Sg_MaId WHERE t.St_Id = $1 AND t.St_Step = 'made'",
        key);
    if (made.rows.empty()) error::Raise(error::kBadArgument);
    const auto& row = made.rows[0];
    if (sql::AsInt(row[3]) != user_.branch) error::Raise(error::kOtherBranch);
    if (sql::AsText(row[4]) != "made") error::Raise(error::kAlreadyDecided);
    if (sql::AsInt(row[1]) == user_.id) error::Raise(error::kOwnSpecimen);
    if (!approve && reason.empty()) error::Raise(error::kNoReason);
    if (sha != sql::AsText(row[2])) error::Raise(error::kShaMismatch);
    const Value decision[] = {row[0],
                              std::string(approve ? "approved" : "rejected"),
                              user_.id,
                              auth::UtcStamp(),
                              sql::Workstation(),
                              row[2],
                              reason};
    c.Execute(
        "INSERT INTO ORV_SignatureStep (St_SgId, St_Step, St_UserId, St_At, St_Workstation, "
        "St_Sha256, St_Reason) VALUES ($1, $2, $3, $4, $5, $6, $7)",
        decision);
    t.Commit();
}

Bank::Pending Bank::PendingOf(double accountId, std::int64_t kind, double agentId) {
    sql::Connection& c = SignedIn();
    const std::int64_t account = WholeNumber(accountId, 0);
    const std::int64_t agent = WholeNumber(agentId, 0);
    if (kind < 1) error::Raise(error::kBadArgument);
    // The lookup's round trip said it for its account.
    if (account == onFileAccount_) {
        const auto it = pending_.find({agent, kind});
        return it == pending_.end() ? Pending{} : it->second;
    }
    const Value key[] = {account, agent, kind};
    const auto r = c.Query(
        "SELECT u.Us_Login, v.Sg_StoredAt FROM ORV_V_SignatureState v JOIN ORV_User u ON "
        "u.Us_Id = v.Sg_UserId WHERE v.Sg_MaId = $1 AND v.Sg_AgId = $2 AND v.Sg_Kind = $3 AND "
        "v.Sg_State = 'made' ORDER BY v.Sg_Version DESC LIMIT 1",
        key);
    if (r.rows.empty()) return {};
    return {sql::AsText(r.rows[0][0]), DeskTime(r.rows[0][1], false)};
}

events::Context Bank::Where() const {
    events::Context c;
    c.clerk = login_;
    c.clerkId = user_.id;
    c.server = server_;
    c.database = database_;
    return c;
}

std::string Bank::ConnectionDescription() const {
    return connection_ ? connection_->Describe() : std::string();
}

void Bank::CallSucceeded() {
    if (!usedConnection_ || !connection_) return;
    const std::string now = connection_->Describe();
    if (connectionLost_) {
        connectionLost_ = false;
        events::Report(events::Event::ConnectionRegained, Where(), {{"TAWQI_HOST", now}});
    }
    if (!describedAs_.empty() && now != describedAs_)
        events::Report(events::Event::Failover, Where(),
                       {{"TAWQI_FROM", describedAs_}, {"TAWQI_TO", now}});
    describedAs_ = now;
}

void Bank::CallFailed(const sql::Error& e) {
    const bool broken =
        e.kind() == sql::ErrorKind::ConnectionLost || e.kind() == sql::ErrorKind::Connect;
    if (!broken || connectionLost_ || describedAs_.empty()) return;
    connectionLost_ = true;
    events::Report(events::Event::ConnectionLost, Where(),
                   {{"TAWQI_HOST", describedAs_}, {"TAWQI_REASON", e.what()}});
}

namespace detail {
void SetSaveHook(SaveHook hook, void* context) {
    gSaveHook = hook;
    gSaveHookContext = context;
}
}  // namespace detail

}  // namespace tawqi::bank
