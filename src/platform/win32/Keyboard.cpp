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

struct KeyFor {
    Qt::Key key;
    QString text;
};

KeyFor QtKey(std::uint8_t vk) {
    switch (vk) {
        case 8:
            return {Qt::Key_Backspace, QStringLiteral("\b")};
        case 9:
            return {Qt::Key_Tab, QStringLiteral("\t")};
        case 13:
            return {Qt::Key_Return, QStringLiteral("\r")};
        case 27:
            return {Qt::Key_Escape, QStringLiteral("\x1b")};
        case 32:
            return {Qt::Key_Space, QStringLiteral(" ")};
        case 33:
            return {Qt::Key_PageUp, {}};
        case 34:
            return {Qt::Key_PageDown, {}};
        case 35:
            return {Qt::Key_End, {}};
        case 36:
            return {Qt::Key_Home, {}};
        case 37:
            return {Qt::Key_Left, {}};
        case 38:
            return {Qt::Key_Up, {}};
        case 39:
            return {Qt::Key_Right, {}};
        case 40:
            return {Qt::Key_Down, {}};
        case 45:
            return {Qt::Key_Insert, {}};
        case 46:
            return {Qt::Key_Delete, {}};
        default:
            break;
    }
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
