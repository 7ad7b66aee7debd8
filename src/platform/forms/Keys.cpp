// SPDX-License-Identifier: Apache-2.0
// Colours, fonts, and the route of every key stroke through the toolkit's key events.
#include <cmath>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "forms/Internal.h"
#include "win32/Win32.h"

namespace tawqi::forms {

std::uint32_t ResolveColor(std::uint32_t color) {
    if (!(color & 0x80000000u)) return color & 0xFFFFFFu;
    // The classic desktop's system colours, so that every workstation shows the same window.
    switch (color & 0xFFu) {
    case 0: return 0xC8C8C8;   // scroll bar
    case 4: return 0xF0F0F0;   // menu
    case 5: return 0xFFFFFF;   // window background
    case 6: return 0x646464;   // window frame
    case 7: return 0x000000;   // menu text
    case 8: return 0x000000;   // window text
    case 12: return 0xABABAB;  // application workspace
    case 13: return 0xFF9933;  // highlight
    case 14: return 0xFFFFFF;  // highlighted text
    case 15: return 0xF0F0F0;  // button face
    case 16: return 0xA0A0A0;  // button shadow
    case 17: return 0x6D6D6D;  // grey text
    case 18: return 0x000000;  // button text
    case 20: return 0xFFFFFF;  // 3-D highlight
    case 21: return 0x696969;  // 3-D dark shadow
    case 22: return 0xE3E3E3;  // 3-D light
    case 23: return 0x000000;  // tooltip text
    case 24: return 0xE1FFFF;  // tooltip background
    default: return 0xF0F0F0;
    }
}

namespace detail {

QColor ToQColor(std::uint32_t color) {
    const std::uint32_t c = ResolveColor(color);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QFont ToQFont(const FontDesign& font, const FontDesign& formFont) {
    const double points = font.points > 0 ? font.points : formFont.points;
    // The designed fonts are not on Linux; these draw Arabic well, DejaVu covers the rest
    // (digits, Latin, the password bullet).
    QFont f;
    f.setFamilies({QStringLiteral("Noto Sans Arabic"), QStringLiteral("Noto Sans"),
                   QStringLiteral("DejaVu Sans")});
    // Sizes in pixels at 96 dots per inch, like the twips: the layout never depends on the DPI.
    f.setPixelSize(std::max(1, int(std::lround(points * 96.0 / 72.0 * LayoutScale()))));
    f.setBold(font.name ? font.bold : formFont.bold);
    return f;
}

namespace {

constexpr const char* kControlProperty = "tawqiControl";
constexpr const char* kFormProperty = "tawqiForm";

std::int16_t VirtualKey(const QKeyEvent& e) { return win32::VirtualKeyOf(e.key()); }

std::int16_t ShiftState(const QKeyEvent& e) {
    std::int16_t s = 0;
    if (e.modifiers() & Qt::ShiftModifier) s |= 1;
    if (e.modifiers() & Qt::ControlModifier) s |= 2;
    if (e.modifiers() & Qt::AltModifier) s |= 4;
    return s;
}

// The character a key stroke types, as the key-press events see it; 0 for none.
std::int16_t KeyAscii(const QKeyEvent& e) {
    switch (e.key()) {
    case Qt::Key_Return: case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    default: break;
    }
    const QString t = e.text();
    if (t.isEmpty() || (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) return 0;
    const char16_t c = t.at(0).unicode();
    return c < 32 || c > 0x7FFF ? 0 : std::int16_t(c);
}

class KeyRouter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (ev->type() != QEvent::KeyPress || redelivering_) return false;
        auto* key = static_cast<QKeyEvent*>(ev);
        // Key strokes reach the focus first; what it passes on to its parents was routed then.
        QWidget* focus = QApplication::focusWidget();
        if (focus ? obj != focus : !FormOf(obj)) return false;
        Control* control = ControlOf(obj);
        Form* form = control ? &control->form() : FormOf(obj);
        if (!form) return false;
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) return false;
        bool eat = false;
        QPointer<QObject> target(obj);
        Boundary([&] { eat = Route(*form, control, *key); });
        // Handled, or gone (its form unloaded, or the program ended): nothing more to deliver.
        // Only pointers are compared here: an unloaded control may be freed by now.
        const bool gone = target.isNull() || ControlOf(target) != control ||
                          (!control && FormOf(target) != form);
        return eat || gone || Ended();
    }

private:
    bool Route(Form& form, Control* control, QKeyEvent& key) {
        const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
        if (key.key() == Qt::Key_Escape && key.modifiers() == Qt::NoModifier) {
            if (CommandButton* cancel = form.CancelButton();
                cancel && cancel->CanTakeFocus()) {
                cancel->Press();
                return true;
            }
        }
        if (enter) {
            if (auto* button = dynamic_cast<CommandButton*>(control)) {
                button->Press();
                return true;
            }
            if (CommandButton* def = form.DefaultButton(); def && def->CanTakeFocus()) {
                def->Press();
                return true;
            }
        }
        QPointer<QWidget> w = control ? control->widget() : form.window();
        auto alive = [&] {
            return !w.isNull() && !Ended() &&
                   (control ? ControlOf(w) == control : FormOf(w) == &form);
        };

        std::int16_t code = VirtualKey(key);
        const std::int16_t shift = ShiftState(key);
        const std::uint64_t modalsBefore = ModalShowings();
        if (code != 0) {
            if (form.OnKeyDown && (form.KeyPreview() || !control)) form.RaiseEvent((form.Name() + ".KeyDown").c_str(), [&] {
                form.OnKeyDown(code, shift);
            });
            if (!alive()) return true;
            if (control && control->KeyDown && code != 0)
                form.RaiseEvent((control->FullName() + ".KeyDown").c_str(),
                                [&] { control->KeyDown(code, shift); });
            if (!alive()) return true;
        }
        // A key-down handler that showed a modal window has had the stroke's character taken by
        // that window's loop, as on the platform: no key-press follows on this window, so its
        // handlers' focus stays where they put it (an Enter is not turned into a Tab after a
        // message box).
        if (ModalShowings() != modalsBefore) return true;
        std::int16_t ascii = KeyAscii(key);
        if (ascii == 0) return code == 0 && VirtualKey(key) != 0;
        const std::int16_t typed = ascii;
        if (form.OnKeyPress && (form.KeyPreview() || !control))
            form.RaiseEvent((form.Name() + ".KeyPress").c_str(), [&] { form.OnKeyPress(ascii); });
        if (!alive()) return true;
        if (ascii != 0 && control && control->KeyPress)
            form.RaiseEvent((control->FullName() + ".KeyPress").c_str(),
                            [&] { control->KeyPress(ascii); });
        if (!alive() || ascii == 0) return true;
        if (ascii != typed) {
            // A handler changed the character: the control receives the new one.
            QKeyEvent changed(QEvent::KeyPress, Qt::Key_unknown, key.modifiers(),
                              QString(QChar(char16_t(ascii))));
            redelivering_ = true;
            QCoreApplication::sendEvent(w, &changed);
            redelivering_ = false;
            return true;
        }
        return false;
    }

    bool redelivering_ = false;
};

}  // namespace

Control* ControlOf(const QObject* widget) {
    if (!widget) return nullptr;
    return reinterpret_cast<Control*>(widget->property(kControlProperty).value<quintptr>());
}
void Bind(QWidget* widget, Control* control) {
    widget->setProperty(kControlProperty, QVariant::fromValue(quintptr(control)));
}
Form* FormOf(const QObject* window) {
    if (!window) return nullptr;
    return reinterpret_cast<Form*>(window->property(kFormProperty).value<quintptr>());
}
void BindForm(QWidget* window, Form* form) {
    window->setProperty(kFormProperty, QVariant::fromValue(quintptr(form)));
}

void InstallKeyRouter() {
    static KeyRouter* router = nullptr;
    if (router) return;
    router = new KeyRouter(qApp);
    qApp->installEventFilter(router);
}

}  // namespace detail
}  // namespace tawqi::forms
