// SPDX-License-Identifier: Apache-2.0
// What the sources of the controls' kinds share: their errors, alignment and focus reporting.
#pragma once

#include <QFocusEvent>
#include <QWidget>

#include "forms/Internal.h"

namespace tawqi::forms::detail {

[[noreturn]] inline void InvalidValue() { vb::Raise(380, "Invalid property value"); }
[[noreturn]] inline void NoSuchEntry() { vb::Raise(381, "Invalid property array index"); }

// A control that reads right to left mirrors its alignment, as the toolkit always did. One that
// does not keeps it as designed whatever its text: Qt would otherwise mirror it for Arabic text
// and put a right-aligned name at the left of its box.
inline Qt::Alignment ToQtAlign(Align a, bool rtl) {
    const Qt::Alignment absolute = rtl ? Qt::Alignment() : Qt::AlignAbsolute;
    switch (a) {
    case Align::Right: return Qt::AlignRight | absolute;
    case Align::Center: return Qt::AlignHCenter;
    case Align::Left: break;
    }
    return Qt::AlignLeft | absolute;
}

// Focus changes that Qt reports become the toolkit's GotFocus and LostFocus. A widget asks
// for its control each time: after an unload the widget lingers a moment without one.
template <class Base>
class Focusing : public Base {
public:
    explicit Focusing(QWidget* parent) : Base(parent) {}

protected:
    // Only moves between the program's controls count: a list's popup, or another window coming
    // to the front (a message box), takes nothing from the control.
    static bool Counts(const QFocusEvent* e) {
        return e->reason() != Qt::PopupFocusReason && e->reason() != Qt::ActiveWindowFocusReason;
    }
    void focusInEvent(QFocusEvent* e) override {
        Base::focusInEvent(e);
        if (!Counts(e)) return;
        Boundary([&] {
            if (Control* c = ControlOf(this)) c->GotFocusNow(e->reason() == Qt::MouseFocusReason);
        });
    }
    void focusOutEvent(QFocusEvent* e) override {
        Base::focusOutEvent(e);
        if (!Counts(e)) return;
        Boundary([&] {
            if (Control* c = ControlOf(this)) c->LostFocusNow();
        });
    }
};

// A widget's signal, for its control while it has one.
template <class Widget, class Handler>
auto ForControl(Widget* w, Handler h) {
    return [w, h](auto&&... args) {
        if (ControlOf(w)) Boundary([&] { h(args...); });
    };
}

}  // namespace tawqi::forms::detail
