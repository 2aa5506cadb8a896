// SPDX-License-Identifier: GPL-3.0-or-later
#include "support-qt/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace vek::test {

// Alternates between testing `done` and running Qt events; the condition is tested before the
// deadline, so one that already holds succeeds even with a limit of 0.
bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QDeadlineTimer deadline(limitMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!done()) QThread::msleep(2);
    }
    return true;
}

}  // namespace vek::test
