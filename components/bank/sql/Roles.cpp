// SPDX-License-Identifier: Apache-2.0
// The clerks' own login roles on a PostgreSQL server, made the same way by the admin tool and
// the tests' seeding.
#include <algorithm>
#include <chrono>
#include <thread>

#include "bank/sql/Sql.h"
#include "vb/Variant.h"

namespace tawqi::bank::sql {

namespace {

// What another administrator or another seeding may be doing to the same role at the same moment.
bool IsRace(const Error& e) {
    const std::string& code = e.serverCode();
    return e.kind() == ErrorKind::Constraint || e.kind() == ErrorKind::Serialization ||
           code == "42710" || code == "XX000";
}

}  // namespace

std::string QuoteIdentifier(std::string_view name) {
    std::string q = "\"";
    for (char ch : name) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

std::string ClerkRoleProblem(std::string_view login) {
    if (login.empty() || login.size() > 63) return "a clerk's login is 1 to 63 bytes on a server";
    if (login.find('\0') != std::string_view::npos) return "a login has no NUL character";
    const std::string lower = vb::LowerAscii(login);
    if (lower.rfind("pg_", 0) == 0 || lower == "public" || lower == kClerksRole ||
        lower == kCheckersRole)
        return "\"" + std::string(login) + "\" is a name the server keeps for itself";
    return {};
}

void SetClerkRole(Connection& c, const std::string& login, const std::string* password,
                  bool canLogin, std::optional<int> sessions) {
    if (c.engine() != Engine::Postgres) return;
    if (const std::string problem = ClerkRoleProblem(login); !problem.empty())
        throw Error(ErrorKind::Other, problem);
    const std::string role = QuoteIdentifier(login);
    // Only the verifier reaches the server and its log, as with psql's \password. It holds
    // base64 and '$', ':' and '=' only, so it needs no escaping inside the quotes.
    std::string passwordClause;
    if (password) {
        const std::string verifier = c.PasswordVerifier(login, *password);
        const bool plain = std::all_of(verifier.begin(), verifier.end(), [](char ch) {
            return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                   ch == '+' || ch == '/' || ch == '=' || ch == '$' || ch == ':' || ch == '-';
        });
        if (!plain || verifier.rfind("SCRAM-SHA-256$", 0) != 0)
            throw Error(ErrorKind::Other, "the password verifier is not a SCRAM-SHA-256 one");
        passwordClause = " PASSWORD '" + verifier + "'";
    }
    std::string loginClause = canLogin ? " LOGIN" : " NOLOGIN";
    if (sessions) loginClause += " CONNECTION LIMIT " + std::to_string(*sessions);
    for (int attempt = 1;; ++attempt) {
        try {
            const auto r = c.Query(
                "SELECT r.rolsuper OR r.rolcreaterole OR r.rolcreatedb OR r.rolreplication OR "
                "r.rolbypassrls, pg_has_role(r.oid, $2, 'MEMBER') FROM pg_roles r "
                "WHERE r.rolname = $1",
                std::vector<Value>{login, std::string(kClerksRole)});
            if (r.rows.empty()) {
                c.Execute("CREATE ROLE " + role + loginClause + passwordClause + " IN ROLE " +
                          kClerksRole);
                return;
            }
            // A role of the same name that is someone else's is never taken over.
            if (AsInt(r.rows[0][0]) || !AsInt(r.rows[0][1]))
                throw Error(ErrorKind::Other,
                            "the server has a role \"" + login +
                                "\" that is not a clerk's; a clerk needs a name of their own");
            c.Execute("ALTER ROLE " + role + loginClause + passwordClause);
            return;
        } catch (const Error& e) {
            if (!IsRace(e) || attempt == 8) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * attempt));
        }
    }
}

void SetCheckerRole(Connection& c, const std::string& login, bool checker) {
    if (c.engine() != Engine::Postgres) return;
    if (const std::string problem = ClerkRoleProblem(login); !problem.empty())
        throw Error(ErrorKind::Other, problem);
    const auto r = c.Query(
        "SELECT pg_has_role(r.oid, $2, 'MEMBER') FROM pg_roles r "
        "WHERE r.rolname = $1",
        std::vector<Value>{login, std::string(kClerksRole)});
    if (r.rows.empty() || !AsInt(r.rows[0][0]))
        throw Error(ErrorKind::Other, "the server has no clerk's role \"" + login + "\"");
    c.Execute(std::string(checker ? "GRANT " : "REVOKE ") + kCheckersRole +
              (checker ? " TO " : " FROM ") + QuoteIdentifier(login));
}

}  // namespace tawqi::bank::sql
