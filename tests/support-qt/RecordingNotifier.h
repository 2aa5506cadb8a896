// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <vector>

#include "app/model/Notifier.h"

namespace vek::test {

struct SentNotification {
    QString title;
    QString body;
    bool sound;
    NoticeSubject subject;
};

// Keeps what would have been shown instead of showing it.
class RecordingNotifier : public Notifier {
public:
    void send(const QString& title, const QString& body, bool sound, const NoticeSubject& subject) override {
        sent.push_back({title, body, sound, subject});
    }
    std::vector<SentNotification> sent;
};

}  // namespace vek::test
