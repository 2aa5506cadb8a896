// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vek {

// Hands a run's progress from the worker thread to the main thread at most once per interval, so a
// run of many small files does not queue one redraw per file. The newest count always wins: what is
// held back is delivered when the interval is up (or at flush()), never dropped in favour of an
// older one.
class ProgressCoalescer : public QObject {
    Q_OBJECT

public:
    struct Update {
        std::int64_t copied = 0;
        std::string relativePath;
    };
    using Deliver = std::function<void(const Update&)>;
    using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

    // `deliver` runs on the thread that owns this object; `now` is the clock the interval is kept by.
    ProgressCoalescer(
        std::chrono::milliseconds interval, Deliver deliver,
        SteadyNow now = [] { return std::chrono::steady_clock::now(); }, QObject* parent = nullptr);

    // From any thread: the newest progress.
    void post(std::int64_t copied, const std::string& relativePath);
    // On the owning thread: delivers at once what is still held back, if anything.
    void flush();

private:
    void deliverWhenDue();
    std::optional<Update> takeFresh();

    const std::chrono::milliseconds interval_;
    Deliver deliver_;
    SteadyNow now_;
    QTimer later_;
    std::optional<std::chrono::steady_clock::time_point> lastDelivery_;  // owning thread only

    std::mutex mutex_;
    std::optional<Update> fresh_;  // posted, not yet delivered
    bool scheduled_ = false;       // a call of deliverWhenDue() is queued or timed
};

}  // namespace vek
