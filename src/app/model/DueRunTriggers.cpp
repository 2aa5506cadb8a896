// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/DueRunTriggers.h"

namespace vek {

// Runs one callback, check_, from a repeating timer and from single shots. Nothing fires until
// arm() or volumeMounted() is called, and shots that fall close together are not merged.
DueRunTriggers::DueRunTriggers(std::function<void()> check, QObject* parent)
    : DueRunTriggers(std::move(check), Intervals{}, parent) {}

DueRunTriggers::DueRunTriggers(std::function<void()> check, Intervals intervals, QObject* parent)
    : QObject(parent), check_(std::move(check)), intervals_(intervals) {
    repeat_.setInterval(intervals_.repeat);
    repeat_.setTimerType(Qt::PreciseTimer);
    connect(&repeat_, &QTimer::timeout, this, [this] { check_(); });
}

void DueRunTriggers::arm() {
    repeat_.start();
    // With `this` as context, destroying the object first drops the shot.
    QTimer::singleShot(intervals_.startup, Qt::PreciseTimer, this, [this] { check_(); });
}

void DueRunTriggers::volumeMounted() {
    QTimer::singleShot(intervals_.afterMount, Qt::PreciseTimer, this, [this] { check_(); });
}

}  // namespace vek
