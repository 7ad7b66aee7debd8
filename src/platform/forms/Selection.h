// SPDX-License-Identifier: Apache-2.0
// A rectangle the operator draws over a shown picture: a drag draws it, a drag inside moves it,
// its handles size it, and everything outside it is dimmed. The arrow keys move it, with Shift
// they size it, and Esc drops it. It is kept in fractions of the control it lies over, so it
// stays on the same part of the picture through a zoom or a pan.
#pragma once

#include <functional>

#include <QPointer>
#include <QRectF>

#include "forms/Forms.h"

namespace tawqi::forms {

class Selection {
public:
    explicit Selection(Control& over);
    explicit Selection(QWidget* over);  // a widget of the layers' own dialogs
    ~Selection();
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

    // False once the control's window is gone (its form unloaded): make a new one then.
    bool Alive() const;
    // Shows the rectangle (fractions of the control, 0 to 1) and gives it the focus.
    void Show(const QRectF& fraction);
    void Drop();
    bool Shown() const;
    QRectF Rect() const;
    QWidget* widget() const;

    // The operator dropped it with Esc.
    Handler Dropped;

private:
    class Widget;
    QPointer<Widget> widget_;  // the control's container owns it
};

}  // namespace tawqi::forms
