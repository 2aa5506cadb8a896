// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vek {

// Looks at the disk away from the thread that owns this object, so that a drive that stops
// answering (a network share gone quiet, a FUSE driver that no longer replies) never freezes the
// window. Each look has a key (what is looked at, and where): at most one look per key is in flight,
// and one that has not answered within the timeout is silent: it counts as no answer, and it is not
// started again while it hangs, so threads never pile up on a dead drive. Looks run on detached
// threads that share nothing with this object but a small hub, so destroying it (quitting) never
// waits for a hung look, and a look that answers late finds nobody to answer to. Answers arrive on
// the owner's thread through queued calls. Everything here is called on the owner's thread.
class PathChecks : public QObject {
    Q_OBJECT

public:
    // Runs on a look's own thread: it must hold copies, or references to what lives for the whole process.
    using Probe = std::function<QVariant()>;
    // The look's answer, or none when it did not come within the timeout.
    using Done = std::function<void(const std::optional<QVariant>&)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit PathChecks(QObject* parent = nullptr);
    ~PathChecks() override;

    // What tells how long a look has been in flight, and how long it may take (tests hold the clock).
    void setClock(Clock clock, std::chrono::milliseconds timeout = std::chrono::seconds(2));
    // Makes silent every look in flight for longer than the timeout by the clock. A timer calls this
    // while looks are in flight; a test that moved its clock calls it at once.
    void checkTimeouts();

    // Starts a look for `key` with `probe`, unless one is in flight already. `done`, when given, is
    // called once, on this thread and never from within ask: with the answer of the look in flight,
    // or with none when that look stays silent past the timeout (at once if it is silent already).
    // It is dropped if `context` was given and is destroyed before then.
    void ask(const std::string& key, Probe probe, QObject* context = nullptr, Done done = {});

    // The last answer for `key`; none before the first one and while a look of it is silent.
    std::optional<QVariant> known(const std::string& key) const;
    // Whether a look for `key` is in flight and past the timeout.
    bool silent(const std::string& key) const;
    // Whether any look is in flight and not yet past the timeout: its answer is still to come.
    bool busy() const;
    // The looks in flight, silent ones too: the threads this object has running.
    int inFlight() const;

Q_SIGNALS:
    // What known() or silent() says for some key has changed.
    void answersChanged();

private:
    struct Hub;
    struct Waiter {
        QPointer<QObject> context;
        bool hasContext = false;
        Done done;
    };
    struct Entry {
        std::optional<QVariant> answer;
        bool inFlight = false;
        bool silent = false;
        quint64 generation = 0;
        std::chrono::steady_clock::time_point started;
        std::vector<Waiter> waiters;
    };

    void watch();
    void settle(const std::string& key, quint64 generation);
    static void call(std::vector<Waiter> waiters, const std::optional<QVariant>& answer);

    std::shared_ptr<Hub> hub_;
    Clock clock_;
    std::chrono::milliseconds timeout_;
    QTimer watch_;
    std::map<std::string, Entry> entries_;
    quint64 generations_ = 0;
};

}  // namespace vek
