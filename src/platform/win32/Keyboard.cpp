// SPDX-License-Identifier: Apache-2.0
#include <mutex>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include "win32/Win32.h"

namespace tawqi::win32 {

namespace {

// The keys whose virtual-key codes follow no range, with the character each types.
struct NamedKey {
    std::uint8_t vk;
    Qt::Key key;
    char16_t text;
};
constexpr NamedKey kNamedKeys[] = {
    {8, Qt::Key_Backspace, u'\b'}, {9, Qt::Key_Tab, u'\t'},   {13, Qt::Key_Return, u'\r'},
    {16, Qt::Key_Shift, 0},        {17, Qt::Key_Control, 0},  {18, Qt::Key_Alt, 0},
    {27, Qt::Key_Escape, u'\x1b'}, {32, Qt::Key_Space, u' '}, {33, Qt::Key_PageUp, 0},
    {34, Qt::Key_PageDown, 0},     {35, Qt::Key_End, 0},      {36, Qt::Key_Home, 0},
    {37, Qt::Key_Left, 0},         {38, Qt::Key_Up, 0},       {39, Qt::Key_Right, 0},
    {40, Qt::Key_Down, 0},         {45, Qt::Key_Insert, 0},   {46, Qt::Key_Delete, 0},
};

struct KeyFor {
    Qt::Key key;
    QString text;
};

KeyFor QtKey(std::uint8_t vk) {
    for (const NamedKey& n : kNamedKeys)
        if (n.vk == vk) return {n.key, n.text ? QString(QChar(n.text)) : QString()};
    if (vk >= '0' && vk <= '9')
        return {static_cast<Qt::Key>(Qt::Key_0 + (vk - '0')), QString(QChar(char16_t(vk)))};
    if (vk >= 'A' && vk <= 'Z') {
        const char16_t lower = char16_t(vk - 'A' + 'a');
        return {static_cast<Qt::Key>(Qt::Key_A + (vk - 'A')), QString(QChar(lower))};
    }
    if (vk >= 112 && vk <= 123) return {static_cast<Qt::Key>(Qt::Key_F1 + (vk - 112)), {}};
    return {Qt::Key_unknown, {}};
}

QEvent::Type KeyStrokeType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class KeyStrokeEvent : public QEvent {
public:
    KeyStrokeEvent(std::uint8_t vk, std::uint32_t flags)
        : QEvent(KeyStrokeType()), vk_(vk), flags_(flags) {}
    std::uint8_t vk() const { return vk_; }
    std::uint32_t flags() const { return flags_; }

private:
    std::uint8_t vk_;
    std::uint32_t flags_;
};

// Receives the queued strokes in the window thread and hands each to whatever has the focus
// by then, as the system's input queue would.
class KeyStrokeReceiver : public QObject {
public:
    using QObject::QObject;

protected:
    void customEvent(QEvent* e) override {
        if (e->type() != KeyStrokeType()) return;
        const auto* stroke = static_cast<KeyStrokeEvent*>(e);
        QWidget* target = QApplication::focusWidget();
        if (!target) return;
        const KeyFor k = QtKey(stroke->vk());
        const QEvent::Type type =
            (stroke->flags() & KEYEVENTF_KEYUP) ? QEvent::KeyRelease : QEvent::KeyPress;
        QKeyEvent key(type, k.key, Qt::NoModifier, k.text);
        QCoreApplication::sendEvent(target, &key);
    }
};

std::mutex observerMutex;
std::function<void(const KeyEventRecord&)> observer;

// Lives in the window thread and goes with the application object.
KeyStrokeReceiver* Receiver() {
    static QPointer<KeyStrokeReceiver> receiver;
    if (!receiver) receiver = new KeyStrokeReceiver(QCoreApplication::instance());
    return receiver;
}

void Post(std::uint8_t vk, std::uint32_t flags) {
    QCoreApplication::postEvent(Receiver(), new KeyStrokeEvent(vk, flags));
}

}  // namespace

std::uint8_t VirtualKeyOf(int qtKey) {
    if (qtKey == Qt::Key_Enter) return 13;
    if (qtKey == Qt::Key_Backtab) return 9;
    for (const NamedKey& n : kNamedKeys)
        if (n.key == qtKey) return n.vk;
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return std::uint8_t(qtKey);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return std::uint8_t(qtKey);
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12)
        return std::uint8_t(112 + (qtKey - Qt::Key_F1));
    return 0;
}

void keybd_event(std::uint8_t virtualKey, std::uint8_t /*scanCode*/, std::uint32_t flags,
                 std::uintptr_t /*extraInfo*/) {
    std::function<void(const KeyEventRecord&)> notify;
    {
        std::lock_guard lock(observerMutex);
        notify = observer;
    }
    if (notify) notify(KeyEventRecord{virtualKey, flags});

    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // no windows, nobody to type into
    if (QThread::currentThread() == app->thread()) {
        Post(virtualKey, flags);
    } else {
        QMetaObject::invokeMethod(
            app, [virtualKey, flags] { Post(virtualKey, flags); }, Qt::QueuedConnection);
    }
}

void SetKeyEventObserver(std::function<void(const KeyEventRecord&)> newObserver) {
    std::lock_guard lock(observerMutex);
    observer = std::move(newObserver);
}

}  // namespace tawqi::win32
