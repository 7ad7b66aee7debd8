// SPDX-License-Identifier: Apache-2.0
// Pieces shared by the forms layer's sources; not for the program.
#pragma once

#include <QAccessible>
#include <QColor>
#include <QEventLoop>
#include <QFont>
#include <QPointer>
#include <QWidget>
#include <QString>

#include "forms/Forms.h"

namespace tawqi::forms::detail {

QColor ToQColor(std::uint32_t color);
QFont ToQFont(const FontDesign& font, const FontDesign& formFont);
inline QString Q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }
inline std::string S(const QString& s) { return s.toStdString(); }

// After a call into Qt that may have run handlers: the program stops here once it has ended.
void ThrowIfEnded();

// The control a widget stands for, if it is one of ours.
Control* ControlOf(const QObject* widget);
void Bind(QWidget* widget, Control* control);
Form* FormOf(const QObject* window);
void BindForm(QWidget* window, Form* form);

// An event loop that End stops. Every modal wait of the layer runs in one; when it is over, the
// window that was active before it is active again, as after any dialog.
class ModalLoop {
public:
    ModalLoop();
    ~ModalLoop();
    void Exec();  // throws ProgramEnded when the program ended meanwhile
    void Quit();

private:
    QEventLoop loop_;
    QPointer<QWidget> before_;
};

// Makes a window the active one at once, whatever the window manager does later.
void Activate(QWidget* window);

// Counts the program's SetFocus calls: Show sees whether a handler placed the focus.
int& FocusRequests();

void RecordEvent(std::string entry);
void FormsChanged();  // a form was loaded or unloaded
bool Recording();
void NotifyModal(const ModalInfo& info);
// How many modal windows have come up in the run: a key handler that showed one can be told.
std::uint64_t ModalShowings();
void ReportUnhandled(const vb::VbError& e);
// End's work without the unwinding: used where the end is reached at the boundary.
void EndNow(int exitCode);

// Handlers running now (through Boundary or RaiseEvent). Unloaded controls are freed only when
// it falls back to 0, so a handler never outlives the control it belongs to.
int& HandlerDepth();
void ClearGraveyard();
struct HandlerScope {
    HandlerScope() { ++HandlerDepth(); }
    ~HandlerScope() {
        if (--HandlerDepth() == 0) ClearGraveyard();
    }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;
};

// Key strokes: the focus's window handles Enter, Esc and the key events of the toolkit.
void InstallKeyRouter();

// What assistive tools see of the option buttons and of the forms' windows.
QAccessibleInterface* OptionAccessibleFactory(const QString& className, QObject* object);
QAccessibleInterface* FormAccessibleFactory(const QString& className, QObject* object);
QAccessibleInterface* ScrollAccessibleFactory(const QString& className, QObject* object);

}  // namespace tawqi::forms::detail
