// SPDX-License-Identifier: Apache-2.0
// Text boxes.
#include <algorithm>

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalBlocker>

#include "forms/Widgets.h"

namespace tawqi::forms {

using namespace detail;

// ---- TextBox ---------------------------------------------------------------------------------

namespace {
class LineWidget : public Focusing<QLineEdit> {
public:
    using Focusing::Focusing;

protected:
    // A box reached by a click keeps the selection its GotFocus made: the click that gave the
    // focus would otherwise put the caret where it landed, and the typing would go into the
    // middle of the old text instead of replacing it.
    void focusInEvent(QFocusEvent* e) override {
        Focusing::focusInEvent(e);
        clickFocus_ = e->reason() == Qt::MouseFocusReason && hasSelectedText();
        if (clickFocus_) {
            selStart_ = selectionStart();
            selLength_ = int(selectedText().size());
        }
    }
    void mousePressEvent(QMouseEvent* e) override {
        Focusing::mousePressEvent(e);
        if (clickFocus_) setSelection(selStart_, selLength_);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        Focusing::mouseReleaseEvent(e);
        if (clickFocus_) setSelection(selStart_, selLength_);
        clickFocus_ = false;
    }

private:
    bool clickFocus_ = false;
    int selStart_ = 0, selLength_ = 0;
};
}  // namespace

TextBox::TextBox(Form& form, const ControlDesign& d, QWidget* parent) : Control(form, d, parent) {
    auto* e = new LineWidget(parent);
    e->setText(Q(d.caption ? d.caption : ""));
    e->setAlignment(ToQtAlign(d.align, d.rtl) | Qt::AlignVCenter);
    e->setReadOnly(d.locked);
    if (d.passwordChar && *d.passwordChar) e->setEchoMode(QLineEdit::Password);
    QObject::connect(e, &QLineEdit::textEdited, e,
                     ForControl(e, [this](const QString&) { Raise("Change", Change); }));
    Attach(e);
}

void TextBox::ApplyColors() {
    Control::ApplyColors();
}

std::string TextBox::Text() const {
    auto* e = qobject_cast<QLineEdit*>(widget_);
    return e ? S(e->text()) : std::string();
}

void TextBox::SetText(std::string_view text) {
    auto* e = qobject_cast<QLineEdit*>(widget_);
    if (!e) return;
    const QString t = Q(text);
    if (e->text() == t) return;
    {
        QSignalBlocker block(e);
        e->setText(t);
    }
    Raise("Change", Change);
}

int TextBox::SelStart() const {
    auto* e = qobject_cast<QLineEdit*>(widget_);
    if (!e) return 0;
    return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
}

void TextBox::SetSelStart(int v) {
    auto* e = qobject_cast<QLineEdit*>(widget_);
    if (v < 0) InvalidValue();
    if (e) e->setCursorPosition(std::min<int>(v, int(e->text().size())));
}

int TextBox::SelLength() const {
    auto* e = qobject_cast<QLineEdit*>(widget_);
    return e ? int(e->selectedText().size()) : 0;
}

void TextBox::SetSelLength(int v) {
    auto* e = qobject_cast<QLineEdit*>(widget_);
    if (v < 0) InvalidValue();
    if (!e) return;
    const int start = SelStart();
    e->setSelection(start, std::min<int>(v, int(e->text().size()) - start));
}

void TextBox::SetLocked(bool v) {
    design_.locked = v;
    if (auto* e = qobject_cast<QLineEdit*>(widget_)) e->setReadOnly(v);
}

}  // namespace tawqi::forms
