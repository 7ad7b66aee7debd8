// SPDX-License-Identifier: Apache-2.0
// What every control has: its place, colours, focus and events on its form.
//
// A control and its form call each other, and that circle is the forms' nature: the form makes
// its controls from its design table and keeps their focus order, cancel and default buttons,
// while a control raises its events through its form and reports its focus to it. This file
// holds the control's side of it; each kind of control lives in a file of its own and knows its
// form only through what is here and the form's public members.
#include <algorithm>

#include <QPalette>
#include <QWidget>

#include "forms/Widgets.h"

namespace tawqi::forms {

using namespace detail;

namespace {

std::uint32_t DefaultBack(Kind k) {
    switch (k) {
    case Kind::TextBox: case Kind::ComboBox: case Kind::ListBox: return 0x80000005;
    default: return 0x8000000F;
    }
}
std::uint32_t DefaultFore(Kind k) {
    switch (k) {
    case Kind::TextBox: case Kind::ComboBox: case Kind::ListBox: return 0x80000008;
    default: return 0x80000012;
    }
}

}  // namespace

// ---- Control ---------------------------------------------------------------------------------

Control::Control(Form& form, const ControlDesign& d, QWidget*)
    : form_(form), design_(d), name_(d.name), left_(d.left), top_(d.top), width_(d.width),
      height_(d.height), visible_(d.visible), enabled_(d.enabled),
      back_(d.back.value_or(DefaultBack(d.kind))), fore_(d.fore.value_or(DefaultFore(d.kind))) {}

Control::~Control() = default;

std::string Control::FullName() const {
    std::string n = form_.Name() + "." + name_;
    if (design_.index >= 0) n += "(" + std::to_string(design_.index) + ")";
    return n;
}

QWidget* Control::widget() const { return widget_.data(); }

void Control::Attach(QWidget* w) {
    widget_ = w;
    Bind(w, this);
    w->setObjectName(Q(design_.index >= 0 ? name_ + "_" + std::to_string(design_.index) : name_));
    w->setFont(ToQFont(design_.font, form_.design_.font));
    // Each control reads its own way, whichever way its form reads.
    w->setLayoutDirection(design_.rtl ? Qt::RightToLeft : Qt::LeftToRight);
    w->setFocusPolicy(design_.tab >= 0 ? Qt::StrongFocus : Qt::NoFocus);
    ApplyGeometry();
    ApplyColors();
    w->setEnabled(enabled_);
    ApplyVisible();
}

void Control::ApplyVisible() {
    if (widget_) widget_->setVisible(visible_);
}

void Control::SetDescription(std::string_view text) {
    if (widget_) widget_->setAccessibleDescription(Q(text));
}

void Control::ApplyGeometry() {
    if (!widget_) return;
    // Positions as designed: the table already shows them as the operator sees them.
    widget_->setGeometry(ToPixels(left_), ToPixels(top_), std::max(0, ToPixels(width_)),
                         std::max(0, ToPixels(height_)));
}

void Control::ApplyColors() {
    if (!widget_) return;
    QPalette p = widget_->palette();
    p.setColor(QPalette::Base, ToQColor(back_));
    p.setColor(QPalette::Window, ToQColor(back_));
    p.setColor(QPalette::Button, ToQColor(back_));
    p.setColor(QPalette::Text, ToQColor(fore_));
    p.setColor(QPalette::WindowText, ToQColor(fore_));
    p.setColor(QPalette::ButtonText, ToQColor(fore_));
    widget_->setPalette(p);
}

void Control::SetLeft(double v) { Move(v, top_, width_, height_); }
void Control::SetTop(double v) { Move(left_, v, width_, height_); }
void Control::SetWidth(double v) { Move(left_, top_, v, height_); }
void Control::SetHeight(double v) { Move(left_, top_, width_, v); }
void Control::Move(double l, double t, double w, double h) {
    if (w < 0 || h < 0) InvalidValue();
    // Fractional twips are kept as set; only the drawing rounds to pixels.
    left_ = l;
    top_ = t;
    width_ = w;
    height_ = h;
    ApplyGeometry();
}

void Control::SetVisible(bool v) {
    visible_ = v;
    ApplyVisible();
    ThrowIfEnded();
}
void Control::SetEnabled(bool v) {
    enabled_ = v;
    if (widget_) widget_->setEnabled(v);
    ThrowIfEnded();
}
void Control::SetBackColor(std::uint32_t c) {
    back_ = c;
    ApplyColors();
}
void Control::SetForeColor(std::uint32_t c) {
    fore_ = c;
    ApplyColors();
}

bool Control::CanTakeFocus() const {
    if (!widget_ || design_.tab < 0 || !form_.Visible()) return false;
    for (QWidget* w = widget_; w; w = w->parentWidget())
        if (w->isHidden() || !w->isEnabled()) return false;
    return true;
}

void Control::SetFocus() {
    if (!CanTakeFocus()) vb::Raise(vb::err::kInvalidProcedureCall);
    ++FocusRequests();
    if (QWidget* win = widget_->window(); !win->isActiveWindow()) Activate(win);
    if (widget_->hasFocus()) {
        // Put there by the window's activation, which raised nothing: the move counts now.
        if (form_.announcedFocus_ != this) GotFocusNow(false);
        return;
    }
    widget_->setFocus(Qt::OtherFocusReason);
    ThrowIfEnded();
}

bool Control::HasFocus() const { return widget_ && widget_->hasFocus(); }

void Control::GotFocusNow(bool byMouse) {
    form_.announcedFocus_ = this;
    Raise("GotFocus", GotFocus);
    // Reached by the keyboard or by the program, an option button becomes the selected one; a
    // mouse click selects it when the button is released.
    if (auto* option = dynamic_cast<OptionButton*>(this); option && !byMouse && !option->Value())
        option->SetValue(true);
}

void Control::LostFocusNow() const {
    if (form_.announcedFocus_ == this) form_.announcedFocus_ = nullptr;
    Raise("LostFocus", LostFocus);
}

void Control::Raise(const char* event, const std::function<void()>& handler) const {
    if (handler) form_.RaiseEvent((FullName() + "." + event).c_str(), handler);
}

}  // namespace tawqi::forms
