// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/ProgressCoalescer.h"

#include <QMetaObject>

namespace vek {

ProgressCoalescer::ProgressCoalescer(std::chrono::milliseconds interval, Deliver deliver, SteadyNow now,
                                     QObject* parent)
    : QObject(parent), interval_(interval), deliver_(std::move(deliver)), now_(std::move(now)) {
    later_.setSingleShot(true);
    connect(&later_, &QTimer::timeout, this, &ProgressCoalescer::deliverWhenDue);
}

void ProgressCoalescer::post(std::int64_t copied, const std::string& relativePath) {
    std::lock_guard lock(mutex_);
    fresh_ = Update{copied, relativePath};
    if (scheduled_) return;  // the queued call will find this newer value
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this, [this] { deliverWhenDue(); }, Qt::QueuedConnection);
}

void ProgressCoalescer::flush() {
    if (auto update = takeFresh()) {
        lastDelivery_ = now_();
        deliver_(*update);
    }
}

void ProgressCoalescer::deliverWhenDue() {
    const auto now = now_();
    if (lastDelivery_ && now - *lastDelivery_ < interval_) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(interval_ - (now - *lastDelivery_));
        later_.start(wait);
        return;
    }
    std::optional<Update> update;
    {
        // Cleared under the same lock that post() takes, so a value posted after this point
        // schedules a call of its own.
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        update = std::exchange(fresh_, std::nullopt);
    }
    if (!update) return;  // flush() took it already
    lastDelivery_ = now;
    deliver_(*update);
}

std::optional<ProgressCoalescer::Update> ProgressCoalescer::takeFresh() {
    std::lock_guard lock(mutex_);
    return std::exchange(fresh_, std::nullopt);
}

}  // namespace vek
