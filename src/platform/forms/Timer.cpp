// SPDX-License-Identifier: Apache-2.0
// Timers: controls without a widget.
#include <QTimer>

#include "forms/Widgets.h"

namespace tawqi::forms {

using namespace detail;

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
