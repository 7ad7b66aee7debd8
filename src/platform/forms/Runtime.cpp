// SPDX-License-Identifier: Apache-2.0
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>

#include "forms/Internal.h"
#include "win32/Win32.h"

namespace tawqi::forms {

using namespace detail;

namespace {

struct RuntimeState {
    bool ended = false;
    int exitCode = 0;
    std::vector<ModalLoop*> loops;
    bool recording = false;
    std::vector<std::string> log;
    std::function<void(const ModalInfo&)> modalObserver;
    std::function<void(const vb::VbError&)> unhandledObserver;
    ModalLoop* mainLoop = nullptr;
    std::uint64_t modalShowings = 0;
    int signal = 0;  // the signal that ended the program, if one did
};

RuntimeState& rt() {
    static RuntimeState s;
    return s;
}

}  // namespace

std::vector<Form*>& LoadedFormsList();  // Form.cpp

namespace {
double& Scale() {
    static double scale = 1;
    return scale;
}
}  // namespace

double LayoutScale() { return Scale(); }
int ToPixels(double twips) { return int(std::lround(twips / kTwipsPerPixel * Scale())); }
double ToTwips(double pixels) { return pixels * kTwipsPerPixel / Scale(); }

void Runtime::FitToScreen(const Form& startup) {
    Scale() = 1;
    QScreen* screen = QApplication::primaryScreen();
    if (!screen) return;
    // Room for the window manager's frame and title bar around the designed outer size.
    constexpr double kFrameWidth = 16, kFrameHeight = 48;
    const QSize room = screen->availableGeometry().size();
    const double w = startup.design_.width / kTwipsPerPixel + kFrameWidth;
    const double h = startup.design_.height / kTwipsPerPixel + kFrameHeight;
    Scale() = std::clamp(std::min(room.width() / w, room.height() / h), 0.5, 1.0);
}

// ---- App, End, DoEvents ---------------------------------------------------------------------

AppInfo& App() {
    static AppInfo app;
    return app;
}

std::string AppInfo::Path() const { return win32::ProgramFolder().string(); }

std::vector<Form*> OpenForms() { return LoadedFormsList(); }

QWidget* WindowFromHandle(std::intptr_t handle) {
    if (handle == 0) return nullptr;
    for (Form* f : LoadedFormsList())
        if (f->hWnd() == handle) return f->window();
    return nullptr;
}

bool Ended() { return rt().ended; }
int ExitCode() { return rt().exitCode; }

namespace detail {

int& HandlerDepth() {
    static int depth = 0;
    return depth;
}

void ThrowIfEnded() {
    if (rt().ended) throw ProgramEnded{};
}

void EndNow(int exitCode) {
    auto& s = rt();
    if (s.ended) return;
    s.ended = true;
    s.exitCode = exitCode;
    // Forms go without their Unload handlers: nothing of the program runs after the end.
    for (Form* f : std::vector<Form*>(LoadedFormsList())) f->Unload();
    for (ModalLoop* loop : s.loops) loop->Quit();
}

ModalLoop::ModalLoop() : before_(QApplication::activeWindow()) { rt().loops.push_back(this); }
ModalLoop::~ModalLoop() { std::erase(rt().loops, this); }
void ModalLoop::Exec() {
    if (!rt().ended) loop_.exec();
    ThrowIfEnded();
    if (before_ && before_->isVisible()) Activate(before_);
}

void Activate(QWidget* window) {
    window->activateWindow();
    QApplication::setActiveWindow(window);
}

int& FocusRequests() {
    static int count = 0;
    return count;
}
void ModalLoop::Quit() { loop_.quit(); }

void FormsChanged() {
    // The program ends when its last form is unloaded.
    if (LoadedFormsList().empty() && rt().mainLoop) rt().mainLoop->Quit();
}

bool Recording() { return rt().recording; }
void RecordEvent(std::string entry) {
    if (rt().recording) rt().log.push_back(std::move(entry));
}
void NotifyModal(const ModalInfo& info) {
    ++rt().modalShowings;
    if (rt().modalObserver) rt().modalObserver(info);
}

std::uint64_t ModalShowings() { return rt().modalShowings; }

void ReportUnhandled(const vb::VbError& e) {
    if (rt().unhandledObserver) rt().unhandledObserver(e);
    if (rt().ended) return;
    // The clerk sees what failed; the administrator gets the number to look up.
    const std::string text = "خطأ في التشغيل رقم " + std::to_string(e.number()) + ":\r\n\r\n" +
                             e.description();
    try {
        MsgBox(text, 16 + 0x80000 + 0x100000, App().Title);
    } catch (...) {  // NOLINT: the end is near either way
    }
}

}  // namespace detail

void End(int exitCode) {
    EndNow(exitCode);
    throw ProgramEnded{};
}

void DoEvents() {
    ThrowIfEnded();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    ThrowIfEnded();
}

bool Boundary(const std::function<void()>& handler) {
    if (rt().ended) return false;
    HandlerScope scope;
    try {
        handler();
    } catch (const ProgramEnded&) {
    } catch (...) {
        const vb::VbError e = vb::ToVbError(std::current_exception());
        ReportUnhandled(e);
        EndNow(1);
    }
    return !rt().ended;
}

void Form::RaiseEvent(const char* event, const std::function<void()>& handler) const {
    if (!handler) return;
    ThrowIfEnded();
    RecordEvent(std::string(event));
    HandlerScope scope;
    try {
        handler();
    } catch (const ProgramEnded&) {
        throw;
    } catch (...) {
        // An event boundary: the failure does not pass back to the code whose change raised it.
        ReportUnhandled(vb::ToVbError(std::current_exception()));
        End(1);
    }
}

// ---- Event log and observers ----------------------------------------------------------------

void EventLog::Start() {
    rt().recording = true;
    rt().log.clear();
}
void EventLog::Stop() { rt().recording = false; }
std::vector<std::string> EventLog::Take() { return std::exchange(rt().log, {}); }
void EventLog::Record(std::string entry) { RecordEvent(std::move(entry)); }

void SetModalObserver(std::function<void(const ModalInfo&)> observer) {
    rt().modalObserver = std::move(observer);
}
void SetUnhandledErrorObserver(std::function<void(const vb::VbError&)> observer) {
    rt().unhandledObserver = std::move(observer);
}

// ---- Message box ----------------------------------------------------------------------------

namespace {

// A dialog's title bar offers what it can use: closing, and a maximise button only where the
// dialog can change its size. Minimising a modal dialog would only hide what the clerk must
// answer.
void DialogFrame(QWidget& dialog, bool sizable) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (sizable) flags |= Qt::WindowMaximizeButtonHint;
    dialog.setWindowFlags(flags);
}

// The title bar has room for the whole title: the box is at least as wide as it, beside the
// frame's buttons.
void KeepTitleWhole(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    QFont bold = box.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int width = metrics.horizontalAdvance(box.windowTitle()) + 6 * metrics.height();
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

int MsgBox(std::string_view prompt, std::int32_t style, std::string_view title) {
    return MsgBox(prompt, style, title, {});
}

int MsgBox(std::string_view prompt, std::int32_t style, std::string_view title,
           std::string_view reason) {
    ThrowIfEnded();
    constexpr int kRight = 0x80000, kRtlReading = 0x100000;
    // Owned by the active window only while that is on the screen: an unloaded form's window is
    // hidden and about to be deleted, and would take the box with it.
    QWidget* owner = QApplication::activeWindow();
    if (owner && !owner->isVisible()) owner = nullptr;
    QMessageBox box(owner);
    box.setWindowTitle(Q(title));
    // Lines are separated by CR LF in the program's texts; the label breaks at LF alone. What is
    // for the administrator waits behind the details button.
    const vb::SplitText parts = vb::SplitDetail(prompt);
    QString shown = Q(parts.text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    box.setText(shown);
    if (!parts.detail.empty()) box.setDetailedText(Q(parts.detail));
    if (!reason.empty()) box.setInformativeText(Q(reason));
    box.setTextFormat(Qt::PlainText);
    switch (style & 0xF0) {
    case 16: box.setIcon(QMessageBox::Critical); break;
    case 32: box.setIcon(QMessageBox::Question); break;
    case 48: box.setIcon(QMessageBox::Warning); break;
    case 64: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    struct Choice {
        QMessageBox::StandardButton button;
        int code;
        const char* arabic;
    };
    std::vector<Choice> choices;
    switch (style & 0x0F) {
    case 1: choices = {{QMessageBox::Ok, 1, "موافق"}, {QMessageBox::Cancel, 2, "إلغاء"}}; break;
    case 2:
        choices = {{QMessageBox::Abort, 3, "إنهاء"},
                   {QMessageBox::Retry, 4, "إعادة"},
                   {QMessageBox::Ignore, 5, "تجاهل"}};
        break;
    case 3:
        choices = {{QMessageBox::Yes, 6, "نعم"}, {QMessageBox::No, 7, "لا"},
                   {QMessageBox::Cancel, 2, "إلغاء"}};
        break;
    case 4: choices = {{QMessageBox::Yes, 6, "نعم"}, {QMessageBox::No, 7, "لا"}}; break;
    case 5: choices = {{QMessageBox::Retry, 4, "إعادة"}, {QMessageBox::Cancel, 2, "إلغاء"}}; break;
    default: choices = {{QMessageBox::Ok, 1, "موافق"}}; break;
    }
    for (const Choice& c : choices) box.addButton(c.button)->setText(Q(c.arabic));
    // The default answer: the first button, or the one the style names (256 the second, 512 the
    // third).
    const std::size_t def = std::min<std::size_t>(std::size_t(style >> 8) & 3, choices.size() - 1);
    box.setDefaultButton(static_cast<QMessageBox::StandardButton>(choices[def].button));
    // Esc answers Cancel where there is one, else the only button.
    QMessageBox::StandardButton escape = choices.front().button;
    for (const Choice& c : choices)
        if (c.code == 2 || (choices.size() == 2 && c.code == 7)) escape = c.button;
    box.setEscapeButton(escape);
    // The icon and the buttons read as the style says, or else as the window it stands over.
    if ((style & kRtlReading) || (owner && owner->layoutDirection() == Qt::RightToLeft))
        box.setLayoutDirection(Qt::RightToLeft);
    DialogFrame(box, false);
    KeepTitleWhole(box);
    // The row of buttons stands in for the focused button, and a screen reader would announce
    // the row, which has no name, instead of the button.
    if (auto* row = box.findChild<QDialogButtonBox*>()) row->setFocusProxy(nullptr);
    for (const char* part : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        auto* label = box.findChild<QLabel*>(QString::fromLatin1(part));
        if (!label) continue;
        // Right-aligned text stays at the right edge whichever way the box reads; other text
        // stands beside the icon.
        label->setAlignment((style & kRight)
                                ? (Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter)
                                : (Qt::AlignLeading | Qt::AlignVCenter));
    }
    box.setWindowModality(Qt::ApplicationModal);

    RecordEvent("MsgBox " + std::to_string(style) + ": " + std::string(prompt));
    const std::string why(reason);
    int answer = choices.front().code;
    ModalLoop loop;
    QObject::connect(&box, &QMessageBox::finished, &box, [&](int) { loop.Quit(); });
    box.show();  // not open(): that would make it modal to its owner alone
    box.activateWindow();
    QTimer::singleShot(0, &box, [&] {
        Boundary([&] {
            NotifyModal({ModalInfo::Kind::MessageBox, &box, std::string(prompt), style,
                         std::string(title), why});
        });
    });
    loop.Exec();
    if (auto* clicked = box.clickedButton()) {
        const auto b = box.standardButton(clicked);
        for (const Choice& c : choices)
            if (c.button == b) answer = c.code;
    }
    return answer;
}

int ExecModal(QDialog& dialog) {
    ThrowIfEnded();
    ModalLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &dialog, [&](int) { loop.Quit(); });
    const QSize least = dialog.minimumSize(), most = dialog.maximumSize();
    const bool fixed =
        (dialog.layout() && dialog.layout()->sizeConstraint() == QLayout::SetFixedSize) ||
        (least == most && !least.isEmpty());
    DialogFrame(dialog, !fixed);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.show();
    dialog.activateWindow();
    RecordEvent("Dialog: " + S(dialog.windowTitle()));
    QTimer::singleShot(0, &dialog, [&] {
        Boundary([&] {
            NotifyModal({ModalInfo::Kind::Dialog, &dialog, S(dialog.windowTitle()), 0,
                         S(dialog.windowTitle())});
        });
    });
    loop.Exec();
    return dialog.result();
}

// ---- Runtime --------------------------------------------------------------------------------

namespace {

// A signal is only noted where it lands; the event loop, modal or not, ends the program.
int signalPipe[2] = {-1, -1};

void NoteSignal(int signal) {
    const int saved = errno;
    const auto b = static_cast<unsigned char>(signal);
    if (::write(signalPipe[1], &b, 1) < 0) {
        // Full: one already waits, which ends the program as well.
    }
    errno = saved;
}

// The end of the session (a logout, a shutdown) or an interrupt: the forms go as when their
// windows are closed, without asking, so that the program's own ending runs and its private
// files go with it; the exit status then tells the signal, as the shell's would.
void EndOnSignals() {
    if (signalPipe[0] >= 0 || ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char b = 0;
        int signal = 0;
        while (::read(signalPipe[0], &b, 1) == 1) signal = b;
        if (signal == 0 || rt().ended) return;
        rt().signal = signal;
        Boundary([] {
            for (Form* f : std::vector<Form*>(LoadedFormsList())) f->Unload();
            End(128 + rt().signal);
        });
    });
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(s, &action, nullptr);
}

}  // namespace

Runtime::Runtime(int& argc, char** argv) {
    // A picture of a scan's size goes back to the system when it is freed. The allocator's own
    // threshold slides up past the first such picture freed, and from then on every scan-sized
    // picture stays in the heap after it is gone: tens of MB a tool, never given back.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
    if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
    // One look everywhere, whatever desktop the workstation runs.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setApplicationName(Q(App().Title));
    // The program speaks Arabic, and so do Qt's own windows and buttons (the open dialog's);
    // their numbers and dates follow the desk's locale when it is an Arabic one. Loaded before
    // the direction is set: the layout stays as designed, each window reading its own way.
    QLocale desk = QLocale::system();
    if (desk.language() != QLocale::Arabic) desk = QLocale(QLocale::Arabic);
    QLocale::setDefault(desk);
    static QTranslator qtTexts;
    if (qtTexts.isEmpty() &&
        qtTexts.load(desk, QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    QApplication::setLayoutDirection(Qt::LeftToRight);
    // The program ends by End or with its last form, not when no window happens to show.
    QApplication::setQuitOnLastWindowClosed(false);
    QFont base = ToQFont({"Tahoma", 8.25}, {"Tahoma", 8.25});
    QApplication::setFont(base);
    InstallKeyRouter();
    static const bool accessible = [] {
        QAccessible::installFactory(OptionAccessibleFactory);
        QAccessible::installFactory(FormAccessibleFactory);
        QAccessible::installFactory(ScrollAccessibleFactory);
        return true;
    }();
    (void)accessible;
}

Runtime::~Runtime() {
    Reset();
    app_.reset();
}

int Runtime::Run(Form& startup) {
    EndOnSignals();
    FitToScreen(startup);
    Boundary([&] {
        startup.Load();
        if (!Ended() && startup.IsLoaded() && !startup.Visible()) startup.Show();
    });
    if (!Ended() && !OpenForms().empty()) {
        ModalLoop loop;
        rt().mainLoop = &loop;
        try {
            loop.Exec();
        } catch (const ProgramEnded&) {
        }
        rt().mainLoop = nullptr;
    }
    return rt().signal ? 128 + rt().signal : ExitCode();
}

void Runtime::Reset() {
    auto& s = rt();
    for (Form* f : std::vector<Form*>(LoadedFormsList())) {
        const bool wasEnded = s.ended;
        s.ended = true;  // no Unload handlers
        f->Unload();
        s.ended = wasEnded;
    }
    s.ended = false;
    s.exitCode = 0;
    s.signal = 0;
    QCoreApplication::processEvents();
}

}  // namespace tawqi::forms
