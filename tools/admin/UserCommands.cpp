// SPDX-License-Identifier: Apache-2.0
// The clerks and their roles: user add, reset, disable, enable and list; and on a server
// grant and revoke, which make a workstations' login role the gate before the sign-in.
#include "admin/Command.h"

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "admin/CommandLine.h"
#include "admin/Database.h"
#include "admin/Terminal.h"
#include "bank/auth/Stamp.h"
#include "bank/sql/Sql.h"
#include "vb/Variant.h"

namespace tawqi::admin {

namespace sql = bank::sql;
using sql::QuoteIdentifier;
using sql::Value;

namespace {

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
    "tawqi_schema",
    "ORV_AccountType",
    "ORV_CustType",
    "ORV_CustClass",
    "ORV_Currency",
    "ORV_SystemValue",
    "ORV_Bank",
    "ORV_Branch",
    "ORV_User",
    "ORV_Master",
    "ORV_V_Master",
    "ORV_Agent",
    "ORV_Tesra_OldNum",
    "ORV_Signature",
    "ORV_SignatureHead",
    "ORV_SaveClaim",
    "ORV_SignatureStep",
    "ORV_StepsSince",
    "ORV_V_SignatureState",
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

// How many sessions one role may hold at once, so that no one role takes every slot of the
// server: a clerk's desk holds one (two for a moment when it connects again), and the gate one
// per desk waiting at the sign-in.
constexpr std::int64_t kClerkSessions = 4;
constexpr std::int64_t kGateSessions = 100;

int SessionsArg(const CommandArgs& a, std::int64_t fallback) {
    const std::string* text = a.Option("--sessions");
    return static_cast<int>(text ? IntArg(*text, "--sessions", 1, 10000) : fallback);
}

// Ends the sessions a role has open, so that taking its login away takes effect now.
void EndSessions(sql::Connection& c, const std::string& role, std::ostream& out,
                 std::ostream& err) {
    try {
        const auto r = c.Query(
            "SELECT count(*) FILTER (WHERE pg_terminate_backend(pid)) FROM pg_stat_activity "
            "WHERE usename = $1 AND pid <> pg_backend_pid()",
            std::vector<Value>{role});
        if (const std::int64_t n = sql::AsInt(r.rows.at(0).at(0)); n > 0)
            out << "ended " << n << " open session" << (n == 1 ? "" : "s") << " of " << role
                << "\n";
    } catch (const sql::Error& e) {
        err << "tawqi-admin: warning: the open sessions of " << role << " could not be ended ("
            << e.what() << "); a superuser or a member of "
            << "pg_signal_backend can end them\n";
    }
}

int GrantRights(const Target& t, std::span<const std::string> args, std::ostream& out,
                std::ostream& err, bool grant) {
    const CommandArgs a = ParseCommandArgs(
        args, grant ? std::set<std::string>{"--sessions"} : std::set<std::string>{});
    ExpectPositional(a, 1, grant ? "grant ROLE [--sessions N]" : "revoke ROLE");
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
        statements.push_back("ALTER ROLE " + to + " CONNECTION LIMIT " +
                             std::to_string(SessionsArg(a, kGateSessions)));
    } else {
        statements.push_back("REVOKE USAGE ON SCHEMA " + schema + " FROM " + to);
        statements.push_back("REVOKE CONNECT ON DATABASE " + QuoteIdentifier(t.database) +
                             " FROM " + to);
    }
    sql::Transaction tx(*c);
    for (const auto& statement : statements) c->Execute(statement);
    tx.Commit();
    if (grant)
        out << role << " may read the schema version and the system values of " << t.database
            << ", and nothing else there\n";
    else
        out << role << " may no longer connect to " << t.database << " or read it\n";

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

// Takes a flag without a value out of the arguments; whether it was there.
bool TakeFlag(std::vector<std::string>& args, const std::string& flag) {
    const auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    args.erase(it);
    if (std::find(args.begin(), args.end(), flag) != args.end())
        throw UsageError(flag + " is given twice");
    return true;
}

// The checker's right: the flag of the embedded engine, the group role on a server.
void SetChecker(sql::Connection& c, const std::string& login, bool checker) {
    if (c.engine() == sql::Engine::Postgres) {
        try {
            sql::SetCheckerRole(c, login, checker);
        } catch (const sql::Error& e) {
            if (e.kind() != sql::ErrorKind::Other) throw;
            throw Failure(std::string(e.what()) + "; give the operator a role with: user reset " +
                          login);
        }
        return;
    }
    c.Execute("UPDATE ORV_User SET Us_Checker = $1 WHERE Us_Login = $2",
              std::vector<Value>{std::int64_t{checker ? 1 : 0}, login});
}

}  // namespace

namespace command {

int User(const Target& t, Args args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.empty())
        throw UsageError("usage: user add|set|reset|disable|enable|list|locked|unlock ...");
    const std::string& verb = args[0];
    const auto rest = args.subspan(1);
    if (verb == "add") {
        std::vector<std::string> given(rest.begin(), rest.end());
        const bool checker = TakeFlag(given, "--checker");
        const CommandArgs a =
            ParseCommandArgs(given, {"--name", "--branch", "--account", "--sessions"});
        const char* form =
            "user add LOGIN --name NAME --branch N [--account ACNUM] [--sessions N] [--checker]";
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
            sql::SetClerkRole(*c, login, &password.str(), true, SessionsArg(a, kClerkSessions));
            if (checker) SetChecker(*c, login, true);
            tx.Commit();
        } catch (const sql::Error& e) {
            if (e.kind() == sql::ErrorKind::Constraint)
                throw Failure("a user \"" + login + "\" already exists");
            throw;
        }
        out << "user " << login << " added" << (checker ? " as a checker" : "") << "\n";
        return kExitOk;
    }
    if (verb == "set") {
        std::vector<std::string> given(rest.begin(), rest.end());
        const bool checker = TakeFlag(given, "--checker");
        const bool notChecker = TakeFlag(given, "--no-checker");
        const CommandArgs a = ParseCommandArgs(given, {});
        const char* form = "user set LOGIN --checker | --no-checker";
        ExpectPositional(a, 1, form);
        if (checker == notChecker) throw UsageError(std::string("usage: ") + form);
        auto c = OpenCurrent(t, out);
        RequireUser(*c, a.positional[0]);
        sql::Transaction tx(*c);
        SetChecker(*c, a.positional[0], checker);
        tx.Commit();
        out << "user " << a.positional[0]
            << (checker ? " is a checker of their branch\n" : " is no longer a checker\n");
        return kExitOk;
    }
    if (verb == "reset") {
        const CommandArgs a = ParseCommandArgs(rest, {"--sessions"});
        ExpectPositional(a, 1, "user reset LOGIN [--sessions N]");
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
            sql::SetClerkRole(*c, a.positional[0], &password.str(), enabled,
                              SessionsArg(a, kClerkSessions));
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
        const bool role = c->engine() == sql::Engine::Postgres &&
                          !c->Query("SELECT 1 FROM pg_roles WHERE rolname = $1",
                                    std::vector<Value>{a.positional[0]})
                               .rows.empty();
        if (role) sql::SetClerkRole(*c, a.positional[0], nullptr, enable);
        tx.Commit();
        // Without its login the role opens no new session; the ones open go too.
        if (role && !enable) EndSessions(*c, a.positional[0], out, err);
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
    if (verb == "locked" || verb == "unlock") {
        const bool unlock = verb == "unlock";
        const CommandArgs a = ParseCommandArgs(rest, {});
        ExpectPositional(a, unlock ? 1 : 0, unlock ? "user unlock LOGIN" : "user locked");
        auto c = OpenCurrent(t, out);
        if (c->engine() == sql::Engine::Postgres) {
            // The server checks the passwords there and slows the failed checks itself.
            err << "tawqi-admin: on a server the sign-ins are the server's: it keeps no pause of "
                   "ours (see auth_delay, or the directory's lockout)\n";
            return unlock ? kExitFailure : kExitOk;
        }
        const std::string now = bank::auth::UtcStamp();
        if (unlock) {
            const auto n = c->Execute("DELETE FROM ORV_LoginFailure WHERE Lf_Login = $1",
                                      std::vector<Value>{a.positional[0]});
            out << a.positional[0] << (n ? " may sign in again\n" : " was not waiting\n");
            return kExitOk;
        }
        const auto r = c->Query(
            "SELECT Lf_Login, Lf_LockedUntil FROM ORV_LoginFailure WHERE Lf_LockedUntil > $1 "
            "ORDER BY Lf_Login",
            std::vector<Value>{now});
        out << "login\twaits until (UTC)\n";
        for (const auto& row : r.rows)
            out << sql::AsText(row[0]) << '\t' << sql::AsText(row[1]) << '\n';
        return kExitOk;
    }
    throw UsageError("unknown user command \"" + verb + "\"");
}

int Grant(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream& err) {
    return GrantRights(t, args, out, err, true);
}

int Revoke(const Target& t, Args args, std::istream&, std::ostream& out, std::ostream& err) {
    return GrantRights(t, args, out, err, false);
}

}  // namespace command

}  // namespace tawqi::admin
