// SPDX-License-Identifier: Apache-2.0
// What the day tests on the demo bank share: a desk of the test's own on each engine, and the
// demo bank as they read it straight from the database, to compare with what the window shows
// (accounts picked by what is on file for them, their agents, the pictures stored).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QImage>
#include <gtest/gtest.h>

#include "bank/Seed.h"
#include "bank/sql/Sql.h"
#include "forms/Forms.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "lookup/FrmMessage.h"
#include "picture/Picture.h"
#include "support/DemoDesk.h"
#include "support/Harness.h"

namespace tawqi::bank::testing {
// The engine by name in the test's name and messages.
inline void PrintTo(Engine e, std::ostream* os) {
    *os << (e == Engine::Sqlite ? "SQLite" : "PostgreSQL");
}
}  // namespace tawqi::bank::testing

namespace tawqi::test {

namespace sql = bank::sql;
using bank::testing::Engine;

struct Agent {
    std::int32_t id;
    std::string name;
    bool operator==(const Agent&) const = default;
};

inline void PrintTo(const Agent& a, std::ostream* os) { *os << a.id << " " << a.name; }

struct Account {
    std::int64_t id = 0;
    std::string number;
    std::int32_t ccy = 0;
    std::string name;
    bool hidden = false;  // the holder's name is not to be shown
    std::int32_t type = 0, custType = 0, custClass = 0;
    std::vector<Agent> agents;  // those who may act for it, by id
};

// Conditions on an account `m` of ORV_Master, for picking what to look up.
inline const std::string kHolderSigned =
    "EXISTS (SELECT 1 FROM ORV_Signature s WHERE s.Sg_MaId = m.Ma_Id AND s.Sg_AgId = 0)";
inline const std::string kEnabledAgents =
    "(SELECT COUNT(*) FROM ORV_Agent a WHERE a.Ag_MaId = m.Ma_Id AND a.Ag_Enabled = 1)";
inline const std::string kDisabledAgent =
    "EXISTS (SELECT 1 FROM ORV_Agent a WHERE a.Ag_MaId = m.Ma_Id AND a.Ag_Enabled = 0)";
inline std::string AgentSigned(bool signedOne) {
    return std::string("EXISTS (SELECT 1 FROM ORV_Agent a WHERE a.Ag_MaId = m.Ma_Id AND "
                       "a.Ag_Enabled = 1 AND ") +
           (signedOne ? "" : "NOT ") +
           "EXISTS (SELECT 1 FROM ORV_Signature s WHERE s.Sg_MaId = m.Ma_Id AND "
           "s.Sg_AgId = a.Ag_Id))";
}

// The demo bank as the tests read it, straight from the database.
class Ledger {
public:
    explicit Ledger(std::unique_ptr<sql::Connection> c) : c_(std::move(c)) {}

    std::string OperatorAccount() {
        return sql::AsText(
            Rows("SELECT Us_AcNum FROM ORV_User WHERE Us_Login = $1", {kDemoLogin})
                .at(0)
                .at(0));
    }
    std::int32_t DefaultCurrency() {
        return std::int32_t(sql::AsInt(
            Rows("SELECT Cy_Code FROM ORV_Currency WHERE Cy_IsDefault = 1").at(0).at(0)));
    }
    std::string CurrencyName(std::int32_t code) {
        return sql::AsText(
            Rows("SELECT Cy_Name FROM ORV_Currency WHERE Cy_Code = $1", {std::int64_t{code}})
                .at(0)
                .at(0));
    }
    bool NumberExists(const std::string& number) {
        return !Rows("SELECT 1 FROM ORV_Master WHERE Ma_AcNum = $1", {number}).empty();
    }

    // The first account, in `order`, other than the operator's own that meets `where`.
    std::optional<Account> Pick(const std::string& where, const std::string& order = "m.Ma_Id") {
        const auto rows = Rows("SELECT m.Ma_Id FROM ORV_Master m WHERE m.Ma_AcNum <> $1 AND " +
                                   where + " ORDER BY " + order + ", m.Ma_Id LIMIT 1",
                               {OperatorAccount()});
        if (rows.empty()) return std::nullopt;
        return ById(sql::AsInt(rows[0][0]));
    }

    Account ById(std::int64_t id) {
        const auto row = Rows("SELECT Ma_Id, Ma_AcNum, Ma_Ccy, Ma_Name, Ma_HideName, Ma_AcType, "
                              "Ma_CustType, Ma_CustClass FROM ORV_Master WHERE Ma_Id = $1",
                              {id})
                             .at(0);
        Account a;
        a.id = sql::AsInt(row[0]);
        a.number = sql::AsText(row[1]);
        a.ccy = std::int32_t(sql::AsInt(row[2]));
        a.name = sql::AsText(row[3]);
        a.hidden = !sql::IsNull(row[4]) && sql::AsInt(row[4]) != 0;
        a.type = std::int32_t(sql::AsInt(row[5]));
        a.custType = std::int32_t(sql::AsInt(row[6]));
        a.custClass = std::int32_t(sql::AsInt(row[7]));
        for (const auto& agent : Rows("SELECT Ag_Id, Ag_Name FROM ORV_Agent WHERE Ag_MaId = $1 "
                                      "AND Ag_Enabled = 1 ORDER BY Ag_Id",
                                      {id}))
            a.agents.push_back({std::int32_t(sql::AsInt(agent[0])), sql::AsText(agent[1])});
        return a;
    }

    // The newest picture on file for the holder (agent 0) or an agent, as stored.
    std::optional<std::string> Signature(std::int64_t account, std::int64_t agent) {
        const auto rows = Rows("SELECT Sg_Data FROM ORV_Signature WHERE Sg_MaId = $1 AND "
                               "Sg_AgId = $2 AND Sg_Kind = 1 ORDER BY Sg_Version DESC LIMIT 1",
                               {account, agent});
        if (rows.empty()) return std::nullopt;
        return std::get<sql::Blob>(rows[0][0]).bytes;
    }

    std::vector<std::vector<sql::Value>> Rows(const std::string& query,
                                              std::vector<sql::Value> params = {}) {
        return c_->Query(query, params).rows;
    }

private:
    std::unique_ptr<sql::Connection> c_;
};

inline std::vector<Agent> Entries(forms::ComboBox& list) {
    std::vector<Agent> out;
    for (int i = 0; i < list.ListCount(); ++i) out.push_back({list.ItemData(i), list.List(i)});
    return out;
}

// The picture shown is the one on file, pixel for pixel; an empty one when nothing is.
inline void ExpectPicture(FrmMessage& d, const std::optional<std::string>& jpeg, const char* whose) {
    const picture::PictureRef shown = d.Image1().Picture();
    if (!jpeg) {
        EXPECT_TRUE(!shown || shown->IsEmpty()) << whose << ": nothing is on file";
        return;
    }
    ASSERT_TRUE(shown && !shown->IsEmpty()) << whose << ": the picture on file is not shown";
    const QImage stored = picture::LoadPictureFromMemory(*jpeg)->image().convertToFormat(
        QImage::Format_RGB32);
    const QImage seen = shown->image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(seen.size(), stored.size()) << whose;
    EXPECT_TRUE(seen == stored) << whose << ": the pixels differ from the stored picture";
}

// The currency by arrow keys in the main window's currency list, which has the focus.
inline void PickCurrency(FrmScan& f, std::int32_t ccy) {
    ASSERT_EQ(testing::FocusName(), "Combo3");
    int target = -1;
    for (int i = 0; i < f.Combo3().ListCount(); ++i)
        if (f.Combo3().ItemData(i) == ccy) target = i;
    ASSERT_GE(target, 0) << "no currency " << ccy << " in the list";
    while (f.Combo3().ListIndex() != target) {
        const int before = f.Combo3().ListIndex();
        testing::Type(before < target ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_NE(f.Combo3().ListIndex(), before) << "the arrow key moved nothing";
    }
}

// A test run once per engine, at a demo desk named after it ("NAME-sqlite", "NAME-postgres"),
// with a fresh main window. Without a PostgreSQL server the PostgreSQL run is skipped, and then
// desk_ is empty, as it is when the demo bank cannot be loaded.
class DemoDeskTest : public testing::WidgetTest, public ::testing::WithParamInterface<Engine> {
protected:
    explicit DemoDeskTest(std::string name) : name_(std::move(name)) {}

    void SetUp() override {
        if (GetParam() == Engine::Postgres && !bank::testing::HavePostgres())
            GTEST_SKIP() << "no PostgreSQL server for tests (test.sh sets TAWQI_TEST_PG=1)";
        WidgetTest::SetUp();
        started_ = true;
        desk_ = std::make_unique<DemoDesk>(
            name_ + (GetParam() == Engine::Sqlite ? "-sqlite" : "-postgres"), GetParam());
        ResetModuleValues();
        NewMainWindowForTests();
    }
    void TearDown() override {
        if (!started_) return;
        WidgetTest::TearDown();
        ResetModuleValues();
        desk_.reset();
    }

    std::unique_ptr<DemoDesk> desk_;

private:
    std::string name_;
    bool started_ = false;
};

}  // namespace tawqi::test
