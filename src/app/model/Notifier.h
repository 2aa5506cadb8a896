#pragma once

#include <QString>

namespace vek {

// Posts the notifications that report the end of runs. The controller receives one, so tests can
// count what it would show without a notification server.
class Notifier {
public:
    virtual ~Notifier() = default;
    // A fresh notification per call; `sound` asks for the warning sound when posting fails.
    virtual void send(const QString& title, const QString& body, bool sound) = 0;
};

}  // namespace vek
