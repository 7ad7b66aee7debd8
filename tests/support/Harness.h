// SPDX-License-Identifier: Apache-2.0
// What the widget tests share: one toolkit for the process, a clean runtime for each test, key
// strokes as an operator types them, and an operator who answers modal windows from a script.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "forms/Forms.h"

namespace tawqi::testing {

// The toolkit, started once for the whole test program.
inline forms::Runtime& Toolkit() {
    static int argc = 1;
    static char name[] = "tawqi-test";
    static char* argv[] = {name, nullptr};
    // Never destroyed: the toolkit outlives every test and goes with the process.
    static forms::Runtime* runtime = new forms::Runtime(argc, argv);
    return *runtime;
}

// Pending events run, as the event loop would run them between two key strokes.
inline void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// The window's focus, as the operator sees it: the name of the focused control.
inline std::string FocusName() {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName().toStdString() : std::string();
}

// Key strokes go to the focused widget through the event queue, as a keyboard's would.
inline void Type(Qt::Key key, const QString& text = {}) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no focus to type into";
    QTest::keyClick(w, key, Qt::NoModifier);
    (void)text;
    Settle();
}
inline void TypeText(const QString& text) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr) << "no focus to type into";
    QTest::keyClicks(w, text);
    Settle();
}

// A click where the operator would click: the middle of the control.
inline void Click(forms::Control& control) {
    ASSERT_NE(control.widget(), nullptr) << control.FullName();
    QTest::mouseClick(control.widget(), Qt::LeftButton);
    Settle();
}

// A modal window nobody expected fails the test and is closed, so that no test ever hangs.
inline void Refuse(const forms::ModalInfo& info) {
    ADD_FAILURE() << "unexpected modal window: " << info.text;
    if (auto* box = qobject_cast<QMessageBox*>(info.window)) box->reject();
    else if (auto* dialog = qobject_cast<QDialog*>(info.window)) dialog->reject();
    else if (info.window) info.window->close();
}
inline void RefuseUnexpectedModals() { forms::SetModalObserver(Refuse); }

// A modal window the operator saw.
struct Seen {
    forms::ModalInfo::Kind kind;
    std::string text;
    int style;
    std::string title;
    std::string reason;  // a message box's second part
};

// Answers modal windows in the order they come. A window that the script does not expect is
// recorded and closed, so a test never hangs on it.
class ScriptedOperator {
public:
    using Action = std::function<void(const forms::ModalInfo&)>;
    ScriptedOperator() {
        forms::SetModalObserver([this](const forms::ModalInfo& info) { OnModal(info); });
    }
    ~ScriptedOperator() { RefuseUnexpectedModals(); }
    ScriptedOperator(const ScriptedOperator&) = delete;
    ScriptedOperator& operator=(const ScriptedOperator&) = delete;

    // Presses the message box button that gives this answer (1 OK, 2 Cancel, 6 Yes, 7 No).
    ScriptedOperator& Answer(int code) {
        actions_.push_back([code](const forms::ModalInfo& info) {
            auto* box = qobject_cast<QMessageBox*>(info.window);
            ASSERT_NE(box, nullptr) << "expected a message box, got " << info.text;
            const QMessageBox::StandardButton b = code == 1   ? QMessageBox::Ok
                                                  : code == 2 ? QMessageBox::Cancel
                                                  : code == 6 ? QMessageBox::Yes
                                                              : QMessageBox::No;
            ASSERT_NE(box->button(b), nullptr) << "no button for answer " << code;
            box->button(b)->click();
        });
        return *this;
    }
    // Anything else: typing into a modal form, pressing its buttons.
    ScriptedOperator& Then(Action action) {
        actions_.push_back(std::move(action));
        return *this;
    }

    // A window that closes by itself, such as a scan's progress, is neither answered nor seen.
    ScriptedOperator& LetThrough(std::string objectName) {
        passing_.push_back(std::move(objectName));
        return *this;
    }

    const std::vector<Seen>& seen() const { return seen_; }
    bool Done() const { return actions_.empty(); }

private:
    void OnModal(const forms::ModalInfo& info) {
        if (info.window && std::find(passing_.begin(), passing_.end(),
                                     info.window->objectName().toStdString()) != passing_.end())
            return;
        seen_.push_back({info.kind, info.text, info.style, info.title, info.reason});
        if (actions_.empty()) {
            Refuse(info);
            return;
        }
        Action a = std::move(actions_.front());
        actions_.pop_front();
        a(info);
    }
    std::deque<Action> actions_;
    std::vector<Seen> seen_;
    std::vector<std::string> passing_;
};

// A modal dialog answered by a script must not stay up when a check fails midway: the operator
// then closes it from the window manager, which the dialog takes for "no" (or giving up).
struct CloseUnlessAnswered {
    QPointer<QWidget> window;
    bool answered = false;
    ~CloseUnlessAnswered() {
        if (!answered && window)
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
    }
};

// The item data of the list's chosen entry; none when nothing is chosen.
inline std::optional<std::int32_t> Selected(forms::ComboBox& list) {
    if (list.ListIndex() < 0) return std::nullopt;
    return list.ItemData(list.ListIndex());
}

// Events as the event log took them, without the blink's ticks, which come as time passes.
inline std::vector<std::string> WithoutTicks(std::vector<std::string> events) {
    std::erase_if(events, [](const std::string& e) { return e.ends_with(".Timer1.Timer"); });
    return events;
}

// Each test starts with no forms, no end, an empty event log.
class WidgetTest : public ::testing::Test {
protected:
    void SetUp() override {
        Toolkit();
        forms::Runtime::Reset();
        RefuseUnexpectedModals();
        forms::EventLog::Start();
    }
    void TearDown() override {
        forms::EventLog::Stop();
        forms::SetUnhandledErrorObserver(nullptr);
        forms::Runtime::Reset();
    }
};

// The rectangle to draw in a window, once it is shown there; null when none comes.
inline QWidget* ShownRectangle(QWidget* window) {
    QWidget* rectangle = nullptr;
    (void)QTest::qWaitFor([&] {
        for (QWidget* w : window->findChildren<QWidget*>())
            if (w->accessibleName() == "مستطيل القص" && w->isVisible()) rectangle = w;
        return rectangle != nullptr;
    }, 5000);
    return rectangle;
}

}  // namespace tawqi::testing
