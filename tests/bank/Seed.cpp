// SPDX-License-Identifier: Apache-2.0
#include "bank/Seed.h"

#include <cstdlib>
#include <filesystem>

#include "bank/auth/Password.h"
#include "bank/auth/Stamp.h"

namespace tawqi::bank::testing {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Server-wide statements run from the maintenance database.
std::unique_ptr<sql::Connection> Maintenance() { return sql::OpenPostgres("", "postgres"); }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

}  // namespace

bool HavePostgres() { return Env("TAWQI_TEST_PG") == "1"; }

std::string PostgresServer() {
    std::string host = Env("PGHOST");
    if (host.empty()) host = "localhost";
    const std::string port = Env("PGPORT");
    return port.empty() ? host : host + ":" + port;
}

Databases::~Databases() {
    if (engine_ != Engine::Postgres || created_.empty()) return;
    try {
        auto c = Maintenance();
        for (const auto& name : created_)
            c->ExecuteScript("DROP DATABASE IF EXISTS " + Quoted(name) + " WITH (FORCE)");
    } catch (const std::exception&) {
        // A test database left behind is harmless on a throwaway cluster.
    }
}

std::unique_ptr<sql::Connection> Databases::Create(const std::string& name, bool migrate,
                                                   int schemaVersion) {
    std::unique_ptr<sql::Connection> c;
    if (engine_ == Engine::Sqlite) {
        std::filesystem::create_directories(sql::SqliteFolder());
        c = sql::OpenSqlite(sql::SqliteFolder() / (name + ".db"), {.create = true});
    } else {
        Maintenance()->ExecuteScript("CREATE DATABASE " + Quoted(name));
        created_.push_back(name);
        c = sql::OpenPostgres("", name);
    }
    if (migrate) sql::Migrate(*c, schemaVersion);
    return c;
}

std::unique_ptr<sql::Connection> Databases::Open(const std::string& name) {
    if (engine_ == Engine::Sqlite) return sql::OpenSqlite(sql::SqliteFolder() / (name + ".db"));
    return sql::OpenPostgres("", name);
}

void SeedReference(sql::Connection& c, int bankId) {
    c.ExecuteScript(R"sql(
INSERT INTO ORV_AccountType (At_Code, At_Name) VALUES (10, 'A'), (20, 'B'), (30, 'C');
INSERT INTO ORV_CustType (Ct_Code, Ct_Name) VALUES (1, 'فرد'), (2, 'شركة');
INSERT INTO ORV_CustClass (Cc_Code, Cc_Name) VALUES (1, 'عادي'), (2, 'مميز');
INSERT INTO ORV_Currency (Cy_Code, Cy_Short, Cy_Name, Cy_IsDefault) VALUES
    (1, 'SYP', 'ليرة سورية', 1), (2, 'USD', 'دولار أمريكي', 0);
INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ('Sys_SignSize', '30');
INSERT INTO ORV_Branch (Br_Id, Br_Name) VALUES (7, 'الفرع الرئيسي');
INSERT INTO ORV_Tesra_OldNum (OldNum, NewNum, On_Branch) VALUES (123, '45678', 7);
)sql");
    const sql::Value bank[] = {std::int64_t{bankId}};
    c.Execute("INSERT INTO ORV_Bank (Bk_Id, Bk_Name) VALUES ($1, 'مصرف الاختبار')", bank);
}

std::int64_t AddUser(sql::Connection& c, const std::string& login, const std::string& name,
                     const std::string& accountNumber, bool enabled) {
    static const std::string hash = auth::HashPassword(kPassword);
    const bool server = c.engine() == sql::Engine::Postgres;
    // On a server the clerk is a login role of their own, and the server checks the password.
    // Roles are the server's: every test's clerk of one name has the same password.
    if (server) {
        const std::string password = kPassword;
        sql::SetClerkRole(c, login, &password, true);
    }
    const sql::Value row[] = {login, name, accountNumber, server ? std::string() : hash,
                              std::int64_t{enabled ? 1 : 0}};
    return sql::AsInt(c.Query("INSERT INTO ORV_User (Us_Login, Us_Name, Us_AcNum, Us_Branch, "
                              "Us_PassHash, Us_Enabled, Us_CreatedAt) VALUES "
                              "($1, $2, $3, 7, $4, $5, '2025-01-01T00:00:00Z') RETURNING Us_Id",
                              row)
                          .rows.at(0)
                          .at(0));
}

std::int64_t AddAccount(sql::Connection& c, const std::string& number, int currency,
                        const std::string& name) {
    const sql::Value row[] = {number, std::int64_t{currency}, name};
    return sql::AsInt(
        c.Query("INSERT INTO ORV_Master (Ma_AcNum, Ma_Ccy, Ma_Name, Ma_AcType, Ma_CustType, "
                "Ma_CustClass, Ma_Branch, Ma_Balance) VALUES ($1, $2, $3, 20, 1, 2, 7, 1250.5) "
                "RETURNING Ma_Id",
                row)
            .rows.at(0)
            .at(0));
}

std::int64_t AddAgent(sql::Connection& c, std::int64_t accountId, const std::string& name,
                      bool enabled) {
    const sql::Value row[] = {accountId, name, std::int64_t{enabled ? 1 : 0}};
    return sql::AsInt(c.Query("INSERT INTO ORV_Agent (Ag_MaId, Ag_Name, Ag_Enabled) VALUES "
                              "($1, $2, $3) RETURNING Ag_Id",
                              row)
                          .rows.at(0)
                          .at(0));
}

void AddSignature(sql::Connection& c, std::int64_t accountId, std::int64_t agentId,
                  const std::string& pictureBytes, std::int64_t userId) {
    const sql::Value key[] = {accountId, agentId};
    const std::int64_t version =
        sql::AsInt(c.Query("SELECT COALESCE(MAX(Sg_Version), 0) + 1 FROM ORV_Signature WHERE "
                           "Sg_MaId = $1 AND Sg_AgId = $2 AND Sg_Kind = 1",
                           key)
                       .rows.at(0)
                       .at(0));
    const sql::Value row[] = {accountId,
                              agentId,
                              version,
                              sql::Blob{pictureBytes},
                              std::int64_t(pictureBytes.size()),
                              auth::Sha256Hex(pictureBytes),
                              userId};
    c.Execute("INSERT INTO ORV_Signature (Sg_MaId, Sg_AgId, Sg_Kind, Sg_Version, Sg_Data, "
              "Sg_Size, Sg_Sha256, Sg_UserId, Sg_AppId, Sg_StoredAt) VALUES "
              "($1, $2, 1, $3, $4, $5, $6, $7, 17, '2025-06-01T09:00:00Z')",
              row);
}

void SetSystemValue(sql::Connection& c, const std::string& name, const std::string& value) {
    const sql::Value row[] = {value, name};
    c.Execute(
        "INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ($2, $1) "
        "ON CONFLICT (Sv_Name) DO UPDATE SET Sv_Value = excluded.Sv_Value",
        row);
}

std::int64_t Count(sql::Connection& c, const std::string& table) {
    return sql::AsInt(c.Query("SELECT count(*) FROM " + table).rows.at(0).at(0));
}

std::vector<StoredSignature> History(sql::Connection& c, std::int64_t accountId) {
    const sql::Value key[] = {accountId};
    const auto r = c.Query("SELECT Sg_AgId, Sg_Version, Sg_Size, Sg_UserId, Sg_AppId, Sg_Sha256, "
                           "Sg_StoredAt FROM ORV_Signature WHERE Sg_MaId = $1 "
                           "ORDER BY Sg_AgId, Sg_Version",
                           key);
    std::vector<StoredSignature> out;
    for (const auto& row : r.rows)
        out.push_back({sql::AsInt(row[0]), sql::AsInt(row[1]), sql::AsInt(row[2]),
                       sql::AsInt(row[3]), sql::AsInt(row[4]), sql::AsText(row[5]),
                       sql::AsText(row[6])});
    return out;
}

}  // namespace tawqi::bank::testing
