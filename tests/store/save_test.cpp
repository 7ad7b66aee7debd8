// SPDX-License-Identifier: Apache-2.0
// The save command of the main window, on the real bank object at a clerk's desk: the size
// checks, the person the picture is stored for, the replace question through the
// signature-on-file dialog, the bank's refusals, and the history a replacement leaves. A stand-in
// only for the arguments as the bank receives them.
#include <fstream>
#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QBuffer>
#include <QMessageBox>
#include <QTest>

#include "com/Com.h"
#include "common/FrmScan.h"
#include "common/Globals.h"
#include "lookup/FrmMessage.h"
#include "support/ClerkDesk.h"
#include "support/Files.h"
#include "support/Harness.h"
#include "support/StandIn.h"
#include "win32/Win32.h"

namespace tawqi {
namespace {

namespace fs = std::filesystem;
namespace seed = bank::testing;
using testing::Click;
using test::StartAfresh;
using testing::ScriptedOperator;
using testing::Selected;
using testing::Settle;
using testing::Type;
using testing::TypeText;
using vb::Variant;

const fs::path kPictures = fs::path(TAWQI_TEST_DATA) / "pictures";
const std::string kNotSaved = "لم يتم حفظ الصورة";
const std::string kAdded = "تمت عملية الإضافة";
const std::string kCancelled = "تم إلغاء العملية";
constexpr std::int32_t kRightToLeftStop = 1572880;

// A JPEG that decodes, of exactly `size` bytes: a small picture padded by comment segments.
std::string JpegOfSize(std::size_t size) {
    QByteArray encoded;
    {
        QImage img(24, 12, QImage::Format_RGB32);
        img.fill(Qt::white);
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(img.save(&buffer, "JPG", 50));
    }
    std::string body(encoded.constData() + 2, std::size_t(encoded.size()) - 2);
    std::string out = "\xFF\xD8";
    EXPECT_LE(body.size() + 2 + 4, size) << "too small for a JPEG";
    std::size_t pad = size - 2 - body.size();
    while (pad > 0) {
        // A segment is at least its marker and length; the last one takes what remains.
        std::size_t segment = std::min<std::size_t>(pad, 65537);
        if (pad - segment != 0 && pad - segment < 4) segment -= 4;
        const std::size_t length = segment - 2;
        out += "\xFF\xFE";
        out += char(length >> 8);
        out += char(length & 0xFF);
        out.append(length - 2, ' ');
        pad -= segment;
    }
    out += body;
    EXPECT_EQ(out.size(), size);
    return out;
}

class SaveTest : public testing::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        desk_ = std::make_unique<test::ClerkDesk>("save");
        auto& c = *desk_->connection;
        clerk_ = desk_->clerkId;
        plain_ = seed::AddAccount(c, "007000000000222", 1, "ليلى حداد");
        for (const char* name : {"أحمد حداد", "سلمى حداد"}) agents_.push_back(seed::AddAgent(c, plain_, name));
        // On file: the holder, and the second agent only.
        signed_ = seed::AddAccount(c, "007000000000444", 1, "هدى نصار");
        signedAgents_ = {seed::AddAgent(c, signed_, "كريم نصار"), seed::AddAgent(c, signed_, "دانة نصار")};
        holderOnFile_ = test::ReadFile(kPictures / "signature-660x933.jpg");
        agentOnFile_ = test::ReadFile(kPictures / "signature-card-a4-75dpi.jpg");
        seed::AddSignature(c, signed_, 0, holderOnFile_, clerk_);
        seed::AddSignature(c, signed_, signedAgents_[1], agentOnFile_, clerk_);
        StartAfresh();
    }
    void TearDown() override {
        WidgetTest::TearDown();
        desk_.reset();
    }

    struct Fresh {
        std::string number;
        std::int64_t id;
        std::vector<std::int64_t> agents;
    };
    // An account of its own for a case of a table, with two agents; on file, as asked: the
    // holder's signature, the second agent's.
    Fresh NewAccount(bool holderOnFile = false, bool agentOnFile = false) {
        auto& c = *desk_->connection;
        Fresh a;
        a.number = "0070000000010" + std::to_string(10 + fresh_++);
        a.id = seed::AddAccount(c, a.number, 1, "وفاء شامي");
        a.agents = {seed::AddAgent(c, a.id, "نزار شامي"), seed::AddAgent(c, a.id, "رنا شامي")};
        if (holderOnFile) seed::AddSignature(c, a.id, 0, holderOnFile_, clerk_);
        if (agentOnFile) seed::AddSignature(c, a.id, a.agents[1], agentOnFile_, clerk_);
        return a;
    }

    FrmScan& Start() {
        EXPECT_TRUE(test::StartSignedIn());
        Settle();
        // The blink has its own tests; here it would only add events.
        frmScan().Timer1().SetTimerEnabled(false);
        return frmScan();
    }

    // The number, Enter, the default currency, Enter; a signature on file is answered by
    // `onFile` (nothing may come when it is empty).
    void LookUp(const std::string& number, ScriptedOperator::Action onFile = {}) {
        FrmScan& f = frmScan();
        f.Text1().SetFocus();
        Settle();
        ScriptedOperator op;
        if (onFile) op.Then(onFile);
        TypeText(QString::fromStdString(number));
        Type(Qt::Key_Return);
        ASSERT_EQ(testing::FocusName(), "Combo3");
        Type(Qt::Key_Return);
        ASSERT_EQ(f.Text1().Text(), number);
        EXPECT_TRUE(op.Done());
    }

    // A picture the program's way: dropped on the viewport, fitted and compressed.
    void DropPicture(const char* name = "signature-666px.bmp") {
        frmScan().Picture1().FilesDropped({(kPictures / name).string()});
        Settle();
        ASSERT_TRUE(win32::FileExists(frmScan().TempJpgPath)) << "no JPEG was made";
    }

    void WriteJpeg(const std::string& bytes) {
        std::ofstream(win32::LocalPath(frmScan().TempJpgPath), std::ios::binary) << bytes;
    }

    std::string Jpeg() { return test::ReadFile(win32::LocalPath(frmScan().TempJpgPath)); }

    // The newest version for a person, and how many there are.
    std::optional<std::string> Newest(std::int64_t account, std::int64_t agent) {
        const auto r = desk_->connection->Query(
            "SELECT Sg_Data FROM ORV_Signature WHERE Sg_MaId = " + std::to_string(account) +
            " AND Sg_AgId = " + std::to_string(agent) + " ORDER BY Sg_Version DESC LIMIT 1");
        if (r.rows.empty()) return std::nullopt;
        return std::get<bank::sql::Blob>(r.rows[0][0]).bytes;
    }
    std::int64_t Stored() { return seed::Count(*desk_->connection, "ORV_Signature"); }

    // Save by a click; the messages are answered with OK and returned.
    std::vector<testing::Seen> Save(ScriptedOperator::Action dialog = {}) {
        ScriptedOperator op;
        if (dialog) op.Then(dialog);
        op.Then([](const forms::ModalInfo& info) {
            // A replace question nobody expected is answered no, so the test goes on.
            if (info.text == "frmMessage") {
                ADD_FAILURE() << "a replace question came";
                Click(frmMessage().Command2());
                return;
            }
            auto* box = qobject_cast<QMessageBox*>(info.window);
            ASSERT_NE(box, nullptr) << info.text;
            box->button(QMessageBox::Ok)->click();
        });
        Click(frmScan().Command2());
        EXPECT_TRUE(op.Done()) << "fewer windows than expected";
        return op.seen();
    }

    static void ExpectMessage(const std::vector<testing::Seen>& seen, const std::string& text,
                              std::int32_t style) {
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().text, text);
        EXPECT_EQ(seen.back().style, style);
        EXPECT_EQ(seen.back().title, forms::App().Title);
    }

    std::unique_ptr<test::ClerkDesk> desk_;
    std::int64_t clerk_ = 0, plain_ = 0, signed_ = 0;
    std::vector<std::int64_t> agents_, signedAgents_;
    std::string holderOnFile_, agentOnFile_;
    int fresh_ = 0;
};

// ---- Size -------------------------------------------------------------------------------------

TEST_F(SaveTest, TheRoundedSizeDecidesWhetherThePictureGoesToTheBank) {
    struct Case {
        const char* what;
        std::optional<std::size_t> bytes;  // none: no picture was made
        double limit;
        std::string refusal;  // empty: stored
    } cases[] = {
        {"no picture", std::nullopt, 30, kNotSaved},
        {"511 bytes", 511, 30, kNotSaved},
        {"512 bytes: half a kilobyte goes to the even 0", 512, 30, kNotSaved},
        {"1536 bytes count as 2", 1536, 30, ""},
        {"30.5 kilobytes count as 30", 31232, 30, ""},
        {"one byte more counts as 31", 31233, 30, "حجم الصورة اكبر من 30 كيلو بايت"},
        {"the limit as the bank gives it", 46592, 45.5, "حجم الصورة اكبر من 45.5 كيلو بايت"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        const Fresh account = NewAccount();
        FrmScan& f = Start();
        SignSizeKB = Variant(c.limit);
        ASSERT_NO_FATAL_FAILURE(LookUp(account.number));
        std::error_code ec;
        fs::remove(win32::LocalPath(f.TempJpgPath), ec);
        std::string bytes;
        if (c.bytes) {
            bytes = *c.bytes > 1024 ? JpegOfSize(*c.bytes) : std::string(*c.bytes, 'x');
            WriteJpeg(bytes);
        }
        const std::int64_t before = Stored();
        const auto seen = Save();
        ASSERT_EQ(seen.size(), 1u);
        if (!c.refusal.empty()) {
            ExpectMessage(seen, c.refusal, kRightToLeftStop);
            EXPECT_EQ(Stored(), before) << "nothing went to the bank";
            EXPECT_EQ(f.AccId, double(account.id)) << "the window stays";
            EXPECT_EQ(win32::FileExists(f.TempJpgPath), c.bytes.has_value());
            continue;
        }
        ExpectMessage(seen, kAdded, 64);
        EXPECT_EQ(Newest(account.id, 0), bytes) << "the file's bytes, as they were";
        EXPECT_EQ(f.AccId, 0);
        EXPECT_EQ(f.Text1().Text(), "");
        EXPECT_FALSE(win32::FileExists(f.TempJpgPath)) << "the reset deletes the picture";
        // Nothing left to save.
        ExpectMessage(Save(), kNotSaved, kRightToLeftStop);
    }
}

// ---- The person -------------------------------------------------------------------------------

// The person is what the window shows when the save is pressed, whatever AgId held before.
TEST_F(SaveTest, ThePictureIsStoredForThePersonTheWindowShows) {
    struct Case {
        const char* what;
        bool holderOnFile, agentOnFile;
        std::function<void(FrmScan&)> choose;
        int agent;  // index into the account's agents, or -1 for the holder
    } cases[] = {
        {"the holder, as the lookup leaves it", false, false, [](FrmScan&) {}, -1},
        {"the second agent, by the option and the arrow key", false, false,
         [](FrmScan& f) {
             Click(f.Option1(1));
             f.cmbAgents().SetFocus();
             Settle();
             Type(Qt::Key_Down);
         },
         1},
        {"the agent option with no agent chosen", false, false,
         [](FrmScan& f) { f.cmbAgents().SetListIndex(-1); }, -1},
        // Left over in AgId: the second agent, who has a signature on file. The holder, who has
        // none, is asked nothing.
        {"the holder chosen after an agent", false, true,
         [](FrmScan& f) {
             Click(f.Option1(1));
             f.cmbAgents().SetListIndex(1);
             Click(f.Option1(0));
         },
         -1},
        // Left over in AgId: the holder, who has one on file. The first agent has none.
        {"the agent option chosen after the holder", true, false,
         [](FrmScan& f) { Click(f.Option1(1)); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        const Fresh account = NewAccount(c.holderOnFile, c.agentOnFile);
        FrmScan& f = Start();
        if (c.holderOnFile) {
            // The holder's signature comes up at the lookup; yes keeps the holder.
            ASSERT_NO_FATAL_FAILURE(LookUp(account.number, [](const forms::ModalInfo&) {
                Click(frmMessage().Command1());
            }));
        } else {
            ASSERT_NO_FATAL_FAILURE(LookUp(account.number));
        }
        ASSERT_NO_FATAL_FAILURE(DropPicture());
        c.choose(f);
        const std::string jpeg = Jpeg();
        const std::int64_t agent = c.agent < 0 ? 0 : account.agents[std::size_t(c.agent)];
        const auto seen = Save();
        ASSERT_EQ(seen.size(), 1u) << "no replace question: nothing is on file for this person";
        ExpectMessage(seen, kAdded, 64);
        EXPECT_EQ(Newest(account.id, agent), jpeg);
    }
}

// ---- The replace question ---------------------------------------------------------------------

TEST_F(SaveTest, AReplacementIsAskedForThatPersonOnlyAndKeepsTheHistory) {
    FrmScan& f = Start();
    // The holder's signature at the lookup: yes, the holder.
    ASSERT_NO_FATAL_FAILURE(
        LookUp("007000000000444", [](const forms::ModalInfo&) { Click(frmMessage().Command1()); }));
    ASSERT_NO_FATAL_FAILURE(DropPicture());
    const std::string forHolder = Jpeg();
    const auto seen = Save([&](const forms::ModalInfo& info) {
        ASSERT_EQ(info.text, "frmMessage");
        FrmMessage& d = frmMessage();
        EXPECT_TRUE(d.Option1(0).Value());
        EXPECT_FALSE(d.Option1(0).Enabled());
        EXPECT_FALSE(d.Option1(1).Enabled());
        EXPECT_FALSE(d.cmbAgents().Enabled()) << "no other person can be chosen here";
        EXPECT_EQ(d.Label1(0).Caption(), "توجد هذه الصور في حساب رقم 007000000000444 و العملة ليرة سورية");
        ASSERT_NE(d.Image1().Picture(), nullptr);
        EXPECT_EQ(d.Image1().Picture()->image().size(), QSize(660, 933)) << "the holder's";
        Click(d.Command1());
    });
    ASSERT_EQ(seen.size(), 2u);
    ExpectMessage(seen, kAdded, 64);
    EXPECT_FALSE(frmMessage().IsLoaded());
    EXPECT_EQ(Newest(signed_, 0), forHolder);

    // Then for the second agent, chosen in the main window.
    ASSERT_NO_FATAL_FAILURE(
        LookUp("007000000000444", [](const forms::ModalInfo&) { Click(frmMessage().Command1()); }));
    Click(f.Option1(1));
    f.cmbAgents().SetListIndex(1);
    ASSERT_NO_FATAL_FAILURE(DropPicture("signature-gray.png"));
    const std::string forAgent = Jpeg();
    const auto again = Save([&](const forms::ModalInfo&) {
        FrmMessage& d = frmMessage();
        EXPECT_TRUE(d.Option1(1).Value());
        EXPECT_EQ(Selected(d.cmbAgents()), std::int32_t(signedAgents_[1]));
        EXPECT_FALSE(d.Option1(0).Enabled());
        EXPECT_FALSE(d.Option1(1).Enabled());
        EXPECT_FALSE(d.cmbAgents().Enabled());
        ASSERT_NE(d.Image1().Picture(), nullptr);
        EXPECT_FALSE(d.Image1().Picture()->IsEmpty()) << "the agent's signature on file";
        Click(d.Command1());
    });
    ASSERT_EQ(again.size(), 2u);
    ExpectMessage(again, kAdded, 64);
    EXPECT_EQ(Newest(signed_, signedAgents_[1]), forAgent);
    EXPECT_EQ(f.AccId, 0) << "reset for the next account";

    // Every version stays, with who stored it.
    const auto history = seed::History(*desk_->connection, signed_);
    ASSERT_EQ(history.size(), 4u);
    std::vector<std::pair<std::int64_t, std::int64_t>> versions;
    for (const auto& v : history) {
        versions.emplace_back(v.agent, v.version);
        EXPECT_EQ(v.user, clerk_);
    }
    EXPECT_EQ(versions, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                            {0, 1}, {0, 2}, {signedAgents_[1], 1}, {signedAgents_[1], 2}}));
    EXPECT_EQ(Newest(signed_, 0), forHolder) << "the agent's save left the holder's alone";
}

// With four eyes on, a replacement is stored but waits: the clerk is told so under the usual
// message, and the next replace question still shows the one on file, with a line under the
// question naming who made the waiting one and when. The question's own text stays.
TEST_F(SaveTest, AReplacementThatWaitsForASecondOfficerIsToldAndNamedAtTheNextQuestion) {
    desk_->connection->ExecuteScript(
        "INSERT INTO ORV_SystemValue (Sv_Name, Sv_Value) VALUES ('Sys_FourEyes', '1')");
    const std::string question = "هل تريد استبدال الصورة الجديدة بدلاً من هذه الصورة ؟";
    Start();
    ASSERT_NO_FATAL_FAILURE(LookUp("007000000000444", [&](const forms::ModalInfo&) {
        EXPECT_FALSE(frmMessage().lblPending().Visible()) << "nothing waits yet";
        Click(frmMessage().Command1());
    }));
    ASSERT_NO_FATAL_FAILURE(DropPicture());
    const std::string waiting = Jpeg();
    const auto seen = Save([](const forms::ModalInfo&) { Click(frmMessage().Command1()); });
    ExpectMessage(seen, kAdded + "\r\nوهو بانتظار موافقة موظف ثانٍ", 64);
    EXPECT_EQ(Newest(signed_, 0), waiting) << "stored, every version kept";

    double questionTop = 0, pictureHeight = 0;
    ASSERT_NO_FATAL_FAILURE(LookUp("007000000000444", [&](const forms::ModalInfo&) {
        FrmMessage& d = frmMessage();
        ASSERT_NE(d.Image1().Picture(), nullptr);
        EXPECT_EQ(d.Image1().Picture()->image().size(), QSize(660, 933)) << "the one on file";
        EXPECT_EQ(d.Label1(1).Caption(), question);
        ASSERT_TRUE(d.lblPending().Visible());
        EXPECT_EQ(
            d.lblPending().Caption().rfind("يوجد توقيع أحدث بانتظار الموافقة، أدخله clerk في ", 0),
            0u)
            << d.lblPending().Caption();
        // Under the question, above the answers, with the picture as large as ever.
        questionTop = d.Label1(1).Top();
        pictureHeight = d.Picture1().Height();
        EXPECT_GE(d.lblPending().Top(), questionTop + d.Label1(1).Height());
        EXPECT_LE(d.lblPending().Top() + d.lblPending().Height(), d.Command1().Top());
        Click(d.Command1());
    }));
    EXPECT_EQ(questionTop, 6660);
    EXPECT_EQ(pictureHeight, 5175);
}

TEST_F(SaveTest, DecliningTheReplacementSendsNothingAndResets) {
    FrmScan& f = Start();
    ASSERT_NO_FATAL_FAILURE(
        LookUp("007000000000444", [](const forms::ModalInfo&) { Click(frmMessage().Command1()); }));
    ASSERT_NO_FATAL_FAILURE(DropPicture());
    const std::int64_t before = Stored();
    const auto seen = Save([](const forms::ModalInfo&) { Click(frmMessage().Command2()); });
    ASSERT_EQ(seen.size(), 2u);
    ExpectMessage(seen, kCancelled, 64);
    EXPECT_EQ(Stored(), before);
    EXPECT_EQ(Newest(signed_, 0), holderOnFile_);
    EXPECT_EQ(f.AccId, 0);
    EXPECT_EQ(f.Text1().Text(), "");
    EXPECT_EQ(f.Image1().Picture(), nullptr);
    EXPECT_FALSE(win32::FileExists(f.TempJpgPath));
    EXPECT_FALSE(frmMessage().IsLoaded());
}

// ---- The bank's refusals ----------------------------------------------------------------------

TEST_F(SaveTest, TheBanksRefusalIsShownAndTheClerkCanSaveAgain) {
    struct Case {
        const char* what;
        bool lookUp;
        std::string bytes;  // written over the picture made; empty: the picture as made
        std::string description;
    } cases[] = {
        {"no account shown", false, "", "الحساب غير موجود"},
        {"a picture that is not a JPEG", true, std::string(4000, 'B'),
         "ملف الصورة ليس صورة JPEG صالحة"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartAfresh();
        FrmScan& f = Start();
        if (c.lookUp) {
            ASSERT_NO_FATAL_FAILURE(LookUp("007000000000222"));
        }
        ASSERT_NO_FATAL_FAILURE(DropPicture());
        if (!c.bytes.empty()) WriteJpeg(c.bytes);
        const std::int64_t before = Stored();
        const auto seen = Save();
        ASSERT_EQ(seen.size(), 1u);
        ExpectMessage(seen, c.description, 64);
        EXPECT_EQ(Stored(), before);
        // Nothing reset: the account, the picture and its file are all there.
        EXPECT_EQ(f.AccId, c.lookUp ? double(plain_) : 0);
        EXPECT_NE(f.Image1().Picture(), nullptr);
        EXPECT_TRUE(win32::FileExists(f.TempJpgPath));
        if (!c.lookUp) continue;
        // A new picture, and the save goes through.
        ASSERT_NO_FATAL_FAILURE(DropPicture());
        const std::string jpeg = Jpeg();
        ExpectMessage(Save(), kAdded, 64);
        EXPECT_EQ(Newest(plain_, 0), jpeg);
    }
}

// ---- The bank's call --------------------------------------------------------------------------

TEST_F(SaveTest, TheBankGetsTheAccountTheKindThePathAndTheAgent) {
    FrmScan& f = Start();
    ASSERT_NO_FATAL_FAILURE(LookUp("007000000000222"));
    Click(f.Option1(1));
    f.cmbAgents().SetListIndex(1);
    ASSERT_NO_FATAL_FAILURE(DropPicture());
    // From here the stand-in: nothing on file, and the save's arguments as received.
    auto bank = testing::StandIn::Make();
    bank->Fails("Signature.GetSignature", -2147220482, "لا يوجد توقيع");
    std::vector<vb::Variant> received;
    bank->On("Signature.SaveSignature", [&](std::span<vb::Variant> args) {
        received.assign(args.begin(), args.end());
        return vb::Variant();
    });
    BankObj = bank->AsVariant();
    const std::string path = f.TempJpgPath;
    const auto seen = Save();
    ExpectMessage(seen, kAdded, 64);
    ASSERT_EQ(received.size(), 4u);
    EXPECT_TRUE(received[0] == Variant(double(plain_)) && received[0].type() == Variant::Type::Double);
    EXPECT_TRUE(received[1] == Variant::Integer(1) && received[1].type() == Variant::Type::Integer);
    EXPECT_EQ(received[2].ToText(), path);
    EXPECT_TRUE(received[3] == Variant(std::int32_t(agents_[1])) && received[3].type() == Variant::Type::Long);
    // The dialog's agent option first looks in the account it was last handed (none: nothing
    // was on file at the lookup), then the probe, then the save; the failures are not reported.
    const std::string id = std::to_string(plain_), agent = std::to_string(agents_[1]);
    EXPECT_EQ(bank->calls(),
              (std::vector<std::string>{
                  "Signature", "Signature.GetSignature(,1," + std::to_string(agents_[0]) + ")",
                  "Signature", "Signature.GetSignature(" + id + ",1," + agent + ")", "Signature",
                  "Signature.SaveSignature(" + id + ",1," + path + "," + agent + ")"}));
}

}  // namespace
}  // namespace tawqi
