// SPDX-License-Identifier: Apache-2.0
#include "admin/Admin.h"

#include <signal.h>
#include <sodium.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin/Diagnose.h"
#include "admin/Import.h"
#include "bank/auth/Password.h"
#include "bank/auth/Stamp.h"
#include "bank/sql/Sql.h"
#include "vb/Variant.h"
#include "win32/AtomicFile.h"
#include "win32/Win32.h"

namespace tawqi::admin {

namespace sql = bank::sql;
namespace fs = std::filesystem;
using sql::Value;

namespace {

constexpr const char* kUsage =
    R"usage(Usage: tawqi-admin [--server HOST[:PORT]] --database NAME COMMAND [ARGS]
       tawqi-admin --help | --version

Looks after Tawqi's central database. Without --server, or with --server "(local)", the
database is the embedded file NAME.db in the installation's data folder (install.ini beside the
program, [Install] DataFolder), or else in $XDG_DATA_HOME/tawqi (~/.local/share/tawqi when
XDG_DATA_HOME is not set). With a server it is PostgreSQL; the user name and password come
only from libpq's own sources (PGUSER, PGPASSWORD, ~/.pgpass, PGSERVICEFILE).

Commands:
  init                            create the database, or bring its schema to the newest version
  demo [--accounts N]             load the demo bank (bank 5, default 5000 accounts) into a new,
                                  empty database, with the operator "demo"
  user add LOGIN --name NAME --branch N [--account ACNUM]
                                  add an operator; on a server also the operator's own login
                                  role, a member of tawqi_clerks, with a SCRAM-SHA-256 password
  user reset LOGIN                set an operator's password (on a server: the role's, making the
                                  role when it is missing)
  user disable LOGIN | user enable LOGIN
                                  on a server the role loses or gets back its login too
  user list
  set NAME VALUE                  set a system value (Sys_SignSize: the size limit in KB, such
                                  as 30 or 45.7)
  get NAME                        show a system value
  bank [--id N --name NAME]       show or set the bank this installation serves
  branch add N NAME | branch list
  signatures ACNUM CCY            list the stored signatures of an account, every version
  export ACNUM CCY [--agent ID] [--version V] [--force] FILE
                                  write a stored signature to FILE, byte for byte (default: the
                                  holder, agent 0; the newest version); an existing FILE is
                                  replaced only with --force
  verify                          check every stored version: its bytes against their sha256 and
                                  size, and versions running 1, 2, 3 ... for each person
  diagnose                        the settings this tool uses and where each comes from, the
                                  data folder or server, and whether the database opens
)usage";
// The commands after import's own lines.
constexpr const char* kUsageRest =
    R"usage(  grant ROLE                      PostgreSQL: make the workstations' login role, which must exist
                                  already, the gate the program opens before the sign-in: it reads
                                  the schema version and the system values, and nothing else
  revoke ROLE                     PostgreSQL: take those rights back from ROLE

Passwords are read from standard input, one line, or asked for without echo on a terminal;
they are never taken from the command line. A password has at least 12 characters and is not
the login name.

Exit status: 0 done, 1 usage error, 2 failure.
)usage";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<std::int64_t> ParseInt(const std::string& text, std::int64_t lo, std::int64_t hi) {
    std::int64_t v = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (text.empty() || ec != std::errc() || p != end || v < lo || v > hi) return std::nullopt;
    return v;
}

std::int64_t IntArg(const std::string& text, const char* what, std::int64_t lo, std::int64_t hi) {
    const auto v = ParseInt(text, lo, hi);
    if (!v)
        throw UsageError(std::string(what) + " must be a whole number from " + std::to_string(lo) +
                         " to " + std::to_string(hi) + ", not \"" + text + "\"");
    return *v;
}

bool HasControl(const std::string& s) {
    return std::any_of(s.begin(), s.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
}

// Free text that is stored and shown: a name, a login. Control characters would garble the
// listings and the program's labels.
std::string TextArg(const std::string& text, const char* what) {
    if (text.empty() || HasControl(text) || text.front() == ' ' || text.back() == ' ')
        throw UsageError(std::string(what) +
                         " must be non-empty, without control characters or outer blanks");
    return text;
}

// Database names become file names and PostgreSQL identifiers: a plain word only.
std::string DatabaseName(const std::string& name) {
    const bool ok = !name.empty() && name.size() <= 63 && name.front() != '-' &&
                    std::all_of(name.begin(), name.end(), [](char ch) {
                        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                               (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
                    });
    if (!ok)
        throw UsageError("the database name \"" + name +
                         "\" must be 1 to 63 letters, digits, '_' or '-'");
    return name;
}

using sql::QuoteIdentifier;

// ---- passwords ----------------------------------------------------------------------------

// A password string that is wiped when it goes.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string s) : s_(std::move(s)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& o) noexcept : s_(std::move(o.s_)) { o.Wipe(); }
    Secret& operator=(Secret&& o) noexcept {
        Wipe();
        s_ = std::move(o.s_);
        o.Wipe();
        return *this;
    }
    ~Secret() { Wipe(); }
    const std::string& str() const { return s_; }

private:
    void Wipe() {
        if (!s_.empty()) sodium_memzero(s_.data(), s_.size());
        s_.clear();
    }
    std::string s_;
};

// Echo goes back on even when the prompt is interrupted.
struct termios g_savedTerminal;
volatile sig_atomic_t g_echoOff = 0;

void RestoreTerminalAndDie(int sig) {
    if (g_echoOff) tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &g_savedTerminal) != 0) return;
        struct termios quiet = g_savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        oldInt_ = signal(SIGINT, RestoreTerminalAndDie);
        oldTerm_ = signal(SIGTERM, RestoreTerminalAndDie);
        oldHup_ = signal(SIGHUP, RestoreTerminalAndDie);
        g_echoOff = 1;
        if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) g_echoOff = 0;
        active_ = true;
    }
    ~EchoOff() {
        if (!active_) return;
        if (g_echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
        g_echoOff = 0;
        signal(SIGINT, oldInt_);
        signal(SIGTERM, oldTerm_);
        signal(SIGHUP, oldHup_);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
    void (*oldInt_)(int) = SIG_DFL;
    void (*oldTerm_)(int) = SIG_DFL;
    void (*oldHup_)(int) = SIG_DFL;
};

bool IsTerminal(std::istream& in) {
    return &in == &std::cin && isatty(STDIN_FILENO) == 1;
}

std::optional<Secret> ReadLine(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) {
        sodium_memzero(line.data(), line.size());
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return Secret(std::move(line));
}

constexpr std::ptrdiff_t kMinPasswordCharacters = 12;

// One line of standard input, or on a terminal a prompt without echo, asked twice.
Secret ReadPassword(std::istream& in, std::ostream& err, const std::string& login) {
    constexpr std::size_t kMaxLength = 1024;
    std::optional<Secret> first;
    if (IsTerminal(in)) {
        err << "New password for " << login << ": " << std::flush;
        {
            EchoOff quiet;
            first = ReadLine(in);
        }
        if (first) {
            err << "Again: " << std::flush;
            std::optional<Secret> again;
            {
                EchoOff quiet;
                again = ReadLine(in);
            }
            if (!again || again->str() != first->str())
                throw Failure("the two passwords differ; nothing was changed");
        }
    } else {
        first = ReadLine(in);
    }
    if (!first) throw Failure("no password on standard input; nothing was changed");
    if (first->str().empty()) throw Failure("an empty password is refused; nothing was changed");
    if (first->str().size() > kMaxLength)
        throw Failure("the password is longer than 1024 bytes; nothing was changed");
    // Characters, not bytes: an Arabic password is not twice as strong as it looks.
    const std::string& p = first->str();
    const auto characters = std::count_if(
        p.begin(), p.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
    if (characters < kMinPasswordCharacters)
        throw Failure("a password has at least " + std::to_string(kMinPasswordCharacters) +
                      " characters; nothing was changed");
    if (vb::EqualsNoCaseAscii(p, login))
        throw Failure("the password is the login name; nothing was changed");
    return std::move(*first);
}

std::string HashOf(const Secret& password) {
    return bank::auth::HashPassword(password.str());
}

// ---- command lines ------------------------------------------------------------------------

// A command's own arguments: positionals and the "--name value" options it knows.
struct CommandArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    const std::string* Option(const std::string& name) const {
        const auto it = options.find(name);
        return it == options.end() ? nullptr : &it->second;
    }
};

CommandArgs ParseCommandArgs(std::span<const std::string> args,
                             const std::set<std::string>& known) {
    CommandArgs parsed;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (onlyPositional || a.size() < 2 || a[0] != '-') {
            parsed.positional.push_back(a);
            continue;
        }
        if (a == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = a;
        std::optional<std::string> value;
        if (const auto eq = a.find('='); eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        if (!known.contains(name)) throw UsageError("unknown option " + name);
        if (!value) {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            value = args[++i];
        }
        if (parsed.options.contains(name)) throw UsageError(name + " is given twice");
        parsed.options[name] = *value;
    }
    return parsed;
}

void ExpectPositional(const CommandArgs& a, std::size_t count, const char* form) {
    if (a.positional.size() != count) throw UsageError(std::string("usage: ") + form);
}

bool IsPasswordOption(const std::string& a) {
    static const char* const names[] = {"--password", "--passwd", "--pass", "--pw", "-p"};
    for (const char* n : names) {
        const std::string name = n;
        if (a == name || a.rfind(name + "=", 0) == 0) return true;
    }
    return false;
}

// ---- the database -------------------------------------------------------------------------

struct Target {
    std::string server;  // empty: the embedded file (a local server is stored so)
    std::string database;
};

bool IsLocal(const std::string& server) {
    return server.empty() || vb::EqualsNoCaseAscii(server, "(local)");
}

// The installation's data folder (install.ini beside the program, [Install] DataFolder), else
// the administrator's own.
fs::path DataFolder() {
    return sql::SqliteFolder(win32::InstallSetting("DataFolder"));
}

fs::path SqliteFile(const Target& t) {
    return DataFolder() / (t.database + ".db");
}

// PostgreSQL: `init` creates a missing database from the server's maintenance database.
void EnsurePostgresDatabase(const Target& t, std::ostream& out) {
    auto admin = sql::OpenPostgres(t.server, "postgres");
    const auto exists = [&] {
        return !admin
                    ->Query("SELECT 1 FROM pg_database WHERE datname = $1",
                            std::vector<Value>{Value{t.database}})
                    .rows.empty();
    };
    if (exists()) return;
    try {
        admin->Execute("CREATE DATABASE " + QuoteIdentifier(t.database));
        out << "created database " << t.database << "\n";
    } catch (const sql::Error&) {
        if (!exists()) throw;  // else another init created it at the same moment
    }
}

std::unique_ptr<sql::Connection> Open(const Target& t, bool create, std::ostream& out) {
    if (t.server.empty()) {
        // The data folder is made (owner only) by SqliteFolder itself.
        const fs::path file = SqliteFile(t);
        if (!create && !fs::exists(file)) {
            throw Failure("there is no database " + t.database + " (" + file.string() +
                          "); create it with: tawqi-admin --database " + t.database + " init");
        }
        const bool shared = !win32::InstallSetting("DataFolder").empty();
        if (shared && !fs::is_directory(file.parent_path()))
            throw Failure("the installation's data folder " + file.parent_path().string() +
                          " does not exist; the package makes /var/lib/tawqi for group tawqi");
        const bool fresh = !fs::exists(file);
        sql::SqliteOptions options;
        options.create = create;
        auto c = sql::OpenSqlite(file, options);
        // In the shared folder the clerks' group writes too (SQLite gives the journal files
        // the database's own mode); the folder's set-group-id bit gives the group.
        if (shared && fresh) {
            std::error_code ec;
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::group_write,
                            ec);
            if (ec) throw Failure("cannot let the clerks' group write " + file.string());
        }
        return c;
    }
    if (create) EnsurePostgresDatabase(t, out);
    return sql::OpenPostgres(t.server, t.database);
}

// Every command but init works on a database at the newest schema.
std::unique_ptr<sql::Connection> OpenCurrent(const Target& t, std::ostream& out) {
    auto c = Open(t, false, out);
    const int version = sql::SchemaVersion(*c);
    if (version != sql::kNewestSchemaVersion)
        throw Failure("the database " + t.database + " is at schema version " +
                      std::to_string(version) + ", this tool needs " +
                      std::to_string(sql::kNewestSchemaVersion) + "; run init first");
    return c;
}

// ---- commands -----------------------------------------------------------------------------

int Init(const Target& t, std::span<const std::string> args, std::ostream& out) {
    ExpectPositional(ParseCommandArgs(args, {}), 0, "init");
    auto c = Open(t, true, out);
    const int version = sql::Migrate(*c);
    out << c->Describe() << ": schema version " << version << "\n";
    return kExitOk;
}

int Demo(const Target& t, std::span<const std::string> args, std::istream& in, std::ostream& out,
         std::ostream& err) {
    const CommandArgs a = ParseCommandArgs(args, {"--accounts"});
    ExpectPositional(a, 0, "demo [--accounts N]");
    DemoOptions options;
    if (const auto* n = a.Option("--accounts"))
        options.accounts = IntArg(*n, "--accounts", 1, 10'000'000);
    auto c = OpenCurrent(t, out);
    const Secret password = ReadPassword(in, err, "demo");
    const bool server = c->engine() == sql::Engine::Postgres;
    // On a server the server checks the password: the demo operator is a clerk's role there.
    const DemoSummary s = LoadDemoBank(*c, options, server ? std::string() : HashOf(password));
    if (server) sql::SetClerkRole(*c, "demo", &password.str(), true);
    out << "demo bank 5 loaded into " << c->Describe() << ": " << s.accounts << " accounts, "
        << s.agents << " agents, " << s.oldNumbers << " old numbers, " << s.signatures
        << " stored signatures\n"
        << "operator \"demo\" at branch 7, own account " << s.operatorAccount << "\n";
    if (s.accounts >= 345)
        out << "try account 007012000000345 (the short form 12.345 at branch 7): two agents,"
               " signatures on file\n";
    return kExitOk;
}

std::optional<std::int64_t> UserId(sql::Connection& c, const std::string& login) {
    const auto r =
        c.Query("SELECT Us_Id FROM ORV_User WHERE Us_Login = $1", std::vector<Value>{login});
    if (r.rows.empty()) return std::nullopt;
    return sql::AsInt(r.rows[0][0]);
}

std::int64_t RequireUser(sql::Connection& c, const std::string& login) {
    const auto id = UserId(c, login);
    if (!id) throw Failure("there is no user \"" + login + "\"");
    return *id;
}

int User(const Target& t, std::span<const std::string> args, std::istream& in, std::ostream& out,
         std::ostream& err) {
    if (args.empty()) throw UsageError("usage: user add|reset|disable|enable|list ...");
    const std::string& verb = args[0];
    const auto rest = args.subspan(1);
    if (verb == "add") {
        const CommandArgs a = ParseCommandArgs(rest, {"--name", "--branch", "--account"});
        const char* form = "user add LOGIN --name NAME --branch N [--account ACNUM]";
        ExpectPositional(a, 1, form);
        if (!a.Option("--name") || !a.Option("--branch"))
            throw UsageError(std::string("usage: ") + form);
        const std::string login = TextArg(a.positional[0], "the login");
        const std::string name = TextArg(*a.Option("--name"), "the name");
        const std::int64_t branch = IntArg(*a.Option("--branch"), "--branch", 1, 999);
        std::string account;
        if (const auto* acc = a.Option("--account")) account = TextArg(*acc, "the account number");

        auto c = OpenCurrent(t, out);
        const bool server = c->engine() == sql::Engine::Postgres;
        if (server) {
            if (const std::string problem = sql::ClerkRoleProblem(login); !problem.empty())
                throw UsageError(problem);
        }
        if (c->Query("SELECT 1 FROM ORV_Branch WHERE Br_Id = $1", std::vector<Value>{branch})
                .rows.empty())
            throw Failure("there is no branch " + std::to_string(branch) +
                          "; add it with: branch add N NAME");
        if (UserId(*c, login)) throw Failure("a user \"" + login + "\" already exists");
        if (!account.empty() &&
            c->Query("SELECT 1 FROM ORV_Master WHERE Ma_AcNum = $1", std::vector<Value>{account})
                .rows.empty())
            err << "tawqi-admin: note: no account has the number " << account << "\n";
        const Secret password = ReadPassword(in, err, login);
        try {
            // The role and the row go in together, or neither does.
            sql::Transaction tx(*c);
            c->Execute(
                "INSERT INTO ORV_User (Us_Login, Us_Name, Us_AcNum, Us_Branch, Us_PassHash, "
                "Us_Enabled, Us_CreatedAt) VALUES ($1, $2, $3, $4, $5, 1, $6)",
                std::vector<Value>{login, name, account, branch,
                                   server ? std::string() : HashOf(password),
                                   bank::auth::UtcStamp()});
            sql::SetClerkRole(*c, login, &password.str(), true);
            tx.Commit();
        } catch (const sql::Error& e) {
            if (e.kind() == sql::ErrorKind::Constraint)
                throw Failure("a user \"" + login + "\" already exists");
            throw;
        }
        out << "user " << login << " added\n";
        return kExitOk;
    }
    if (verb == "reset") {
        const CommandArgs a = ParseCommandArgs(rest, {});
        ExpectPositional(a, 1, "user reset LOGIN");
        auto c = OpenCurrent(t, out);
        const std::int64_t id = RequireUser(*c, a.positional[0]);
        const Secret password = ReadPassword(in, err, a.positional[0]);
        if (c->engine() == sql::Engine::Postgres) {
            // Also how a clerk of a database made before the roles gets one.
            const bool enabled =
                sql::AsInt(c->Query("SELECT Us_Enabled FROM ORV_User WHERE Us_Id = $1",
                                    std::vector<Value>{id})
                               .rows.at(0)
                               .at(0)) == 1;
            sql::SetClerkRole(*c, a.positional[0], &password.str(), enabled);
        } else {
            c->Execute("UPDATE ORV_User SET Us_PassHash = $1 WHERE Us_Id = $2",
                       std::vector<Value>{HashOf(password), id});
        }
        out << "password of " << a.positional[0] << " changed\n";
        return kExitOk;
    }
    if (verb == "disable" || verb == "enable") {
        const CommandArgs a = ParseCommandArgs(rest, {});
        ExpectPositional(a, 1, "user disable|enable LOGIN");
        auto c = OpenCurrent(t, out);
        const std::int64_t id = RequireUser(*c, a.positional[0]);
        const bool enable = verb == "enable";
        sql::Transaction tx(*c);
        c->Execute("UPDATE ORV_User SET Us_Enabled = $1 WHERE Us_Id = $2",
                   std::vector<Value>{std::int64_t{enable ? 1 : 0}, id});
        // The role too, so that a disabled clerk cannot reach the server with other tools.
        // A clerk of an older database without a role gets one with `user reset`.
        if (c->engine() == sql::Engine::Postgres &&
            !c->Query("SELECT 1 FROM pg_roles WHERE rolname = $1",
                      std::vector<Value>{a.positional[0]})
                 .rows.empty())
            sql::SetClerkRole(*c, a.positional[0], nullptr, enable);
        tx.Commit();
        out << "user " << a.positional[0] << (verb == "enable" ? " enabled\n" : " disabled\n");
        return kExitOk;
    }
    if (verb == "list") {
        ExpectPositional(ParseCommandArgs(rest, {}), 0, "user list");
        auto c = OpenCurrent(t, out);
        const auto r = c->Query(
            "SELECT Us_Id, Us_Login, Us_Name, Us_Branch, Us_AcNum, Us_Enabled, Us_CreatedAt "
            "FROM ORV_User ORDER BY Us_Login");
        out << "id\tlogin\tname\tbranch\taccount\tenabled\tcreated\n";
        for (const auto& row : r.rows) {
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (i) out << '\t';
                if (i == 5)
                    out << (sql::AsInt(row[i]) ? "yes" : "no");
                else if (!sql::IsNull(row[i]))
                    out << sql::AsText(row[i]);
            }
            out << '\n';
        }
        return kExitOk;
    }
    throw UsageError("unknown user command \"" + verb + "\"");
}

std::string ValueName(const std::string& name) {
    const bool ok =
        !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char ch) {
            return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                   (ch >= '0' && ch <= '9') || ch == '_';
        });
    if (!ok) throw UsageError("a system value's name is letters, digits and '_'");
    return name;
}

// The size limit in KB, as the program reads it: a positive decimal number, a fraction too
// (the program compares whole kilobytes with it exactly). Kept as written.
std::string SignSizeArg(const std::string& text) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string fraction = dot == std::string::npos ? "1" : text.substr(dot + 1);
    const auto digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 7 &&
               std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
    };
    if (!digits(whole) || !digits(fraction) || std::stod(text) <= 0 || std::stod(text) > 1'000'000)
        throw UsageError("Sys_SignSize must be a number of KB above 0 and at most 1000000, such "
                         "as 30 or 45.7, not \"" + text + "\"");
    return text;
}

int Set(const Target& t, std::span<const std::string> args, std::ostream& out) {
    // The value is taken as written, a leading '-' too: it is a value, never an option.
    CommandArgs a;
    a.positional.assign(args.begin(), args.end());
    ExpectPositional(a, 2, "set NAME VALUE");
    const std::string name = ValueName(a.positional[0]);
    std::string value = a.positional[1];
    if (name == "Sys_SignSize")
        value = SignSizeArg(value);
    else if (HasControl(value))
        throw UsageError("a system value has no control characters");
    auto c = OpenCurrent(t, out);
    c->Execute(
        "INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ($1, $2) "
        "ON CONFLICT (Sv_Name) DO UPDATE SET Sv_Value = excluded.Sv_Value",
        std::vector<Value>{name, value});
    out << name << " = " << value << "\n";
    return kExitOk;
}

int Get(const Target& t, std::span<const std::string> args, std::ostream& out) {
    const CommandArgs a = ParseCommandArgs(args, {});
    ExpectPositional(a, 1, "get NAME");
    const std::string name = ValueName(a.positional[0]);
    auto c = OpenCurrent(t, out);
    const auto r = c->Query("SELECT Sv_Value FROM ORV_SystemValue WHERE Sv_Name = $1",
                            std::vector<Value>{name});
    if (r.rows.empty()) throw Failure("there is no system value " + name);
    out << sql::AsText(r.rows[0][0]) << "\n";
    return kExitOk;
}

int Bank(const Target& t, std::span<const std::string> args, std::ostream& out) {
    const CommandArgs a = ParseCommandArgs(args, {"--id", "--name"});
    ExpectPositional(a, 0, "bank [--id N --name NAME]");
    auto c = OpenCurrent(t, out);
    if (!a.Option("--id") && !a.Option("--name")) {
        const auto r = c->Query("SELECT Bk_Id, Bk_Name FROM ORV_Bank");
        if (r.rows.empty()) throw Failure("no bank is set; set it with: bank --id N --name NAME");
        out << sql::AsText(r.rows[0][0]) << "\t" << sql::AsText(r.rows[0][1]) << "\n";
        return kExitOk;
    }
    if (!a.Option("--id") || !a.Option("--name"))
        throw UsageError("usage: bank --id N --name NAME");
    const std::int64_t id = IntArg(*a.Option("--id"), "--id", 1, 2'147'483'647);
    const std::string name = TextArg(*a.Option("--name"), "the bank's name");
    sql::Transaction tx(*c);
    c->Execute("DELETE FROM ORV_Bank");  // one bank per installation
    c->Execute("INSERT INTO ORV_Bank (Bk_Id, Bk_Name) VALUES ($1, $2)",
               std::vector<Value>{id, name});
    tx.Commit();
    out << "bank " << id << " " << name << "\n";
    return kExitOk;
}

int Branch(const Target& t, std::span<const std::string> args, std::ostream& out) {
    if (args.empty()) throw UsageError("usage: branch add N NAME | branch list");
    const CommandArgs a = ParseCommandArgs(args.subspan(1), {});
    if (args[0] == "list") {
        ExpectPositional(a, 0, "branch list");
        auto c = OpenCurrent(t, out);
        for (const auto& row :
             c->Query("SELECT Br_Id, Br_Name FROM ORV_Branch ORDER BY Br_Id").rows)
            out << sql::AsText(row[0]) << "\t" << sql::AsText(row[1]) << "\n";
        return kExitOk;
    }
    if (args[0] != "add") throw UsageError("unknown branch command \"" + args[0] + "\"");
    ExpectPositional(a, 2, "branch add N NAME");
    const std::int64_t id = IntArg(a.positional[0], "the branch number", 1, 999);
    const std::string name = TextArg(a.positional[1], "the branch's name");
    auto c = OpenCurrent(t, out);
    try {
        c->Execute("INSERT INTO ORV_Branch (Br_Id, Br_Name) VALUES ($1, $2)",
                   std::vector<Value>{id, name});
    } catch (const sql::Error& e) {
        if (e.kind() == sql::ErrorKind::Constraint)
            throw Failure("branch " + std::to_string(id) + " exists already");
        throw;
    }
    out << "branch " << id << " " << name << " added\n";
    return kExitOk;
}

struct Account {
    std::int64_t id;
    std::string name;
};

Account FindAccount(sql::Connection& c, const std::string& number, std::int64_t ccy) {
    const auto r =
        c.Query("SELECT Ma_Id, Ma_Name FROM ORV_Master WHERE Ma_AcNum = $1 AND Ma_Ccy = $2",
                std::vector<Value>{number, ccy});
    if (r.rows.empty())
        throw Failure("there is no account " + number + " in currency " + std::to_string(ccy));
    return {sql::AsInt(r.rows[0][0]), sql::AsText(r.rows[0][1])};
}

constexpr std::int64_t kSignatureKind = 1;

int Signatures(const Target& t, std::span<const std::string> args, std::ostream& out) {
    const CommandArgs a = ParseCommandArgs(args, {});
    ExpectPositional(a, 2, "signatures ACNUM CCY");
    const std::int64_t ccy = IntArg(a.positional[1], "the currency", 0, 2'147'483'647);
    auto c = OpenCurrent(t, out);
    const Account account = FindAccount(*c, a.positional[0], ccy);
    const auto r = c->Query(
        "SELECT s.Sg_AgId, a.Ag_Name, s.Sg_Version, s.Sg_Size, s.Sg_Sha256, u.Us_Login, "
        "s.Sg_StoredAt, s.Sg_AppId FROM ORV_Signature s "
        "LEFT JOIN ORV_Agent a ON a.Ag_Id = s.Sg_AgId AND a.Ag_MaId = s.Sg_MaId "
        "LEFT JOIN ORV_User u ON u.Us_Id = s.Sg_UserId "
        "WHERE s.Sg_MaId = $1 AND s.Sg_Kind = $2 ORDER BY s.Sg_AgId, s.Sg_Version",
        std::vector<Value>{account.id, kSignatureKind});
    out << "agent\tname\tversion\tsize\tsha256\tuser\tstored\tapp\n";
    for (const auto& row : r.rows) {
        const std::int64_t agent = sql::AsInt(row[0]);
        out << agent << '\t'
            << (agent == 0            ? account.name + " (holder)"
                : sql::IsNull(row[1]) ? std::string("(unknown agent)")
                                      : sql::AsText(row[1]));
        for (std::size_t i = 2; i < row.size(); ++i)
            out << '\t' << (sql::IsNull(row[i]) ? std::string() : sql::AsText(row[i]));
        out << '\n';
    }
    if (r.rows.empty()) out << "(no signatures on file)\n";
    return kExitOk;
}

// Written beside the target and renamed over it: FILE is either the old file or the whole new
// one, never a part.
void WriteAtomically(const fs::path& file, const std::string& bytes) {
    win32::AtomicFile out(file);
    if (!out.IsOpen()) {
        const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
        throw Failure("cannot write in " + folder.string() + ": " + std::strerror(errno));
    }
    if (out.Write(bytes.data(), bytes.size()) && out.Sync() && out.Commit()) return;
    throw Failure("cannot write " + file.string() + ": " + std::strerror(errno));
}

int Export(const Target& t, std::span<const std::string> args, std::ostream& out,
           std::ostream& err) {
    // --force is the only option without a value.
    std::vector<std::string> rest(args.begin(), args.end());
    const auto force = std::find(rest.begin(), rest.end(), "--force");
    const bool overwrite = force != rest.end();
    if (overwrite) rest.erase(force);
    const CommandArgs a = ParseCommandArgs(rest, {"--agent", "--version"});
    ExpectPositional(a, 3, "export ACNUM CCY [--agent ID] [--version V] [--force] FILE");
    const std::int64_t ccy = IntArg(a.positional[1], "the currency", 0, 2'147'483'647);
    std::int64_t agent = 0;
    if (const auto* ag = a.Option("--agent")) agent = IntArg(*ag, "--agent", 0, INT64_MAX);
    std::optional<std::int64_t> version;
    if (const auto* v = a.Option("--version")) version = IntArg(*v, "--version", 1, INT64_MAX);
    const fs::path file = a.positional[2];
    std::error_code exists;
    if (!overwrite && fs::symlink_status(file, exists).type() != fs::file_type::not_found)
        throw Failure(file.string() + " exists already; nothing was written (--force replaces it)");

    auto c = OpenCurrent(t, out);
    const Account account = FindAccount(*c, a.positional[0], ccy);
    std::string sqlText =
        "SELECT Sg_Data, Sg_Version, Sg_Sha256 FROM ORV_Signature "
        "WHERE Sg_MaId = $1 AND Sg_AgId = $2 AND Sg_Kind = $3";
    std::vector<Value> params{account.id, agent, kSignatureKind};
    if (version) {
        sqlText += " AND Sg_Version = $4";
        params.emplace_back(*version);
    }
    sqlText += " ORDER BY Sg_Version DESC LIMIT 1";
    const auto r = c->Query(sqlText, params);
    if (r.rows.empty())
        throw Failure("no stored signature for " +
                      std::string(agent ? "agent " + std::to_string(agent) : "the holder") +
                      (version ? ", version " + std::to_string(*version) : std::string()));
    const auto* blob = std::get_if<sql::Blob>(&r.rows[0][0]);
    if (!blob) throw Failure("the stored signature is not held as bytes");
    WriteAtomically(file, blob->bytes);
    out << "wrote " << blob->bytes.size() << " bytes ("
        << (agent ? "agent " + std::to_string(agent) : std::string("holder")) << ", version "
        << sql::AsText(r.rows[0][1]) << ") to " << file.string() << "\n";
    if (bank::auth::Sha256Hex(blob->bytes) != sql::AsText(r.rows[0][2])) {
        err << "tawqi-admin: the stored bytes do not match their recorded sha256; the file holds"
               " what is stored, which was damaged after it was saved\n";
        return kExitFailure;
    }
    return kExitOk;
}


// Every stored version against its own sha256 and size, a page at a time so that a large bank's
// pictures never sit in memory together, then the versions of each person, which run 1, 2, 3 ...
// with none missing or repeated.
int Verify(const Target& t, std::span<const std::string> args, std::ostream& out,
           std::ostream& err) {
    ExpectPositional(ParseCommandArgs(args, {}), 0, "verify");
    auto c = OpenCurrent(t, out);
    constexpr std::int64_t kPage = 200;
    std::int64_t last = 0, checked = 0, problems = 0;
    const auto where = [](const std::vector<Value>& row) {
        return "account " + sql::AsText(row[1]) + " currency " + sql::AsText(row[2]) +
               ", agent " + sql::AsText(row[3]) + ", kind " + sql::AsText(row[4]) +
               ", version " + sql::AsText(row[5]);
    };
    for (;;) {
        const auto r = c->Query(
            "SELECT s.Sg_Id, m.Ma_AcNum, m.Ma_Ccy, s.Sg_AgId, s.Sg_Kind, s.Sg_Version, "
            "s.Sg_Data, s.Sg_Size, s.Sg_Sha256 FROM ORV_Signature s "
            "JOIN ORV_Master m ON m.Ma_Id = s.Sg_MaId WHERE s.Sg_Id > $1 ORDER BY s.Sg_Id LIMIT $2",
            std::vector<Value>{last, kPage});
        for (const auto& row : r.rows) {
            last = sql::AsInt(row[0]);
            ++checked;
            const auto* blob = std::get_if<sql::Blob>(&row[6]);
            if (!blob) {
                out << where(row) << ": not held as bytes\n";
                ++problems;
                continue;
            }
            if (bank::auth::Sha256Hex(blob->bytes) != sql::AsText(row[8])) {
                out << where(row) << ": the bytes do not match their sha256\n";
                ++problems;
            } else if (static_cast<std::int64_t>(blob->bytes.size()) != sql::AsInt(row[7])) {
                out << where(row) << ": the size recorded is not the bytes' size\n";
                ++problems;
            }
        }
        if (static_cast<std::int64_t>(r.rows.size()) < kPage) break;
    }
    const auto gaps = c->Query(
        "SELECT 0, m.Ma_AcNum, m.Ma_Ccy, v.Sg_AgId, v.Sg_Kind, v.Sg_Version, v.expected FROM "
        "(SELECT Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, row_number() OVER (PARTITION BY "
        "Sg_MaId, Sg_AgId, Sg_Kind ORDER BY Sg_Version) AS expected FROM ORV_Signature) v "
        "JOIN ORV_Master m ON m.Ma_Id = v.Sg_MaId WHERE v.Sg_Version <> v.expected "
        "ORDER BY m.Ma_AcNum, m.Ma_Ccy, v.Sg_AgId, v.Sg_Kind, v.Sg_Version");
    // A person's first version out of step is enough: every later one is then out of step too.
    std::string lastPerson;
    for (const auto& row : gaps.rows) {
        const std::string person = sql::AsText(row[1]) + "/" + sql::AsText(row[2]) + "/" +
                                   sql::AsText(row[3]) + "/" + sql::AsText(row[4]);
        if (person == lastPerson) continue;
        lastPerson = person;
        out << where(row) << ": should be version " << sql::AsText(row[6]) << "\n";
        ++problems;
    }
    out << checked << " stored versions checked: "
        << (problems ? std::to_string(problems) + " problems" : std::string("all sound")) << "\n";
    if (problems) {
        err << "tawqi-admin: the stored signatures are not as they were saved\n";
        return kExitFailure;
    }
    return kExitOk;
}

// ---- the workstations' role (PostgreSQL) ---------------------------------------------------

// The gate: what the program reads before a clerk signs in (the schema's version and the
// system values, the size limit among them), and nothing more. Everything after the sign-in runs
// in the clerk's own session, with the rights of the clerks' group.
struct TablePrivilege {
    const char* privilege;
    const char* table;
};
constexpr TablePrivilege kWorkstationPrivileges[] = {
    {"SELECT", "tawqi_schema"},
    {"SELECT", "ORV_SystemValue"},
};

// Every table and view of the schema (a migration's new table joins here): what the role held
// on them is taken back first, so that after grant it holds exactly the list above.
constexpr const char* kBankTables[] = {
    "tawqi_schema",     "ORV_AccountType", "ORV_CustType",      "ORV_CustClass",
    "ORV_Currency",     "ORV_SystemValue", "ORV_Bank",          "ORV_Branch",
    "ORV_User",         "ORV_Master",      "ORV_V_Master",      "ORV_Agent",
    "ORV_Tesra_OldNum", "ORV_Signature",   "ORV_SignatureHead",
};

// A role name as PostgreSQL takes it without quotes, matched exactly as written. The server's
// own roles (pg_...) are never a workstation's.
std::string RoleName(const std::string& name) {
    const auto letter = [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_';
    };
    const bool plain = !name.empty() && name.size() <= 63 && letter(name.front()) &&
                       std::all_of(name.begin(), name.end(),
                                   [&](char ch) { return letter(ch) || (ch >= '0' && ch <= '9'); });
    if (!plain)
        throw UsageError("the role name \"" + name +
                         "\" must be a plain identifier: a letter or '_', then letters, digits "
                         "or '_', at most 63");
    const std::string lower = vb::LowerAscii(name);
    if (lower.rfind("pg_", 0) == 0 || lower == "public")
        throw UsageError("\"" + name + "\" is one of the server's own roles, not a workstation's");
    return name;
}

// The role must be an ordinary one of its own: a superuser has every right anyway, and taking
// rights back from the tables' owner (or a member of it) would strip the administrator.
void RequireWorkstationRole(sql::Connection& c, const std::string& role) {
    const auto r = c.Query(
        "SELECT r.rolsuper, pg_has_role(r.oid, t.relowner, 'MEMBER'), "
        "pg_has_role(r.oid, $2, 'MEMBER') FROM pg_roles r, "
        "pg_class t WHERE r.rolname = $1 AND t.oid = to_regclass('tawqi_schema')",
        std::vector<Value>{role, std::string(sql::kClerksRole)});
    if (r.rows.empty()) {
        // Unquoted names are folded to lower case when a role is created.
        const auto folded = c.Query("SELECT rolname FROM pg_roles WHERE lower(rolname) = lower($1)",
                                    std::vector<Value>{role});
        throw Failure("no such role \"" + role + "\" on the server" +
                      (folded.rows.empty()
                           ? std::string()
                           : " (there is \"" + sql::AsText(folded.rows[0][0]) + "\")") +
                      "; the bank's database administrator creates the workstations' roles, "
                      "this tool only grants them their rights");
    }
    if (sql::AsInt(r.rows[0][0]))
        throw Failure("\"" + role +
                      "\" is a superuser; a workstation role must be an ordinary one");
    if (sql::AsInt(r.rows[0][1]))
        throw Failure("\"" + role +
                      "\" owns the database's tables or is a member of their owner;"
                      " a workstation role must be a role of its own");
    if (sql::AsInt(r.rows[0][2]))
        throw Failure("\"" + role +
                      "\" is a clerk's role or their group; the gate before the sign-in must be"
                      " a role of its own");
}

std::string SchemaOfTables(sql::Connection& c) {
    return sql::AsText(c.Query("SELECT n.nspname FROM pg_class t JOIN pg_namespace n ON "
                               "n.oid = t.relnamespace WHERE t.oid = to_regclass('tawqi_schema')")
                           .rows.at(0)
                           .at(0));
}

int Grant(const Target& t, std::span<const std::string> args, std::ostream& out, std::ostream& err,
          bool grant) {
    const CommandArgs a = ParseCommandArgs(args, {});
    ExpectPositional(a, 1, grant ? "grant ROLE" : "revoke ROLE");
    const std::string role = RoleName(a.positional[0]);
    if (t.server.empty()) {
        err << "tawqi-admin: the embedded database has no roles: there is nothing to "
            << (grant ? "grant" : "revoke") << "\n";
        return kExitUsage;
    }
    auto c = OpenCurrent(t, out);
    RequireWorkstationRole(*c, role);
    const std::string schema = QuoteIdentifier(SchemaOfTables(*c));
    const std::string to = QuoteIdentifier(role);

    std::string tables;
    for (const char* table : kBankTables)
        tables += (tables.empty() ? "" : ", ") + schema + "." + table;
    std::vector<std::string> statements{"REVOKE ALL ON " + tables + " FROM " + to};
    if (grant) {
        statements.push_back("GRANT CONNECT ON DATABASE " + QuoteIdentifier(t.database) + " TO " +
                             to);
        statements.push_back("GRANT USAGE ON SCHEMA " + schema + " TO " + to);
        for (const auto& p : kWorkstationPrivileges)
            statements.push_back(std::string("GRANT ") + p.privilege + " ON " + schema + "." +
                                 p.table + " TO " + to);
    } else {
        statements.push_back("REVOKE USAGE ON SCHEMA " + schema + " FROM " + to);
        statements.push_back("REVOKE CONNECT ON DATABASE " + QuoteIdentifier(t.database) +
                             " FROM " + to);
    }
    sql::Transaction tx(*c);
    for (const auto& statement : statements) c->Execute(statement);
    tx.Commit();
    for (const auto& statement : statements) out << statement << ";\n";

    // Rights the role holds beyond this database's own grants are not ours to take back, but
    // they defeat the point: say so.
    const auto broad = c->Query(
        "SELECT pg_has_role($1, 'pg_write_all_data', 'USAGE'), "
        "pg_has_role($1, 'pg_read_all_data', 'USAGE')",
        std::vector<Value>{role});
    if (grant && sql::AsInt(broad.rows.at(0).at(0)))
        err << "tawqi-admin: warning: \"" << role
            << "\" is a member of pg_write_all_data and can still write every table\n";
    if (!grant && sql::AsInt(broad.rows.at(0).at(1)))
        err << "tawqi-admin: warning: \"" << role
            << "\" is a member of pg_read_all_data and can still read every table\n";
    return kExitOk;
}

int Dispatch(const std::string& command, const Target& t, std::span<const std::string> rest,
             std::istream& in, std::ostream& out, std::ostream& err) {
    if (command == "init") return Init(t, rest, out);
    if (command == "demo") return Demo(t, rest, in, out, err);
    if (command == "user") return User(t, rest, in, out, err);
    if (command == "set") return Set(t, rest, out);
    if (command == "get") return Get(t, rest, out);
    if (command == "bank") return Bank(t, rest, out);
    if (command == "branch") return Branch(t, rest, out);
    if (command == "signatures") return Signatures(t, rest, out);
    if (command == "export") return Export(t, rest, out, err);
    if (command == "verify") return Verify(t, rest, out, err);
    if (command == "diagnose") return DiagnoseCommand(t.server, t.database, rest, out);
    if (command == "import")
        return ImportCommand(
            rest, [&] { return OpenCurrent(t, out); }, out, err,
            &err == &std::cerr && isatty(STDERR_FILENO) == 1);
    if (command == "grant") return Grant(t, rest, out, err, true);
    if (command == "revoke") return Grant(t, rest, out, err, false);
    throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

int RunAdmin(std::span<const std::string> args, std::istream& in, std::ostream& out,
             std::ostream& err) {
    try {
        // Checked first and said plainly: a password in the arguments would sit in the shell's
        // history and in every process listing. The value itself is never repeated.
        if (std::any_of(args.begin(), args.end(), IsPasswordOption))
            throw UsageError(
                "passwords are never taken from the command line; give the password on standard"
                " input or at the prompt");

        Target target;
        bool haveDatabase = false;
        std::size_t i = 0;
        for (; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--help" || a == "-h") {
                out << kUsage << kImportUsage << kUsageRest;
                return kExitOk;
            }
            if (a == "--version") {
                out << "tawqi-admin " << TAWQI_VERSION << "\n";
                return kExitOk;
            }
            std::string name = a;
            std::optional<std::string> value;
            if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
            }
            if (name != "--server" && name != "--database") {
                if (!a.empty() && a[0] == '-') throw UsageError("unknown option " + name);
                break;
            }
            if (!value) {
                if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
                value = args[++i];
            }
            if (name == "--server") {
                if (HasControl(*value)) throw UsageError("the server has control characters");
                target.server = IsLocal(*value) ? std::string() : *value;
            } else {
                target.database = DatabaseName(*value);
                haveDatabase = true;
            }
        }
        if (i >= args.size()) throw UsageError("no command given");
        if (!haveDatabase) throw UsageError("--database NAME is required");
        return Dispatch(args[i], target, args.subspan(i + 1), in, out, err);
    } catch (const UsageError& e) {
        err << "tawqi-admin: " << e.what() << "\nRun \"tawqi-admin --help\" for usage.\n";
        return kExitUsage;
    } catch (const std::exception& e) {
        err << "tawqi-admin: " << e.what() << "\n";
        return kExitFailure;
    }
}

}  // namespace tawqi::admin
