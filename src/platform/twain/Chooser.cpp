// SPDX-License-Identifier: Apache-2.0
#include <cmath>
#include <future>
#include <map>
#include <optional>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "forms/Forms.h"
#include "forms/Selection.h"
#include "twain/Dialogs.h"
#include "twain/Session.h"
#include "vb/Variant.h"

namespace tawqi::twain {

namespace {

QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}
QString Q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// What a clerk needs for a signature: colour or grey and a few usual resolutions.
constexpr int kResolutions[] = {75, 100, 150, 200, 300, 400, 600};

class Chooser {
public:
    Chooser(QWidget* parent, const ScanSettings& start) : dialog_(parent), start_(start) {
        dialog_.setObjectName(QStringLiteral("twainChooser"));
        dialog_.setWindowTitle(Q("اختيار الماسحة"));
        dialog_.setLayoutDirection(Qt::RightToLeft);
        auto* layout = new QVBoxLayout(&dialog_);

        auto* devicesLabel = new QLabel(Q("الماسحات المتصلة:"), &dialog_);
        layout->addWidget(devicesLabel);
        devices_ = new QListWidget(&dialog_);
        devices_->setObjectName(QStringLiteral("devices"));
        // What a screen reader calls the list.
        devicesLabel->setBuddy(devices_);
        devices_->setAccessibleName(Q("الماسحات المتصلة"));
        layout->addWidget(devices_);
        auto* row = new QHBoxLayout;
        status_ = new QLabel(&dialog_);
        status_->setObjectName(QStringLiteral("status"));
        refresh_ = new QPushButton(Q("تحديث"), &dialog_);
        refresh_->setObjectName(QStringLiteral("refresh"));
        row->addWidget(status_, 1);
        row->addWidget(refresh_);
        layout->addLayout(row);

        auto* form = new QFormLayout;
        mode_ = new QComboBox(&dialog_);
        mode_->setObjectName(QStringLiteral("mode"));
        mode_->addItem(Q("ملون"), QStringLiteral("Color"));
        mode_->addItem(Q("رمادي"), QStringLiteral("Gray"));
        mode_->setCurrentIndex(start.mode == "Gray" ? 1 : 0);
        form->addRow(Q("نوع المسح:"), mode_);
        resolution_ = new QComboBox(&dialog_);
        resolution_->setObjectName(QStringLiteral("resolution"));
        bool listed = false;
        for (int dpi : kResolutions) {
            if (!listed && start.resolution < dpi) {
                resolution_->addItem(QString::number(start.resolution), start.resolution);
                listed = true;
            }
            listed = listed || dpi == start.resolution;
            resolution_->addItem(QString::number(dpi), dpi);
        }
        if (!listed) resolution_->addItem(QString::number(start.resolution), start.resolution);
        resolution_->setCurrentIndex(resolution_->findData(start.resolution));
        form->addRow(Q("الدقة (نقطة في البوصة):"), resolution_);
        // Only for a device whose driver can leave a colour out, once it has been asked.
        dropOut_ = new QComboBox(&dialog_);
        dropOut_->setObjectName(QStringLiteral("dropOut"));
        dropOut_->setAccessibleName(Q("حذف اللون"));
        dropOut_->setAccessibleDescription(Q("لون تتركه الماسحة من المسح، كخطوط البطاقة المطبوعة"));
        dropOut_->setToolTip(dropOut_->accessibleDescription());
        form->addRow(Q("حذف اللون:"), dropOut_);
        form->setRowVisible(dropOut_, false);
        form_ = form;
        // The part of the bed to scan, drawn on a quick preview.
        auto* areaRow = new QHBoxLayout;
        areaLabel_ = new QLabel(&dialog_);
        areaLabel_->setObjectName(QStringLiteral("area"));
        preview_ = new QPushButton(Q("معاينة"), &dialog_);
        preview_->setObjectName(QStringLiteral("preview"));
        preview_->setAccessibleName(Q("معاينة وتحديد مساحة المسح"));
        whole_ = new QPushButton(Q("كاملة"), &dialog_);
        whole_->setObjectName(QStringLiteral("whole"));
        whole_->setAccessibleName(Q("مسح المساحة كاملة"));
        areaRow->addWidget(areaLabel_, 1);
        areaRow->addWidget(preview_);
        areaRow->addWidget(whole_);
        form->addRow(Q("مساحة المسح:"), areaRow);
        layout->addLayout(form);
        area_ = start.area;
        ShowArea();

        auto* buttons = new QDialogButtonBox(&dialog_);
        ok_ = buttons->addButton(Q("موافق"), QDialogButtonBox::AcceptRole);
        ok_->setObjectName(QStringLiteral("ok"));
        ok_->setDefault(true);
        QPushButton* cancel = buttons->addButton(Q("إلغاء"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancel"));
        layout->addWidget(buttons);

        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog_, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
        QObject::connect(refresh_, &QPushButton::clicked, &dialog_, [this] { Load(true); });
        QObject::connect(preview_, &QPushButton::clicked, &dialog_,
                         [this] { forms::Boundary([this] { Preview(); }); });
        QObject::connect(whole_, &QPushButton::clicked, &dialog_, [this] {
            area_ = {};
            ShowArea();
        });
        QObject::connect(devices_, &QListWidget::currentRowChanged, &dialog_, [this](int) {
            ok_->setEnabled(devices_->currentRow() >= 0);
            AskDropOut();
        });
        QObject::connect(mode_, &QComboBox::currentIndexChanged, &dialog_,
                         [this](int) { EnableDropOut(); });
        QObject::connect(dropOut_, &QComboBox::currentIndexChanged, &dialog_, [this](int) {
            if (!filling_ && offer_)
                edited_[offerFor_.name] = dropOut_->currentData().toString().toStdString();
        });
        probePoll_.setInterval(50);
        QObject::connect(&probePoll_, &QTimer::timeout, &dialog_, [this] { PollDropOut(); });
        QObject::connect(devices_, &QListWidget::itemDoubleClicked, &dialog_,
                         [this] { dialog_.accept(); });
        poll_.setInterval(50);
        QObject::connect(&poll_, &QTimer::timeout, &dialog_, [this] { Poll(); });
        ok_->setEnabled(false);
    }

    // A device being asked is closed before the chooser goes.
    ~Chooser() {
        for (const auto& probe : probes_) probe.wait();
    }
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;

    bool Run(ScanSettings& settings) {
        Load(false);
        if (forms::ExecModal(dialog_) != QDialog::Accepted) return false;
        const int row = devices_->currentRow();
        if (row < 0 || std::size_t(row) >= shown_.size()) return false;
        settings.device = shown_[std::size_t(row)];
        settings.mode = mode_->currentData().toString().toStdString();
        settings.resolution = resolution_->currentData().toInt();
        settings.area = area_;
        settings.dropOut = DropOutFor(settings.device);
        SaveChoice(settings);
        return true;
    }

private:
    void ShowArea() {
        whole_->setEnabled(!area_.Empty());
        if (area_.Empty()) {
            areaLabel_->setText(Q("كاملة"));
            return;
        }
        const auto mm = [](double v) { return QString::number(std::lround(v)); };
        areaLabel_->setText(mm(area_.right - area_.left) + Q(" × ") + mm(area_.bottom - area_.top) +
                            Q(" مم"));
    }

    // A quick scan of the whole bed at a low resolution, on which the operator draws the area.
    void Preview() {
        const int row = devices_->currentRow();
        if (row < 0 || std::size_t(row) >= shown_.size()) return;
        ScanSettings s = start_;
        s.device = shown_[std::size_t(row)];
        s.mode = mode_->currentData().toString().toStdString();
        s.dropOut = DropOutFor(s.device);
        QImage image;
        std::string found;
        double dpi = 0;
        std::string reason;
        const Outcome outcome = RunScanWithProgress(&dialog_, s, image, found, true, &dpi, &reason);
        if (outcome != Outcome::Done) {
            Tell(outcome == Outcome::NeedChoice ? Outcome::NoDevice : outcome, reason);
            return;
        }
        if (dpi <= 0) dpi = ScanJob::kPreviewDpi;
        const QSizeF bed(image.width() / dpi * 25.4, image.height() / dpi * 25.4);
        QRectF start(0.1, 0.1, 0.8, 0.8);
        if (!area_.Empty())
            start = QRectF(area_.left / bed.width(), area_.top / bed.height(),
                           (area_.right - area_.left) / bed.width(),
                           (area_.bottom - area_.top) / bed.height())
                        .intersected(QRectF(0, 0, 1, 1));
        const std::optional<QRectF> drawn = DrawArea(image, start);
        if (!drawn) return;
        area_ = drawn->isEmpty() ? ScanArea{}
                                 : ScanArea{drawn->left() * bed.width(), drawn->top() * bed.height(),
                                            drawn->right() * bed.width(),
                                            drawn->bottom() * bed.height()};
        ShowArea();
    }

    // The preview with a rectangle to draw, move and size; its fractions of the preview when
    // confirmed (empty when the rectangle was dropped: all of it), nothing when cancelled.
    std::optional<QRectF> DrawArea(const QImage& image, const QRectF& start) {
        QDialog d(&dialog_);
        d.setObjectName(QStringLiteral("twainArea"));
        d.setWindowTitle(Q("تحديد مساحة المسح"));
        d.setLayoutDirection(Qt::RightToLeft);
        auto* layout = new QVBoxLayout(&d);
        layout->addWidget(new QLabel(Q("حدد المساحة بالفأرة أو بالأسهم، ثم اضغط موافق."), &d));
        auto* shown = new QLabel(&d);
        shown->setObjectName(QStringLiteral("preview"));
        const QPixmap pixmap = QPixmap::fromImage(
            image.scaled(QSize(420, 540), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        shown->setPixmap(pixmap);
        shown->setFixedSize(pixmap.size());
        layout->addWidget(shown, 0, Qt::AlignCenter);
        auto* buttons = new QDialogButtonBox(&d);
        QPushButton* ok = buttons->addButton(Q("موافق"), QDialogButtonBox::AcceptRole);
        ok->setObjectName(QStringLiteral("ok"));
        QPushButton* cancel = buttons->addButton(Q("إلغاء"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("cancel"));
        layout->addWidget(buttons);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
        forms::Selection selection(shown);
        // Once the dialog is laid out, so that the rectangle lies over the preview.
        QTimer::singleShot(0, &d, [&] { selection.Show(start); });
        if (forms::ExecModal(d) != QDialog::Accepted) return std::nullopt;
        // Hidden with the dialog by now: what counts is whether Esc dropped it.
        const QWidget* drawn = selection.widget();
        return drawn && !drawn->isHidden() ? selection.Rect() : QRectF();
    }

    // The chosen device is asked for its drop-out on a thread of its own; the row shows once it
    // answers that it has one.
    void AskDropOut() {
        offer_.reset();
        form_->setRowVisible(dropOut_, false);
        probePoll_.stop();
        const int row = devices_->currentRow();
        if (row < 0 || std::size_t(row) >= shown_.size()) return;
        offerFor_ = shown_[std::size_t(row)];
        probe_ = Session::Get().DropOutOf(offerFor_);
        probes_.push_back(probe_);
        PollDropOut();
        if (!offer_ && probe_.valid()) probePoll_.start();
    }
    void PollDropOut() {
        if (!probe_.valid() ||
            probe_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return;
        probePoll_.stop();
        const std::optional<DropOutOffer> offer = probe_.get();
        probe_ = {};
        if (!offer || offer->values.empty()) return;
        // The choice made in this chooser, else the one kept for the device, else the device's.
        const auto edited = edited_.find(offerFor_.name);
        std::string pick = edited != edited_.end() ? edited->second : LoadDropOut(offerFor_);
        if (pick.empty()) pick = offer->current;
        filling_ = true;
        dropOut_->clear();
        int index = 0;
        for (const std::string& v : offer->values) {
            if (vb::EqualsNoCaseAscii(v, pick)) index = dropOut_->count();
            dropOut_->addItem(Q(DropOutLabel(v)), Q(v));
        }
        dropOut_->setCurrentIndex(index);
        filling_ = false;
        offer_ = offer;
        form_->setRowVisible(dropOut_, true);
        EnableDropOut();
    }
    // Some drivers drop a colour only in a grey scan.
    void EnableDropOut() {
        if (!offer_) return;
        const bool grey = mode_->currentData().toString() == QStringLiteral("Gray");
        dropOut_->setEnabled(grey ? offer_->inGrey : offer_->inColour);
    }
    // What the scan asks of `device`: the row's choice where it shows for it, else the kept one.
    std::string DropOutFor(const DeviceInfo& device) const {
        if (offer_ && offerFor_.name == device.name)
            return dropOut_->currentData().toString().toStdString();
        return LoadDropOut(device);
    }

    // The list is read on a thread of its own; the dialog stays usable meanwhile.
    void Load(bool refresh) {
        pending_ = Session::Get().Devices(refresh);
        if (pending_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            Show(pending_.get());
            return;
        }
        refresh_->setEnabled(false);
        status_->setText(Q("جارٍ البحث عن الماسحات..."));
        poll_.start();
    }
    void Poll() {
        if (pending_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        poll_.stop();
        Show(pending_.get());
    }
    void Show(const std::vector<DeviceInfo>& list) {
        const std::string keep =
            devices_->currentRow() >= 0 && std::size_t(devices_->currentRow()) < shown_.size()
                ? shown_[std::size_t(devices_->currentRow())].name
                : start_.device.name;
        shown_ = list;
        devices_->clear();
        int select = -1, sameKind = -1;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const DeviceInfo& d = list[i];
            devices_->addItem(Q(d.vendor + " " + d.model + " (" + d.type + ") - " + d.name));
            if (d.name == keep) select = int(i);
            if (sameKind < 0 && !start_.device.vendor.empty() && d.SameKind(start_.device))
                sameKind = int(i);
        }
        if (select < 0) select = sameKind;
        if (select < 0 && list.size() == 1) select = 0;
        devices_->setCurrentRow(select);
        ok_->setEnabled(select >= 0);
        refresh_->setEnabled(true);
        status_->setText(list.empty() ? Q("لم يُعثر على أي ماسحة. صِل الماسحة ثم اضغط تحديث.")
                                      : QString());
    }

    QDialog dialog_;
    ScanSettings start_;
    QListWidget* devices_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* refresh_ = nullptr;
    QComboBox* mode_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QLabel* areaLabel_ = nullptr;
    QPushButton* preview_ = nullptr;
    QPushButton* whole_ = nullptr;
    ScanArea area_;
    QComboBox* dropOut_ = nullptr;
    QFormLayout* form_ = nullptr;
    std::optional<DropOutOffer> offer_;  // the drop-out shown, for offerFor_
    DeviceInfo offerFor_;
    std::map<std::string, std::string> edited_;  // the drop-outs chosen here, by device name
    bool filling_ = false;
    QTimer probePoll_;
    std::shared_future<std::optional<DropOutOffer>> probe_;
    std::vector<std::shared_future<std::optional<DropOutOffer>>> probes_;
    QPushButton* ok_ = nullptr;
    QTimer poll_;
    std::vector<DeviceInfo> shown_;  // the devices, in the order of the list
    std::shared_future<std::vector<DeviceInfo>> pending_;
};

}  // namespace

bool RunChooser(QWidget* parent, ScanSettings& settings) {
    Chooser chooser(parent, settings);
    return chooser.Run(settings);
}

}  // namespace tawqi::twain
