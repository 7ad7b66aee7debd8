// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <cmath>
#include <vector>

#include <QAction>
#include <QAccessibleWidget>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMimeData>
#include <QKeySequence>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include "forms/Internal.h"
#include "picture/Bands.h"

namespace tawqi::forms {

using namespace detail;

namespace {

[[noreturn]] void InvalidValue() { vb::Raise(380, "Invalid property value"); }
[[noreturn]] void NoSuchEntry() { vb::Raise(381, "Invalid property array index"); }

std::uint32_t DefaultBack(Kind k) {
    switch (k) {
    case Kind::TextBox: case Kind::ComboBox: return 0x80000005;
    default: return 0x8000000F;
    }
}
std::uint32_t DefaultFore(Kind k) {
    switch (k) {
    case Kind::TextBox: case Kind::ComboBox: return 0x80000008;
    default: return 0x80000012;
    }
}

// A control that reads right to left mirrors its alignment, as the toolkit always did. One that
// does not keeps it as designed whatever its text: Qt would otherwise mirror it for Arabic text
// and put a right-aligned name at the left of its box.
Qt::Alignment ToQtAlign(Align a, bool rtl) {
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

// ---- Label -----------------------------------------------------------------------------------

Label::Label(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent), caption_(d.caption ? d.caption : ""), transparent_(d.transparent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(ToQtAlign(d.align, d.rtl) | Qt::AlignTop);
    l->setWordWrap(!d.autoSize);
    if (d.border) {
        l->setFrameShape(QFrame::Panel);
        l->setFrameShadow(QFrame::Sunken);
        l->setLineWidth(1);
    }
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    Attach(l);
    FitToText();
}

void Label::ApplyGeometry() {
    Control::ApplyGeometry();
    // The Arabic fonts here stand taller than the designed ones: the text is never cut off at
    // the bottom, though the label keeps its designed height.
    if (!widget_) return;
    const int line = widget_->fontMetrics().height();
    if (design_.border) {
        // A framed label keeps its height: a line taller than its inside is centred in it, which
        // keeps the glyphs (low in these fonts' tall line boxes) within the frame.
        if (auto* l = qobject_cast<QLabel*>(widget_)) {
            const bool tall = line > l->contentsRect().height();
            l->setAlignment((l->alignment() & Qt::AlignHorizontal_Mask) |
                            (tall ? Qt::AlignVCenter : Qt::AlignTop));
        }
        return;
    }
    if (widget_->height() < line) widget_->resize(widget_->width(), line);
}

void Label::ApplyColors() {
    Control::ApplyColors();
    if (widget_) widget_->setAutoFillBackground(!transparent_);
}

void Label::SetCaption(std::string_view text) {
    caption_ = std::string(text);
    ShowCaption();
    FitToText();
}

void Label::ApplyVisible() {
    ShowCaption();
    Control::ApplyVisible();
    FitToText();
}

// A hidden label holds its caption without showing it, so that assistive tools, which list
// hidden widgets too, never read a caption meant for nobody (a colour holder's "Label7").
void Label::ShowCaption() {
    if (auto* l = qobject_cast<QLabel*>(widget_)) l->setText(visible_ ? Q(caption_) : QString());
    if (names_ && names_->widget()) names_->widget()->setAccessibleName(Q(caption_));
}

void Label::SetTransparent(bool t) {
    transparent_ = t;
    ApplyColors();
    if (widget_) widget_->update();
}

void Label::FitToText() {
    if (!design_.autoSize || !widget_ || !visible_) return;
    const QSize s = widget_->sizeHint();
    width_ = ToTwips(s.width());
    height_ = ToTwips(s.height());
    ApplyGeometry();
}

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

// ---- ComboBox --------------------------------------------------------------------------------

class ComboWidget : public Focusing<QComboBox> {
public:
    using Focusing::Focusing;

protected:
    // A locked list takes the focus but keeps its selection.
    void showPopup() override {
        if (Open()) QComboBox::showPopup();
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (Open()) QComboBox::keyPressEvent(e);
    }
    void wheelEvent(QWheelEvent* e) override {
        if (Open()) QComboBox::wheelEvent(e);
    }

private:
    bool Open() const {
        auto* c = dynamic_cast<ComboBox*>(ControlOf(this));
        return c && !c->Locked();
    }
};

ComboBox::ComboBox(Form& form, const ControlDesign& d, QWidget* parent) : Control(form, d, parent) {
    auto* c = new ComboWidget(parent);
    c->setEditable(false);
    c->setMaxVisibleItems(12);
    QObject::connect(c, &QComboBox::currentIndexChanged, c,
                     ForControl(c, [this](int i) { OperatorPicked(i); }));
    Attach(c);
    if (d.caption) {
        std::string_view all(d.caption);
        while (!all.empty()) {
            const auto nl = all.find('\n');
            AddItem(all.substr(0, nl));
            all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
        }
    }
    auto* cw = static_cast<QComboBox*>(widget_.data());
    QSignalBlocker block(cw);
    cw->setCurrentIndex(-1);
}

void ComboBox::ApplyColors() { Control::ApplyColors(); }

void ComboBox::AddItem(std::string_view text) {
    entries_.push_back({std::string(text), 0});
    newIndex_ = int(entries_.size()) - 1;
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->addItem(Q(text));
        c->setCurrentIndex(index_);
    }
}

void ComboBox::RemoveItem(int index) {
    if (index < 0 || index >= ListCount()) NoSuchEntry();
    entries_.erase(entries_.begin() + index);
    if (index == index_) index_ = -1;
    else if (index < index_) --index_;
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->removeItem(index);
        c->setCurrentIndex(index_);
    }
}

void ComboBox::Clear() {
    entries_.clear();
    index_ = -1;
    newIndex_ = -1;
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->clear();
    }
}

int ComboBox::ListCount() const { return int(entries_.size()); }

void ComboBox::SetListIndex(int index) {
    if (index < -1 || index >= ListCount()) InvalidValue();
    if (index == index_) return;
    index_ = index;
    if (auto* c = qobject_cast<QComboBox*>(widget_)) {
        QSignalBlocker block(c);
        c->setCurrentIndex(index);
    }
    Raise("Click", Click);
}

void ComboBox::OperatorPicked(int index) {
    auto* c = qobject_cast<QComboBox*>(widget_);
    if (Locked()) {
        QSignalBlocker block(c);
        c->setCurrentIndex(index_);
        return;
    }
    if (index == index_) return;
    index_ = index;
    Raise("Click", Click);
}

std::string ComboBox::List(int index) const {
    if (index < 0 || index >= ListCount()) return {};  // the toolkit reads past the end as ""
    return entries_[std::size_t(index)].text;
}

std::int32_t ComboBox::ItemData(int index) const {
    if (index < 0 || index >= ListCount()) NoSuchEntry();
    return entries_[std::size_t(index)].data;
}

void ComboBox::SetItemData(int index, std::int32_t value) {
    if (index < 0 || index >= ListCount()) NoSuchEntry();
    entries_[std::size_t(index)].data = value;
}

std::string ComboBox::Text() const { return index_ >= 0 ? List(index_) : std::string(); }

// ---- OptionButton ----------------------------------------------------------------------------

class OptionWidget : public Focusing<QRadioButton> {
public:
    using Focusing::Focusing;

protected:
    // The button's state is the control's, not Qt's.
    void nextCheckState() override {}
    // Only the selected button is a tab stop: the arrow keys move the selection within the
    // group, Down and the reading direction's forward arrow to the next button.
    void keyPressEvent(QKeyEvent* e) override {
        int step = 0;
        switch (e->key()) {
        case Qt::Key_Down: step = 1; break;
        case Qt::Key_Up: step = -1; break;
        case Qt::Key_Left: step = isRightToLeft() ? 1 : -1; break;
        case Qt::Key_Right: step = isRightToLeft() ? -1 : 1; break;
        default: Focusing::keyPressEvent(e); return;
        }
        e->accept();
        if (e->modifiers() & ~Qt::KeypadModifier) return;
        Boundary([&] {
            if (auto* option = dynamic_cast<OptionButton*>(ControlOf(this))) option->Step(step);
        });
    }
};

namespace {
// The buttons keep their selection themselves, not as Qt's exclusive group: without this,
// assistive tools would take them for check boxes.
class OptionAccessible : public QAccessibleWidget {
public:
    explicit OptionAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::RadioButton) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) return button()->text();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) button()->click();
        else QAccessibleWidget::doAction(name);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};
}  // namespace

QAccessibleInterface* detail::OptionAccessibleFactory(const QString&, QObject* object) {
    auto* w = dynamic_cast<OptionWidget*>(object);
    return w ? new OptionAccessible(w) : nullptr;
}

OptionButton::OptionButton(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent), value_(d.selected) {
    auto* r = new OptionWidget(parent);
    r->setAutoExclusive(false);
    r->setText(Q(d.caption ? d.caption : ""));
    // Right-aligned: the button stands at the right and its caption reads towards the left.
    if (d.align == Align::Right) r->setLayoutDirection(Qt::RightToLeft);
    QObject::connect(r, &QRadioButton::clicked, r, ForControl(r, [this](bool) { SetValue(true); }));
    // The designed buttons are small: the round mark fits into the box it is given.
    const int mark = std::min({13, ToPixels(d.width) - 1, ToPixels(d.height) - 1});
    if (mark > 4)
        r->setStyleSheet(QStringLiteral("QRadioButton::indicator { width: %1px; height: %1px; }").arg(mark));
    Attach(r);
    if (d.align == Align::Right) r->setLayoutDirection(Qt::RightToLeft);
    ShowValue();
}

void OptionButton::ApplyColors() {
    Control::ApplyColors();
    if (widget_) widget_->setAutoFillBackground(true);
}

void OptionButton::ShowValue() {
    auto* r = qobject_cast<QRadioButton*>(widget_);
    if (!r) return;
    QSignalBlocker block(r);
    r->setChecked(value_);
    // Only the selected button of a group is a tab stop, as in any dialog.
    if (design_.tab >= 0) r->setFocusPolicy(value_ ? Qt::StrongFocus : Qt::ClickFocus);
}

void OptionButton::Step(int direction) {
    QWidget* group = widget_ ? widget_->parentWidget() : nullptr;
    std::vector<OptionButton*> buttons;
    for (Control* c : form_.Controls())
        if (auto* o = dynamic_cast<OptionButton*>(c); o && o->widget_ && o->widget_->parentWidget() == group)
            buttons.push_back(o);
    std::stable_sort(buttons.begin(), buttons.end(), [](OptionButton* a, OptionButton* b) {
        return a->TabIndex() < b->TabIndex();
    });
    const auto self = std::find(buttons.begin(), buttons.end(), this);
    if (self == buttons.end()) return;
    const auto n = std::ptrdiff_t(buttons.size());
    for (std::ptrdiff_t i = 1; i < n; ++i) {
        OptionButton* next = buttons[std::size_t((self - buttons.begin() + direction * i + n * n) % n)];
        if (next->CanTakeFocus()) {
            next->SetFocus();  // which selects it, as the operator's move does
            return;
        }
    }
}

void OptionButton::SetValue(bool v) {
    if (!v) {
        value_ = false;
        ShowValue();
        return;
    }
    QWidget* group = widget_ ? widget_->parentWidget() : nullptr;
    for (Control* c : form_.Controls()) {
        auto* other = dynamic_cast<OptionButton*>(c);
        if (other && other != this && other->value_ && other->widget_ &&
            other->widget_->parentWidget() == group) {
            other->value_ = false;
            other->ShowValue();
        }
    }
    value_ = true;
    ShowValue();
    Raise("Click", Click);
}

// ---- CommandButton ---------------------------------------------------------------------------

namespace {
class ButtonWidget : public Focusing<QPushButton> {
public:
    using Focusing::Focusing;
};

QIcon ButtonIcon(const char* name) {
    static const std::map<std::string_view, QStyle::StandardPixmap> icons = {
        {"save", QStyle::SP_DialogSaveButton},   {"exit", QStyle::SP_DialogCloseButton},
        {"clear", QStyle::SP_DialogResetButton}, {"open", QStyle::SP_DirOpenIcon},
        {"scan", QStyle::SP_DriveFDIcon},        {"ok", QStyle::SP_DialogApplyButton},
        {"close", QStyle::SP_DialogCancelButton}, {"prev", QStyle::SP_ArrowRight},
        {"next", QStyle::SP_ArrowLeft},
    };
    if (!name) return {};
    const auto it = icons.find(name);
    return it == icons.end() ? QIcon::fromTheme(name) : QApplication::style()->standardIcon(it->second);
}
}  // namespace

namespace {
// Keeps a menu command enabled as its button is.
class EnabledFollower : public QObject {
public:
    EnabledFollower(QObject* parent, QAction* action) : QObject(parent), action_(action) {}
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() == QEvent::EnabledChange && action_)
            action_->setEnabled(static_cast<QWidget*>(obj)->isEnabled());
        return false;
    }

private:
    QPointer<QAction> action_;
};
}  // namespace

CommandButton::CommandButton(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent) {
    auto* b = new ButtonWidget(parent);
    b->setAutoDefault(false);
    if (d.picture.word || d.picture.icon) {
        b->setIcon(ButtonIcon(d.picture.icon));
        // The icon shrinks with the rest of a window drawn below its designed size.
        if (LayoutScale() < 1) b->setIconSize(b->iconSize() * LayoutScale());
        b->setText(Q(d.picture.word ? d.picture.word : ""));
        const QString tip = Q(d.picture.tip ? d.picture.tip : (d.picture.word ? d.picture.word : ""));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
    } else {
        b->setText(Q(d.caption ? d.caption : ""));
        b->setAccessibleName(b->text());
    }
    if (d.shortcut) {
        b->setShortcut(QKeySequence(QString::fromLatin1(d.shortcut)));
        b->setAccessibleDescription(QKeySequence(QString::fromLatin1(d.shortcut))
                                        .toString(QKeySequence::NativeText));
    }
    QObject::connect(b, &QPushButton::clicked, b, ForControl(b, [this](bool) { Press(); }));
    Attach(b);
}

void CommandButton::ApplyColors() { Control::ApplyColors(); }

void CommandMenu(Control& over, const std::vector<CommandButton*>& buttons) {
    QWidget* w = over.widget();
    if (!w) return;
    w->setContextMenuPolicy(Qt::ActionsContextMenu);
    for (CommandButton* b : buttons) {
        auto* button = b ? qobject_cast<QAbstractButton*>(b->widget()) : nullptr;
        if (!button) continue;
        // The tip says its key in brackets; the menu shows the key in a column of its own.
        QString name = button->toolTip();
        if (const qsizetype open = name.lastIndexOf(QStringLiteral(" (")); open > 0)
            name.truncate(open);
        const QString key = button->shortcut().toString(QKeySequence::NativeText);
        auto* action = new QAction(key.isEmpty() ? name : name + QLatin1Char('\t') + key, w);
        action->setEnabled(button->isEnabled());
        QObject::connect(action, &QAction::triggered, button, [button] { button->click(); });
        // Off while its button is.
        button->installEventFilter(new EnabledFollower(button, action));
        w->addAction(action);
    }
}

void CommandButton::Press() {
    if (!enabled_) return;
    Raise("Click", Click);
}

std::string CommandButton::Caption() const {
    auto* b = qobject_cast<QPushButton*>(widget_);
    return b ? S(b->text()) : std::string();
}

// ---- Surface ---------------------------------------------------------------------------------

Surface::~Surface() = default;

double Surface::ScaleWidth() const {
    QWidget* w = surfaceWidget();
    return w ? ToTwips(w->width()) : 0;
}
double Surface::ScaleHeight() const {
    QWidget* w = surfaceWidget();
    return w ? ToTwips(w->height()) : 0;
}

QSize Surface::CanvasSize() const {
    QWidget* w = surfaceWidget();
    if (!w) return {};
    return QSize(int(std::lround(w->width() / LayoutScale())), int(std::lround(w->height() / LayoutScale())));
}

void Surface::SetDrawWidth(int pixels) {
    if (pixels < 1 || pixels > 32767) InvalidValue();
    drawWidth_ = pixels;
}

void Surface::EnsureCanvas() const {
    const QSize size = CanvasSize();
    if (canvas_ && canvas_->size() == size) return;
    auto next = std::make_unique<QImage>(size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    next->fill(Qt::transparent);
    if (canvas_) {
        QPainter p(next.get());
        p.drawImage(0, 0, *canvas_);
    }
    canvas_ = std::move(next);
}

const QImage& Surface::canvas() const {
    EnsureCanvas();
    return *canvas_;
}

void Surface::Line(double x1, double y1, double x2, double y2, std::uint32_t color) {
    EnsureCanvas();
    QPainter p(canvas_.get());
    QPen pen(ToQColor(color));
    pen.setWidth(drawWidth_);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(x1 / kTwipsPerPixel, y1 / kTwipsPerPixel),
               QPointF(x2 / kTwipsPerPixel, y2 / kTwipsPerPixel));
    if (QWidget* w = surfaceWidget()) w->update();
}

void Surface::Cls() {
    EnsureCanvas();
    canvas_->fill(Qt::transparent);
    if (QWidget* w = surfaceWidget()) w->update();
}

namespace {

// What of the source each pixel of one side of the reduction covers: from `first` on, `count`
// source pixels, each with the share of it that lies under the pixel (the shares sum to 1).
struct Cover {
    int first = 0, count = 0;
    std::size_t weightsAt = 0;
};

struct Covers {
    std::vector<Cover> cover;
    std::vector<float> weights;
};

Covers CoversOf(int from, int to) {
    Covers c;
    c.cover.resize(std::size_t(to));
    const double scale = double(from) / to;
    for (int i = 0; i < to; ++i) {
        const double a = i * scale, b = std::min(double(from), (i + 1) * scale);
        const int first = std::min(from - 1, int(a));
        const int last = std::clamp(int(std::ceil(b)) - 1, first, from - 1);
        c.cover[std::size_t(i)] = {first, last - first + 1, c.weights.size()};
        for (int j = first; j <= last; ++j) {
            const double share = std::min(b, j + 1.0) - std::max(a, double(j));
            c.weights.push_back(float(std::max(0.0, share) / scale));
        }
    }
    return c;
}

// Area averaging of a 24-bit picture (every channel alike, whatever their order), for the
// fitting's reduction of a full scan: Qt's smooth scaling takes only 32-bit pictures and would
// first copy the whole scan into one. The rows of the result are shared out among threads.
QImage Reduce24(const QImage& src, QSize size) {
    QImage out(size, src.format());
    if (out.isNull()) return out;
    const Covers across = CoversOf(src.width(), size.width());
    const Covers down = CoversOf(src.height(), size.height());
    const std::size_t rowValues = std::size_t(src.width()) * 3;
    const int threads = picture::BandThreads(std::int64_t(src.width()) * src.height());
    const int band = (size.height() + threads - 1) / threads;
    // Taken here, so that no thread can fail for want of memory.
    std::vector<float> sums(rowValues * std::size_t(threads));
    auto rows = [&](int from, int to) {
        float* const sum = sums.data() + std::size_t(from / band) * rowValues;
        for (int y = from; y < to; ++y) {
            const Cover& v = down.cover[std::size_t(y)];
            std::fill(sum, sum + rowValues, 0.0f);
            for (int k = 0; k < v.count; ++k) {
                const float w = down.weights[v.weightsAt + std::size_t(k)];
                const uchar* in = src.constScanLine(v.first + k);
                for (std::size_t i = 0; i < rowValues; ++i) sum[i] += w * float(in[i]);
            }
            uchar* o = out.scanLine(y);
            for (const Cover& h : across.cover) {
                float c0 = 0, c1 = 0, c2 = 0;
                const float* in = sum + std::size_t(h.first) * 3;
                for (int k = 0; k < h.count; ++k) {
                    const float w = across.weights[h.weightsAt + std::size_t(k)];
                    c0 += w * in[3 * k];
                    c1 += w * in[3 * k + 1];
                    c2 += w * in[3 * k + 2];
                }
                *o++ = uchar(std::clamp(c0 + 0.5f, 0.0f, 255.0f));
                *o++ = uchar(std::clamp(c1 + 0.5f, 0.0f, 255.0f));
                *o++ = uchar(std::clamp(c2 + 0.5f, 0.0f, 255.0f));
            }
        }
    };
    picture::InBands(size.height(), threads, rows);
    return out;
}

}  // namespace

void Surface::PaintPicture(const picture::Picture& pic, double x, double y, double width,
                           double height) {
    if (pic.IsEmpty()) vb::Raise(vb::err::kInvalidPicture);
    EnsureCanvas();
    const auto px = [](double twips) { return int(std::lround(twips / kTwipsPerPixel)); };
    const QRect target(px(x), px(y), px(width), px(height));
    if (target.width() <= 0 || target.height() <= 0) return;
    // Area-averaging reduction: thin strokes survive.
    const QImage& image = pic.image();
    const bool reduce24 = (image.format() == QImage::Format_BGR888 ||
                           image.format() == QImage::Format_RGB888) &&
                          target.width() <= image.width() && target.height() <= image.height();
    const QImage scaled = reduce24 ? Reduce24(image, target.size())
                                   : image.scaled(target.size(), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation);
    QPainter p(canvas_.get());
    p.drawImage(target.topLeft(), scaled);
    if (QWidget* w = surfaceWidget()) w->update();
}

picture::PictureRef Surface::Image() const {
    EnsureCanvas();
    QImage out(canvas_->size(), QImage::Format_RGB32);
    out.fill(ToQColor(surfaceBack()));
    QPainter p(&out);
    if (auto* box = dynamic_cast<const PictureBox*>(this); box && box->Picture())
        p.drawImage(0, 0, box->Picture()->image());
    p.drawImage(0, 0, *canvas_);
    return std::make_shared<picture::Picture>(out);
}

// ---- PictureBox ------------------------------------------------------------------------------

namespace {
std::vector<std::string> LocalFiles(const QMimeData* data) {
    std::vector<std::string> files;
    if (!data) return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) files.push_back(S(url.toLocalFile()));
    return files;
}
}  // namespace

class SurfaceWidget : public QFrame {
public:
    SurfaceWidget(QWidget* parent) : QFrame(parent) {
        inner_ = new QWidget(this);
        setAcceptDrops(true);
    }
    QWidget* inner() const { return inner_; }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        auto* box = dynamic_cast<PictureBox*>(ControlOf(this));
        if (box && box->OLEDragDrop && !LocalFiles(e->mimeData()).empty())
            e->acceptProposedAction();
        else
            e->ignore();
    }
    void dropEvent(QDropEvent* e) override {
        auto* box = dynamic_cast<PictureBox*>(ControlOf(this));
        std::vector<std::string> files = LocalFiles(e->mimeData());
        if (!box || !box->OLEDragDrop || files.empty()) {
            e->ignore();
            return;
        }
        e->acceptProposedAction();
        // The desktop's drag ends now; the handler, which may take a while, runs right after.
        QTimer::singleShot(0, this, [this, files = std::move(files)] {
            Boundary([&] {
                if (auto* b = dynamic_cast<PictureBox*>(ControlOf(this))) b->FilesDropped(files);
            });
        });
    }
    void resizeEvent(QResizeEvent* e) override {
        QFrame::resizeEvent(e);
        inner_->setGeometry(contentsRect());
        if (auto* box = dynamic_cast<PictureBox*>(ControlOf(this)); box && box->Resize)
            Boundary([&] { box->RaiseResize(); });
    }
    // A wheel over the box or over a control in it that takes none (an image).
    void wheelEvent(QWheelEvent* e) override {
        auto* box = dynamic_cast<PictureBox*>(ControlOf(this));
        const int delta = e->angleDelta().y() != 0 ? e->angleDelta().y() : e->angleDelta().x();
        if (!box || !box->MouseWheel || delta == 0) {
            QFrame::wheelEvent(e);
            return;
        }
        e->accept();
        const Qt::KeyboardModifiers m = e->modifiers();
        Boundary([&] {
            box->RaiseWheel(delta, m.testFlag(Qt::ShiftModifier), m.testFlag(Qt::ControlModifier));
        });
    }
    void paintEvent(QPaintEvent* e) override {
        QFrame::paintEvent(e);
        auto* box = dynamic_cast<PictureBox*>(ControlOf(this));
        if (!box) return;
        QPainter p(this);
        const QRect r = contentsRect();
        p.fillRect(r, ToQColor(box->BackColor()));
        p.setClipRect(r);
        p.translate(r.topLeft());
        p.scale(LayoutScale(), LayoutScale());
        if (box->Picture()) p.drawImage(0, 0, box->Picture()->image());
        p.drawImage(0, 0, box->canvas());
    }

private:
    QWidget* inner_;
};

PictureBox::PictureBox(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent) {
    auto* s = new SurfaceWidget(parent);
    if (!d.noBorder) {
        s->setFrameShape(QFrame::Panel);
        s->setFrameShadow(QFrame::Sunken);
        s->setLineWidth(2);
    }
    Attach(s);
    s->setFocusPolicy(Qt::NoFocus);
}

PictureBox::~PictureBox() = default;

QWidget* PictureBox::inner() const {
    auto* s = dynamic_cast<SurfaceWidget*>(widget_.data());
    return s ? s->inner() : nullptr;
}

QWidget* PictureBox::surfaceWidget() const { return inner(); }

QSize PictureBox::CanvasSize() const {
    // A work surface without a frame draws at exactly its designed size.
    auto* s = dynamic_cast<SurfaceWidget*>(widget_.data());
    if (!s || s->frameWidth() != 0) return Surface::CanvasSize();
    return QSize(int(std::lround(width_ / kTwipsPerPixel)), int(std::lround(height_ / kTwipsPerPixel)));
}

void PictureBox::ApplyGeometry() {
    Control::ApplyGeometry();
    // A hidden widget gets its resize event only when shown; the drawing surface of a hidden
    // box (a work surface) must have its size at once.
    if (auto* s = dynamic_cast<SurfaceWidget*>(widget_.data()))
        s->inner()->setGeometry(s->contentsRect());
}

// Not an event of the design: not in the event log, where the design's own come in order.
void PictureBox::RaiseResize() {
    if (Resize) Resize();
}

void PictureBox::RaiseWheel(int delta, bool shift, bool ctrl) {
    if (MouseWheel)
        form_.RaiseEvent((FullName() + ".MouseWheel").c_str(),
                         [&] { MouseWheel(delta, shift, ctrl); });
}

void PictureBox::FilesDropped(const std::vector<std::string>& files) {
    if (OLEDragDrop)
        form_.RaiseEvent((FullName() + ".OLEDragDrop").c_str(), [&] { OLEDragDrop(files); });
}

void PictureBox::ApplyColors() {
    Control::ApplyColors();
    if (widget_) widget_->update();
}

void PictureBox::SetPicture(picture::PictureRef pic) {
    picture_ = pic && !pic->IsEmpty() ? std::move(pic) : nullptr;
    if (design_.autoSize && picture_ && widget_) {
        const QMargins m = static_cast<QFrame*>(widget_.data())->contentsMargins();
        const int fw = static_cast<QFrame*>(widget_.data())->frameWidth();
        Move(left_, top_, picture_->PixelWidth() * kTwipsPerPixel + ToTwips(2 * fw + m.left() + m.right()),
             picture_->PixelHeight() * kTwipsPerPixel + ToTwips(2 * fw + m.top() + m.bottom()));
    }
    if (widget_) widget_->update();
}

// ---- Image -----------------------------------------------------------------------------------

class ImageWidget : public QWidget {
public:
    explicit ImageWidget(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        auto* image = dynamic_cast<forms::Image*>(ControlOf(this));
        if (!image || !image->Picture()) return;
        QPainter p(this);
        // Pictures never mirror, whichever way the window reads.
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (image->Stretch()) {
            p.drawImage(rect(), image->Picture()->image());
        } else {
            p.scale(LayoutScale(), LayoutScale());
            p.drawImage(0, 0, image->Picture()->image());
        }
    }
};

Image::Image(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent), stretch_(d.stretch) {
    Attach(new ImageWidget(parent));
}

void Image::SetPicture(picture::PictureRef pic) {
    picture_ = pic && !pic->IsEmpty() ? std::move(pic) : nullptr;
    if (!stretch_ && picture_) Move(left_, top_, picture_->WidthTwips(), picture_->HeightTwips());
    if (widget_) widget_->update();
}

void Image::SetStretch(bool v) {
    stretch_ = v;
    if (!stretch_ && picture_) Move(left_, top_, picture_->WidthTwips(), picture_->HeightTwips());
    if (widget_) widget_->update();
}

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

// ---- Timer -----------------------------------------------------------------------------------

Timer::Timer(Form& form, const ControlDesign& d, QWidget* parent)
    : Control(form, d, parent), timer_(new QTimer(parent)), on_(d.enabled) {
    timer_->setTimerType(Qt::CoarseTimer);
    // Timers have no widget: the form going stops them before they could outlive it.
    QObject::connect(timer_, &QTimer::timeout, timer_, [this] {
        Boundary([&] { form_.RaiseEvent((FullName() + ".Timer").c_str(), Tick); });
    });
    SetInterval(d.interval);
}

Timer::~Timer() = default;

int Timer::Interval() const { return timer_ ? timer_->interval() : 0; }

void Timer::SetInterval(int ms) {
    if (ms < 0 || ms > 65535) InvalidValue();
    if (!timer_) return;
    timer_->setInterval(ms);
    if (on_ && ms > 0) timer_->start();
    else timer_->stop();
}

bool Timer::TimerEnabled() const { return on_; }

void Timer::SetTimerEnabled(bool v) {
    on_ = v;
    if (timer_) SetInterval(timer_->interval());
}

}  // namespace tawqi::forms
