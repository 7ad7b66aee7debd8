// SPDX-License-Identifier: Apache-2.0
// The clerk's day at a bank where a second officer approves every replaced specimen, by keys
// alone. The clerk (no checker: no checker's button) saves a first specimen, which is on file at
// once, then a replacement, which waits: the lookup and the replace question still show the first
// and say that one waits. The checker signs in, opens the checker's window by its key, sees the
// new picture beside the one on file, and approves it: the lookup now shows the new one. The
// checker then replaces it in turn; a second checker is refused a rejection without a reason in
// the window, types one, and rejects: the approved one stays.
#pragma once

#include <unistd.h>

#include <QCryptographicHash>

#include "day/ClerksDay.h"
#include "review/FrmReview.h"

namespace tawqi::test {

// The checker's login: of this test program alone, as the server's roles are the cluster's.
inline const std::string kCheckerLogin = "checker" + std::to_string(getpid());
inline const std::string kSecondChecker = "second" + std::to_string(getpid());

// A save that waits says so under the usual outcome.
inline const std::string kAddedAndWaiting = std::string(kAdded) + "\r\nوهو بانتظار موافقة موظف ثانٍ";

class FourEyesDay : public ClerksDay {
public:
    // Only the checker's window is photographed: the day's other steps are the clerk's day's.
    FourEyesDay(DemoDesk& desk, Photographer shoot)
        : ClerksDay(desk, OnlyTheChecker(std::move(shoot)), Hands::KeysOnly) {}

    void Run() {
        ASSERT_NO_FATAL_FAILURE(Pick());
        win32::SaveSetting(forms::App().Title, "Scanner", "Options", "test-picture=Color pattern");
        MouseWatch mouse;
        ASSERT_NO_FATAL_FAILURE(Admin({"set", "Sys_FourEyes", "1"}));
        ASSERT_NO_FATAL_FAILURE(Admin({"user", "add", kCheckerLogin, "--name", "مدقق التواقيع",
                                       "--branch", Branch(), "--checker"},
                                      std::string(bank::testing::kPassword) + "\n"));

        // The clerk: the first specimen goes on file, the replacement waits.
        FrmScan& f = frmScan();
        ASSERT_NO_FATAL_FAILURE(SignIn(false));
        EXPECT_FALSE(f.cmdReview().Visible()) << "no checker: the window as without four eyes";
        ASSERT_NO_FATAL_FAILURE(LookUp({}));
        // A card is opened, not scanned: no scanner to choose.
        if (card.empty()) {
            ASSERT_NO_FATAL_FAILURE(ChooseScanner());
        }
        ASSERT_NO_FATAL_FAILURE(ScanWithinTheLimit(false));
        ASSERT_NO_FATAL_FAILURE(Save(0, {}, kAdded, nullptr));
        ASSERT_NO_FATAL_FAILURE(Replace(sent.at(0).jpeg, 1));
        ASSERT_NO_FATAL_FAILURE(StillOnFile(sent.at(0).jpeg, kDemoLogin));
        ASSERT_NO_FATAL_FAILURE(Exit());

        // The checker approves it by keys.
        ASSERT_NO_FATAL_FAILURE(Again(kCheckerLogin));
        ASSERT_NO_FATAL_FAILURE(OpenTheWindow(sent.at(1).jpeg, sent.at(0).jpeg));
        ASSERT_NO_FATAL_FAILURE(TheVersions(2));
        Shoot("review-1-pending.png", frmReview().window());
        ASSERT_NO_FATAL_FAILURE(Confirmed(Qt::Key_A, nullptr));
        ASSERT_NO_FATAL_FAILURE(NothingLeft());
        testing::Type(Qt::Key_Escape);
        EXPECT_FALSE(frmReview().IsLoaded()) << "Esc closes the checker's window";
        ASSERT_NO_FATAL_FAILURE(StillOnFile(sent.at(1).jpeg, nullptr));

        // The checker replaces it in turn; a second checker rejects it.
        ASSERT_NO_FATAL_FAILURE(Replace(sent.at(1).jpeg, 2));
        ASSERT_NO_FATAL_FAILURE(Exit());
        ASSERT_NO_FATAL_FAILURE(Admin({"user", "add", kSecondChecker, "--name", "مدقق ثان",
                                       "--branch", Branch(), "--checker"},
                                      std::string(bank::testing::kPassword) + "\n"));
        ASSERT_NO_FATAL_FAILURE(Again(kSecondChecker));
        ASSERT_NO_FATAL_FAILURE(OpenTheWindow(sent.at(2).jpeg, sent.at(1).jpeg));
        FrmReview& r = frmReview();
        {
            // No reason: refused in the window, and the reason box takes the focus.
            testing::ScriptedOperator op;
            op.Then([&](const forms::ModalInfo& info) {
                EXPECT_EQ(info.text, "اكتب سبب الرفض أولاً");
                Ok(info);
            });
            ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_R, Qt::AltModifier));
            EXPECT_TRUE(op.Done()) << "a rejection without a reason was not refused";
            EXPECT_EQ(r.Rows.size(), 1u) << "nothing decided";
            EXPECT_EQ(testing::FocusName(), "txtReason");
        }
        TypeArabic(QStringLiteral("التوقيع لا يطابق البطاقة"));
        EXPECT_EQ(r.txtReason().Text(), "التوقيع لا يطابق البطاقة");
        ASSERT_NO_FATAL_FAILURE(Confirmed(Qt::Key_R, "هل تريد رفض التوقيع الجديد؟"));
        ASSERT_NO_FATAL_FAILURE(NothingLeft());
        testing::Type(Qt::Key_Escape);
        ASSERT_NO_FATAL_FAILURE(StillOnFile(sent.at(1).jpeg, nullptr));
        ASSERT_NO_FATAL_FAILURE(Exit());
        EXPECT_EQ(mouse.events, 0) << "the day by keys alone";
    }

private:
    static Photographer OnlyTheChecker(Photographer shoot) {
        if (!shoot) return nullptr;
        return [shoot](const char* name, QWidget* front) {
            if (std::string_view(name).starts_with("review-")) shoot(name, front);
        };
    }
    // Arabic letters as an Arabic keyboard types them (QTest's keys are Latin only).
    static void TypeArabic(const QString& text) {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr) << "no focus to type into";
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &release);
        }
        testing::Settle();
    }
    // A message box's default answer, by Enter.
    void Ok(const forms::ModalInfo& info) {
        auto* box = qobject_cast<QMessageBox*>(info.window);
        ASSERT_NE(box, nullptr) << info.text;
        ClerksDay::Ok(*box);
    }

    void Admin(std::vector<std::string> args, const std::string& in = {}) {
        args.insert(args.begin(),
                    {"--server", desk_.demo.server, "--database", desk_.demo.database});
        const ToolRun run = RunTool(BuildBin() / "tawqi-admin", args, in, {});
        ASSERT_EQ(run.code, 0) << run.err;
    }

    // The account's branch: a checker decides for the accounts of their own.
    std::string Branch() {
        const auto c = desk_.Connect();
        const bank::sql::Value id = std::int64_t(account.id);
        const bank::sql::Result r =
            c->Query("SELECT Ma_Branch FROM ORV_Master WHERE Ma_Id = $1", {&id, 1});
        return bank::sql::AsText(r.rows.at(0).at(0));
    }

    // The holder's specimen replaced by a new scan, `lower` steps below the quality that fits;
    // the question shows the one on file (a copy: the save adds to `sent`).
    void Replace(const std::string onFile, int lower) {
        ASSERT_NO_FATAL_FAILURE(LookUp([&](const forms::ModalInfo& info) {
            testing::CloseUnlessAnswered guard{info.window};
            ExpectPicture(frmMessage(), onFile, "the specimen on file");
            guard.answered = true;
            Yes(frmMessage());
        }));
        ASSERT_NO_FATAL_FAILURE(ScanWithinTheLimit(false, lower));
        ASSERT_NO_FATAL_FAILURE(Save(
            0,
            [&](const forms::ModalInfo& info) {
                testing::CloseUnlessAnswered guard{info.window};
                ExpectPicture(frmMessage(), onFile, "the specimen on file");
                guard.answered = true;
                Yes(frmMessage());
            },
            kAddedAndWaiting.c_str(), nullptr));
    }

    // The lookup shows `onFile`; the question says a new one waits when a maker is given.
    // Declined: nothing changes.
    void StillOnFile(const std::string onFile, const char* maker) {
        ASSERT_NO_FATAL_FAILURE(LookUp(
            [&](const forms::ModalInfo& info) {
                testing::CloseUnlessAnswered guard{info.window};
                FrmMessage& d = frmMessage();
                ExpectPicture(d, onFile, "the specimen on file");
                std::string said;
                for (forms::Control* c : d.Controls())
                    if (auto* l = dynamic_cast<forms::Label*>(c); l && l->Visible())
                        said += l->Caption() + "\n";
                if (maker) {
                    EXPECT_NE(said.find(maker), std::string::npos)
                        << "the question says who made the one that waits:\n"
                        << said;
                }
                guard.answered = true;
                testing::Type(Qt::Key_Escape);
            },
            [&](const forms::ModalInfo& info) {
                EXPECT_EQ(info.text, kCancelled);
                Ok(info);
            }));
    }

    // "خروج" by keys.
    void Exit() {
        ASSERT_NO_FATAL_FAILURE(Press(frmScan().cmdCancel()));
        EXPECT_TRUE(forms::Ended());
    }

    void Again(const std::string& login) {
        StartAfresh();
        testing::RefuseUnexpectedModals();
        ASSERT_NO_FATAL_FAILURE(SignIn(false, login));
        ASSERT_TRUE(frmScan().cmdReview().Visible()) << login << " is a checker";
    }

    // F9 from the account number: the window with one pending specimen, `shown` beside
    // `onFile`, and the list has the focus.
    void OpenTheWindow(const std::string shown, const std::string onFile) {
        ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_F9, Qt::NoModifier));
        FrmReview& r = frmReview();
        ASSERT_TRUE(r.IsLoaded() && r.Visible()) << "F9 opens the checker's window";
        EXPECT_EQ(testing::FocusName(), "lstPending");
        ASSERT_EQ(r.Rows.size(), 1u);
        ASSERT_EQ(r.lstPending().ListIndex(), 0);
        EXPECT_NE(r.lstPending().List(0).find(account.number), std::string::npos)
            << r.lstPending().List(0);
        EXPECT_EQ(r.ShownSha, QCryptographicHash::hash(QByteArray::fromStdString(shown),
                                                       QCryptographicHash::Sha256)
                                  .toHex()
                                  .toStdString());
        const auto pixels = [](forms::Image& image) {
            return image.Picture() ? image.Picture()->image().convertToFormat(QImage::Format_RGB32)
                                   : QImage();
        };
        const auto decoded = [](const std::string& jpeg) {
            return picture::LoadPictureFromMemory(jpeg)->image().convertToFormat(
                QImage::Format_RGB32);
        };
        EXPECT_TRUE(pixels(r.imgPending()) == decoded(shown)) << "the new picture";
        EXPECT_TRUE(pixels(r.imgOnFile()) == decoded(onFile)) << "the one on file beside it";
        EXPECT_FALSE(r.lblNone().Visible());
        // One scale for both: the same share of each picture's pixels.
        const double a = r.imgPending().Width() / r.imgPending().Picture()->WidthTwips();
        const double b = r.imgOnFile().Width() / r.imgOnFile().Picture()->WidthTwips();
        EXPECT_NEAR(a, b, 0.01) << "the two pictures at one scale";
    }

    // The person's versions by their key, newest first; the list keeps the focus.
    void TheVersions(std::size_t count) {
        FrmReview& r = frmReview();
        ASSERT_NO_FATAL_FAILURE(Keys(Qt::Key_V, Qt::AltModifier));
        ASSERT_TRUE(r.lstVersions().Visible());
        EXPECT_EQ(std::size_t(r.lstVersions().ListCount()), count);
        EXPECT_EQ(testing::FocusName(), "lstVersions");
        // The oldest, by the arrow keys: the one on file beside the new picture.
        testing::Type(Qt::Key_End);
        EXPECT_EQ(r.lstVersions().ListIndex(), int(count) - 1);
        EXPECT_NE(r.lblOnFile().Caption().find("1"), std::string::npos) << r.lblOnFile().Caption();
    }

    // The decision's key, then "yes" to its question by Tab and Enter ("no" is the default).
    void Confirmed(Qt::Key key, const char* question) {
        testing::ScriptedOperator op;
        op.Then([&](const forms::ModalInfo& info) {
            auto* box = qobject_cast<QMessageBox*>(info.window);
            ASSERT_NE(box, nullptr) << info.text;
            if (question) {
                EXPECT_EQ(info.text, question);
            }
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            ASSERT_NE(yes, nullptr);
            // Tab within the box, from its own focus (the display may not have made it the
            // active window yet).
            for (int tabs = 0; box->focusWidget() != yes; ++tabs) {
                ASSERT_LT(tabs, 4) << "Tab never reaches yes";
                QWidget* at = box->focusWidget() ? box->focusWidget() : box->defaultButton();
                QTest::keyClick(at, Qt::Key_Tab);
            }
            QTest::keyClick(yes, Qt::Key_Return);
        });
        ASSERT_NO_FATAL_FAILURE(Keys(key, Qt::AltModifier));
        EXPECT_TRUE(op.Done()) << "no question came";
    }

    void NothingLeft() {
        FrmReview& r = frmReview();
        EXPECT_TRUE(r.Rows.empty());
        EXPECT_EQ(r.lblList().Caption(), "لا توجد تواقيع بانتظار الموافقة");
        EXPECT_EQ(testing::FocusName(), "lstPending") << "the list keeps the focus";
    }
};

}  // namespace tawqi::test
