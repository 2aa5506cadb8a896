// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include "core/engine/Uuid.h"

namespace vek {

// What a notification reports on: the job, so that a click on it can open that job, and whether
// its run went wrong (an error, or files that could not be copied), so desktops can tell the two
// kinds apart.
struct NoticeSubject {
    Uuid job;
    bool problem = false;
};

// Posts the notifications that report the end of runs. The controller receives one, so tests can
// count what it would show without a notification server.
class Notifier {
public:
    virtual ~Notifier() = default;
    // A fresh notification per call; `sound` asks for the warning sound.
    virtual void send(const QString& title, const QString& body, bool sound, const NoticeSubject& subject) = 0;
};

}  // namespace vek
