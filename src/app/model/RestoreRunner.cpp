// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/model/RestoreRunner.h"

#include <QFile>

#include <algorithm>
#include <utility>

#include "app/model/BackupController.h"
#include "app/model/JobHistory.h"
#include "app/model/Notifier.h"
#include "app/model/QtText.h"
#include "core/store/RunRecord.h"

namespace vek {

namespace {

// As often as a run's progress is redrawn.
constexpr std::chrono::milliseconds kProgressInterval{100};

// A notice is read at a glance: a few names, then how many more.
constexpr std::size_t kNoticeListed = 5;

// A cancelled restore counts as not well even with no failed file, so finish() sends it as a
// problem and records it as no success.
bool wentWell(const RestoreReport& report) { return report.failed.empty() && !report.cancelled; }

}  // namespace

// Cancellation is tested first, so a restore stopped after some files had failed is titled as
// stopped, not as incomplete.
QString restoreNoticeTitle(const RestoreReport& report) {
    if (report.cancelled) return qL("Đã dừng khôi phục");
    if (!report.failed.empty()) return qL("Khôi phục chưa trọn vẹn");
    return qL("Đã khôi phục");
}

QString restoreOutcomeText(const RestoreReport& report, std::size_t listed) {
    QString text = qs(report.summary());
    const std::size_t shown = std::min(listed, report.failed.size());
    for (std::size_t i = 0; i < shown; ++i) text += QLatin1Char('\n') + qs(report.failed[i].text());
    if (report.failed.size() > shown)
        text += QLatin1Char('\n') + qs(LN("và %d file khác", static_cast<std::int64_t>(report.failed.size() - shown)));
    return text;
}

RestoreRunner::RestoreRunner(BackupController& controller, Notifier& notifier, JobHistory* history, FileSystem& fs,
                             TrashOwner trashOwner, QObject* parent)
    : QObject(parent),
      controller_(controller),
      notifier_(notifier),
      history_(history),
      fs_(fs),
      trashOwner_(std::move(trashOwner)) {
    progressTimer_.setInterval(kProgressInterval);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        if (!counters_) return;
        const std::int64_t files = counters_->files.load();
        const std::int64_t bytes = counters_->bytes.load();
        if (files == files_ && bytes == bytes_) return;
        files_ = files;
        bytes_ = bytes;
        Q_EMIT progressed(files_, bytes_);
    });
    // The job's run has ended: a restore that waited for it starts now.
    connect(&controller_, &BackupController::runningIDChanged, this, &RestoreRunner::startIfFree);
}

RestoreRunner::~RestoreRunner() {
    // Stopped, not waited for: a restore writes each file through a temporary one, so a stop
    // in between leaves nothing half written at the file's place.
    worker_.cancel();
    if (held_) controller_.releaseCopy(*held_);
}

// When no thread can be created, finish() runs inside this call: finished() is then emitted before
// start() returns, and the result is still true.
bool RestoreRunner::start(const CopyPlace& place, Work work) {
    if (pending_) return false;
    pending_ = Pending{place, std::move(work)};
    started_ = false;
    files_ = 0;
    bytes_ = 0;
    startIfFree();
    Q_EMIT stateChanged();
    return true;
}

void RestoreRunner::startIfFree() {
    if (!pending_ || started_) return;
    if (pending_->place.job && controller_.runningID() == pending_->place.job) return;
    if (const auto writing = controller_.runningCopy();
        writing && writing->lexically_normal() == pending_->place.copyFolder.lexically_normal())
        return;
    started_ = true;
    // From here to its end no run writes the copy it reads.
    controller_.holdCopy(pending_->place.copyFolder);
    held_ = pending_->place.copyFolder;
    counters_ = std::make_shared<Counters>();
    Restorer restorer = restorerFor(pending_->place);
    auto work = [restorer, counters = counters_,
                 job = pending_->work](const OffThread<RestoreReport>::Stopped& stopped) mutable {
        const Restorer::Progress progress = [counters](std::int64_t files, std::int64_t bytes) {
            counters->files.store(files);
            counters->bytes.store(bytes);
        };
        return job(restorer, progress, stopped);
    };
    if (!worker_.start(std::move(work), [this](RestoreReport report) { finish(report); })) {
        RestoreReport none;
        none.failed.push_back({pending_->place.copyFolder.string(), L("Không tạo được luồng mới")});
        finish(none);
        return;
    }
    progressTimer_.start();
    Q_EMIT stateChanged();
}

Restorer RestoreRunner::restorerFor(const CopyPlace& place) const {
    return Restorer(fs_, place.copyFolder, place.sourceFolder.value_or(std::filesystem::path()), trashOwner_.dataHome,
                    trashOwner_.uid, place.job);
}

void RestoreRunner::cancel() {
    if (!pending_) return;
    if (started_) {
        worker_.requestStop();
        return;
    }
    // Nothing has run yet, so there is no worker to stop and the empty cancelled report ends the
    // restore here.
    RestoreReport dropped;
    dropped.cancelled = true;
    finish(dropped);
}

void RestoreRunner::finish(const RestoreReport& report) {
    progressTimer_.stop();
    // Released once everything below is told: a run waiting for it starts after the notice.
    const std::optional<std::filesystem::path> held = std::exchange(held_, std::nullopt);
    const CopyPlace place = pending_ ? pending_->place : CopyPlace{};
    pending_.reset();
    started_ = false;
    counters_.reset();
    files_ = report.restored;
    bytes_ = report.restoredBytes;

    const QString summary = qs(report.summary());
    const bool good = wentWell(report);
    // The files that failed are named in the notice too; the window and the history list them all.
    // Where the files went, said and offered to open: a restore into a chosen folder, or one beside
    // the source, leaves them where the user may not think to look.
    QString body = qL("%@: %@", place.name.toStdString(), restoreOutcomeText(report, kNoticeListed).toStdString());
    QString folder;
    if (report.restored > 0 && !report.written.empty()) {
        // The file system's bytes, decoded as Qt decodes file names, so that opening it finds it again.
        folder = QFile::decodeName(QByteArray::fromStdString(report.written.native()));
        body += QLatin1Char('\n') + qL("Khôi phục vào: %@", folder.toStdString());
    }
    notifier_.send(restoreNoticeTitle(report), body, !good, {place.job.value_or(Uuid()), !good, folder});
    if (place.job && history_)
        history_->record(*place.job, restoreRecord(controller_.now(), summary.toStdString(), good, report.failed));
    Q_EMIT stateChanged();
    Q_EMIT finished(report);
    if (held) controller_.releaseCopy(*held);
}

}  // namespace vek
