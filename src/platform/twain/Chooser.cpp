#include <future>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "forms/Forms.h"
#include "twain/Dialogs.h"
#include "twain/Session.h"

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
        layout->addLayout(form);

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
        QObject::connect(devices_, &QListWidget::currentRowChanged, &dialog_,
                         [this](int) { ok_->setEnabled(devices_->currentRow() >= 0); });
        QObject::connect(devices_, &QListWidget::itemDoubleClicked, &dialog_,
                         [this] { dialog_.accept(); });
        poll_.setInterval(50);
        QObject::connect(&poll_, &QTimer::timeout, &dialog_, [this] { Poll(); });
        ok_->setEnabled(false);
    }

    bool Run(ScanSettings& settings) {
        Load(false);
        if (forms::ExecModal(dialog_) != QDialog::Accepted) return false;
        const int row = devices_->currentRow();
        if (row < 0 || std::size_t(row) >= shown_.size()) return false;
        settings.device = shown_[std::size_t(row)];
        settings.mode = mode_->currentData().toString().toStdString();
        settings.resolution = resolution_->currentData().toInt();
        SaveChoice(settings);
        return true;
    }

private:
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
