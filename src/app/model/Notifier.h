// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <utility>

#include "core/base/Uuid.h"

namespace vek {

// What a notification reports on: the job, so that a click on it can open that job, and whether
// its run went wrong (an error, or files that could not be copied), so desktops can tell the two
// kinds apart.
struct NoticeSubject {
    NoticeSubject(Uuid job_ = {}, bool problem_ = false, QString folder_ = {})
        : job(job_), problem(problem_), folder(std::move(folder_)) {}

    Uuid job;
    bool problem = false;
    // What the notice offers to show in the file manager ("Mở thư mục"): where a restore put its
    // files. Empty for nothing.
    QString folder;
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
