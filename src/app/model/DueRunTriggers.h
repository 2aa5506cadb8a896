// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace vek {

// The occasions that look for due runs, apart from the end of a run: a repeating timer, one check
// shortly after start, and one check a little after each volume mount (a drive that was away may
// hold the destination of a due job). Every check is delivered on this object's thread.
class DueRunTriggers : public QObject {
    Q_OBJECT

public:
    struct Intervals {
        std::chrono::milliseconds repeat{60'000};
        std::chrono::milliseconds startup{10'000};
        std::chrono::milliseconds afterMount{5'000};
    };

    explicit DueRunTriggers(std::function<void()> check, QObject* parent = nullptr);
    DueRunTriggers(std::function<void()> check, Intervals intervals, QObject* parent = nullptr);

    // Starts the repeating timer and schedules the start-up check. Call once.
    void arm();

public Q_SLOTS:
    // Schedules one check after the mount delay; each mount schedules its own.
    void volumeMounted();

private:
    std::function<void()> check_;
    Intervals intervals_;
    QTimer repeat_;
};

}  // namespace vek
