// SPDX-License-Identifier: Apache-2.0
// Option buttons and command buttons, and the menu that offers a row of command buttons.
// The cancel and default buttons are the form's own slots (Form.cpp).
#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>

#include "forms/Widgets.h"

namespace tawqi::forms {

using namespace detail;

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

}  // namespace tawqi::forms
