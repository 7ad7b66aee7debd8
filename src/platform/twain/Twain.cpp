// SPDX-License-Identifier: Apache-2.0
#include "twain/Twain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include <sane/sane.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "forms/Forms.h"
#include "twain/Dialogs.h"
#include "twain/Session.h"
#include "vb/Variant.h"
#include "win32/Clipboard.h"
#include "win32/Win32.h"

namespace tawqi::twain {

namespace {

// Critical icon, right-aligned text, right-to-left reading.
constexpr std::int32_t kMessageStyle = 16 + 1572864;

std::string Setting(const char* key, std::string_view fallback = {}) {
    return win32::GetSetting(forms::App().Title, kSettingsSection, key, fallback);
}
void Save(const char* key, std::string_view value) {
    win32::SaveSetting(forms::App().Title, kSettingsSection, key, value);
}

QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// The worker is joined on every way out of the progress dialog, the program's end included:
// the scanner is closed by then.
class Worker {
public:
    explicit Worker(ScanJob& job) : job_(job) {}
    ~Worker() {
        job_.cancel = true;
        if (thread_.joinable()) thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    void Start() {
        if (thread_.joinable()) return;
        try {
            thread_ = std::thread([this] { RunScan(job_); });
        } catch (...) {
            // No thread to be had: the scan fails like any other, nothing escapes into the toolkit.
            job_.outcome = Outcome::Failed;
            job_.done = true;
        }
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    ScanJob& job_;
    std::thread thread_;
};

}  // namespace

void Tell(Outcome outcome, std::string_view reason) {
    const std::string text = MessageFor(outcome);
    if (!text.empty()) forms::MsgBox(text, kMessageStyle, forms::App().Title, reason);
}

std::string ReasonFor(Outcome outcome, int status) {
    if (outcome == Outcome::TooLarge)
        return "الحد " + std::to_string(FrameAssembler::kMaxBytes >> 20) +
               " ميغابايت للصورة الممسوحة";
    if (outcome != Outcome::Failed) return {};
    switch (status) {
        case SANE_STATUS_UNSUPPORTED:
            return "الماسحة لا تدعم هذا الطلب";
        case SANE_STATUS_INVAL:
            return "رفضت الماسحة إعدادات المسح";
        case SANE_STATUS_EOF:
            return "توقفت الماسحة قبل اكتمال الصورة";
        default:
            return {};
    }
}

std::string DropOutReason(std::string_view value, int status) {
    std::string why;
    switch (status) {
        case SANE_STATUS_INVAL:
            why = "قيمة لا تقبلها الماسحة";
            break;
        case SANE_STATUS_UNSUPPORTED:
            why = "الماسحة لا تدعم هذا الطلب";
            break;
        case SANE_STATUS_DEVICE_BUSY:
            why = "الماسحة مشغولة";
            break;
        case SANE_STATUS_IO_ERROR:
            why = "خطأ في الاتصال بالماسحة";
            break;
        case SANE_STATUS_ACCESS_DENIED:
            why = "لا صلاحية لتغيير إعدادات الماسحة";
            break;
        default:
            why = "رمز الخطأ " + std::to_string(status);
            break;
    }
    return DropOutLabel(value) + ": " + why;
}

std::string MessageFor(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
        case Outcome::Cancelled:
        case Outcome::NeedChoice:
            return {};
        case Outcome::NoSane:
            return "تعذر تشغيل برنامج الماسحات الضوئية على هذا الجهاز.";
        case Outcome::NoDevice:
            return "لا توجد ماسحة ضوئية متصلة بهذا الجهاز.";
        case Outcome::Jammed:
            return "انحشر الورق في الماسحة. أزل الورقة العالقة ثم أعد المحاولة.";
        case Outcome::NoDocs:
            return "لا توجد ورقة في الماسحة. ضع الورقة ثم أعد المحاولة.";
        case Outcome::CoverOpen:
            return "غطاء الماسحة مفتوح. أغلق الغطاء ثم أعد المحاولة.";
        case Outcome::IoError:
            return "حدث خطأ في الاتصال بالماسحة. تأكد من توصيلها ثم أعد المحاولة.";
        case Outcome::Busy:
            return "الماسحة مشغولة الآن. أعد المحاولة بعد قليل.";
        case Outcome::AccessDenied:
            return "لا تملك صلاحية استخدام هذه الماسحة.";
        case Outcome::NoMemory:
            return "لا تكفي الذاكرة لإتمام المسح.";
        case Outcome::TooLarge:
            return "الصورة الممسوحة أكبر من المسموح. قلل الدقة ثم أعد المحاولة.";
        case Outcome::NoImage:
            return "لم تُرسل الماسحة أي صورة.";
        case Outcome::BadFormat:
            return "أرسلت الماسحة صورة بصيغة غير مدعومة.";
        case Outcome::Failed:
            return "تعذر إتمام المسح الضوئي.";
        case Outcome::DropOutRefused:
            return "رفضت الماسحة حذف اللون المختار.";
    }
    return "تعذر إتمام المسح الضوئي.";
}

ScanSettings LoadSettings() {
    ScanSettings s;
    s.device = {Setting("Device"), Setting("Vendor"), Setting("Model"), Setting("Type")};
    s.mode = Setting("Mode", "Color") == "Gray" ? "Gray" : "Color";
    const std::string r = Setting("Resolution");
    int dpi = 0;
    const auto parsed = std::from_chars(r.data(), r.data() + r.size(), dpi);
    if (parsed.ec == std::errc() && parsed.ptr == r.data() + r.size() && dpi > 0 && dpi <= 4800)
        s.resolution = dpi;
    s.options = Setting("Options");
    s.area = ParseArea(Setting("Area"));
    s.dropOut = LoadDropOut(s.device);
    return s;
}

std::string DropOutKey(const DeviceInfo& d) {
    if (d.vendor.empty() && d.model.empty() && d.type.empty()) return d.name;
    return d.vendor + "|" + d.model + "|" + d.type;
}

std::string LoadDropOut(const DeviceInfo& device) {
    if (device.name.empty()) return {};
    return win32::GetSetting(forms::App().Title, kDropOutSection, DropOutKey(device));
}

namespace {

// Lower case, letters only: "Drop-out", "drop_out" and "DropOut" read alike.
std::string Letters(std::string_view s) {
    std::string out;
    for (char c : vb::LowerAscii(s))
        if (c >= 'a' && c <= 'z') out += c;
    return out;
}

}  // namespace

bool IsDropOut(const OptionText& o) {
    const auto says = [](std::string_view text) {
        const std::string t = Letters(text);
        for (std::string_view word : {"dropout", "colorfilter", "colourfilter"})
            if (t.find(word) != std::string::npos) return true;
        return false;
    };
    if (!says(o.name) && !says(o.title) && !says(o.description)) return false;
    return std::any_of(o.values.begin(), o.values.end(), [](const std::string& v) {
        const std::string c = Letters(v);
        return c == "red" || c == "green" || c == "blue";
    });
}

std::string DropOutLabel(std::string_view value) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"none", "لا شيء"},
        {"off", "لا شيء"},
        {"red", "أحمر"},
        {"green", "أخضر"},
        {"blue", "أزرق"},
        {"white", "أبيض"},
        {"default", "كما في الماسحة"},
    };
    const std::string v = Letters(value);
    for (const auto& [word, name] : kNames)
        if (v == word) return name;
    return std::string(value);
}

std::string AreaText(const ScanArea& a) {
    if (a.Empty()) return {};
    // Whatever the locale: a point before the tenths.
    const auto mm = [](double v) {
        char buffer[32];
        const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 1);
        return std::string(buffer, r.ptr);
    };
    return mm(a.left) + ";" + mm(a.top) + ";" + mm(a.right) + ";" + mm(a.bottom);
}

ScanArea ParseArea(std::string_view text) {
    double v[4] = {};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = std::min(text.find(';', at), text.size());
        const std::string_view item = text.substr(at, end - at);
        const auto r = std::from_chars(item.data(), item.data() + item.size(), v[i]);
        if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size() ||
            !std::isfinite(v[i]) || v[i] < 0 || v[i] > 10000 || (i < 3 && end == text.size()))
            return {};
        at = end + 1;
    }
    if (at <= text.size()) return {};  // more than four
    const ScanArea area{v[0], v[1], v[2], v[3]};
    return area.Empty() ? ScanArea{} : area;
}

QRect AreaPixels(const ScanArea& a, double dpi, QSize picture) {
    const QRect all(QPoint(0, 0), picture);
    if (a.Empty() || dpi <= 0) return all;
    const auto px = [dpi](double mm) { return int(std::lround(mm / 25.4 * dpi)); };
    return QRect(QPoint(px(a.left), px(a.top)), QPoint(px(a.right) - 1, px(a.bottom) - 1))
        .intersected(all);
}

void SaveChoice(const ScanSettings& s) {
    Save("Device", s.device.name);
    Save("Vendor", s.device.vendor);
    Save("Model", s.device.model);
    Save("Type", s.device.type);
    Save("Mode", s.mode);
    Save("Resolution", std::to_string(s.resolution));
    Save("Area", AreaText(s.area));
    if (!s.dropOut.empty() && !s.device.name.empty())
        win32::SaveSetting(forms::App().Title, kDropOutSection, DropOutKey(s.device), s.dropOut);
}

void SaveDeviceName(const std::string& name) {
    Save("Device", name);
}

Outcome RunScanWithProgress(QWidget* parent, const ScanSettings& settings, QImage& image,
                            std::string& foundDevice, bool preview, double* dotsPerInch,
                            std::string* reason) {
    ScanJob job;
    job.settings = settings;
    job.preview = preview;
    Worker worker(job);

    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("twainProgress"));
    dialog.setWindowTitle(Q("المسح الضوئي"));
    dialog.setLayoutDirection(Qt::RightToLeft);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(Q("جارٍ المسح الضوئي، يرجى الانتظار..."), &dialog);
    auto* bar = new QProgressBar(&dialog);
    bar->setObjectName(QStringLiteral("progress"));
    bar->setRange(0, 0);
    auto* cancel = new QPushButton(Q("إلغاء"), &dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    layout->addWidget(label);
    layout->addWidget(bar);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    layout->addLayout(row);

    // The dialog closes only once the worker is done, so the scanner is closed by then; a
    // cancel asks the worker to stop and waits for it.
    QObject::connect(cancel, &QPushButton::clicked, &dialog, [&] {
        job.cancel = true;
        cancel->setEnabled(false);
        label->setText(Q("جارٍ إيقاف المسح..."));
    });
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (job.done) {
            poll.stop();
            if (job.cancel)
                dialog.reject();
            else
                dialog.accept();
            return;
        }
        if (const int p = job.permille; p >= 0) {
            bar->setRange(0, 1000);
            bar->setValue(p);
        }
    });
    // Esc or the close button cancel, as the cancel button does.
    QObject::connect(&dialog, &QDialog::rejected, &dialog, [&] { job.cancel = true; });
    // The worker starts once the dialog's loop runs, so its end always comes after the dialog
    // is up.
    QTimer::singleShot(0, &dialog, [&] {
        worker.Start();
        poll.start();
    });
    const int shown = forms::ExecModal(dialog);
    if (!job.done && shown == QDialog::Rejected) {
        // Closed before the worker was done (Esc, the window's close button).
        job.cancel = true;
    }
    worker.Join();
    // Closed before the worker ever began: nothing was scanned, and the operator asked for that.
    if (!job.done) return Outcome::Cancelled;
    image = job.image;
    foundDevice = job.foundDevice;
    if (dotsPerInch) *dotsPerInch = job.dotsPerInch;
    if (reason)
        *reason = job.outcome == Outcome::DropOutRefused
                      ? DropOutReason(settings.dropOut, job.status)
                      : ReasonFor(job.outcome, job.status);
    return job.outcome;
}

int TWAIN_SelectImageSource(std::intptr_t owner) {
    if (!Session::Get().Ready()) {
        Tell(Outcome::NoSane);
        return 0;
    }
    ScanSettings settings = LoadSettings();
    return RunChooser(forms::WindowFromHandle(owner), settings) ? 1 : 0;
}

int TWAIN_AcquireToClipboard(std::intptr_t owner, std::int32_t /*flags*/) {
    QWidget* parent = forms::WindowFromHandle(owner);
    if (!Session::Get().Ready()) {
        Tell(Outcome::NoSane);
        return 0;
    }
    ScanSettings settings = LoadSettings();
    // At most once: the chooser is offered when several scanners are there and none is chosen.
    for (bool offered = false;;) {
        QImage image;
        std::string found, reason;
        const Outcome outcome =
            RunScanWithProgress(parent, settings, image, found, false, nullptr, &reason);
        if (outcome == Outcome::NeedChoice && !offered) {
            offered = true;
            if (!RunChooser(parent, settings)) return 0;
            continue;
        }
        if (outcome != Outcome::Done) {
            Tell(outcome == Outcome::NeedChoice ? Outcome::NoDevice : outcome, reason);
            return 0;
        }
        if (!found.empty()) SaveDeviceName(found);
        win32::SetClipboardBitmap(image);
        return 1;
    }
}

}  // namespace tawqi::twain
