// SPDX-License-Identifier: Apache-2.0
// Scroll bars.
#include <algorithm>

#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include "forms/Widgets.h"

namespace tawqi::forms {

using namespace detail;

// ---- ScrollBar -------------------------------------------------------------------------------

namespace {
void Check16(int v) {
    if (v < -32768 || v > 32767) InvalidValue();
}
}  // namespace

namespace {
class ScrollWidget : public Focusing<QScrollBar> {
public:
    ScrollWidget(Qt::Orientation o, QWidget* parent) : Focusing(parent) { setOrientation(o); }

protected:
    // An arrow key moves the thumb the way it points, as the bar is drawn (whichever way it
    // reads, with its minimum at either end); Page Up and Page Down take the large change, Home
    // and End go to the ends.
    void keyPressEvent(QKeyEvent* e) override {
        const bool horizontal = orientation() == Qt::Horizontal;
        // Whether the value grows towards the right, or downwards.
        const bool grows = horizontal ? isLeftToRight() != invertedAppearance() : !invertedAppearance();
        SliderAction action = SliderNoAction;
        switch (e->key()) {
        case Qt::Key_Right: if (horizontal) action = grows ? SliderSingleStepAdd : SliderSingleStepSub; break;
        case Qt::Key_Left: if (horizontal) action = grows ? SliderSingleStepSub : SliderSingleStepAdd; break;
        case Qt::Key_Down: if (!horizontal) action = grows ? SliderSingleStepAdd : SliderSingleStepSub; break;
        case Qt::Key_Up: if (!horizontal) action = grows ? SliderSingleStepSub : SliderSingleStepAdd; break;
        case Qt::Key_PageDown: action = SliderPageStepAdd; break;
        case Qt::Key_PageUp: action = SliderPageStepSub; break;
        case Qt::Key_Home: action = SliderToMinimum; break;
        case Qt::Key_End: action = SliderToMaximum; break;
        default: break;
        }
        if (action == SliderNoAction) {
            e->ignore();
            return;
        }
        e->accept();
        triggerAction(action);
    }
};
}  // namespace

ScrollBar::ScrollBar(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent), min_(d.min), max_(d.max), value_(d.value), small_(d.smallChange),
      large_(d.largeChange) {
    auto* s = new ScrollWidget(d.kind == Kind::HScrollBar ? Qt::Horizontal : Qt::Vertical, parent);
    // A drag changes the value once, when the thumb is let go.
    s->setTracking(false);
    QObject::connect(s, &QScrollBar::valueChanged, s, ForControl(s, [this](int v) { OperatorMoved(v); }));
    Attach(s);
    ClampAndSync();
}

void ScrollBar::ClampAndSync() {
    auto* s = qobject_cast<QScrollBar*>(widget_);
    if (!s) return;
    QSignalBlocker block(s);
    s->setInvertedAppearance(min_ > max_);
    s->setRange(std::min(min_, max_), std::max(min_, max_));
    s->setSingleStep(small_);
    s->setPageStep(large_);
    s->setValue(value_);
}

void ScrollBar::SetMin(int v) {
    Check16(v);
    min_ = v;
    const int old = value_;
    value_ = std::clamp(value_, std::min(min_, max_), std::max(min_, max_));
    ClampAndSync();
    if (value_ != old) Raise("Change", Change);
}

void ScrollBar::SetMax(int v) {
    Check16(v);
    max_ = v;
    const int old = value_;
    value_ = std::clamp(value_, std::min(min_, max_), std::max(min_, max_));
    ClampAndSync();
    if (value_ != old) Raise("Change", Change);
}

void ScrollBar::SetValue(int v) {
    if (v < std::min(min_, max_) || v > std::max(min_, max_))
        InvalidValue();
    if (v == value_) return;
    value_ = v;
    ClampAndSync();
    Raise("Change", Change);
}

void ScrollBar::SetSmallChange(int v) {
    if (v < 0 || v > 32767) InvalidValue();
    small_ = v;
    ClampAndSync();
}

void ScrollBar::SetLargeChange(int v) {
    if (v < 0 || v > 32767) InvalidValue();
    large_ = v;
    ClampAndSync();
}

void ScrollBar::OperatorMoved(int widgetValue) {
    if (widgetValue == value_) return;
    value_ = widgetValue;
    Raise("Change", Change);
}

}  // namespace tawqi::forms
