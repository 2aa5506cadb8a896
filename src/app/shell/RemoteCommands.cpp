// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/RemoteCommands.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "app/model/BackupController.h"
#include "app/model/JobHistory.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/shell/RemoteProblems.h"
#include "core/fs/PosixFileSystem.h"
#include "core/restore/CopyCatalog.h"
#include "core/restore/JobForPath.h"

namespace vek {

namespace {

// Answers the requests that another launch sends to the running instance: one JSON object comes
// in, and one or more compact JSON lines go out, closed by done(). answer() chooses the handler by
// the “do” word. Status and restore have the disks looked at away from this thread and reply from
// callbacks; run replies at once and, if asked to wait, again when the controller reports the end.
// Callbacks therefore hold copies of the answer object and the jobs, and each way out has to call
// done().
QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// Always UTC with whole seconds, such as 2024-05-01T03:00:00Z, so the reader needs no knowledge of
// this machine's time zone. A job that never ran gives null.
QJsonValue isoTime(const std::optional<TimePoint>& at) {
    if (!at) return QJsonValue::Null;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toUTC().toString(Qt::ISODate);
}

// These words are part of the JSON output and stay the same in all languages; changing one changes
// what scripts read.
QString reasonId(Overdue::Reason reason) {
    switch (reason) {
        case Overdue::Reason::driveNotSeen: return QStringLiteral("driveNotSeen");
        case Overdue::Reason::lastRunFailed: return QStringLiteral("lastRunFailed");
        case Overdue::Reason::unknown: break;
    }
    return QStringLiteral("unknown");
}

// What a path the user pointed at is, found off the interface thread.
struct Found {
    // Its `job` is an index into the list given to look(), so it has meaning only with that same
    // list.
    std::optional<PathInJob> at;
    std::optional<PathInCopy> copy;  // in no job: a copy folder no job here names
    bool folder = false;
    bool copyThere = false;  // the job's copy folder, with its marker
};

// Works on the list it is given and never on the controller, because it runs on another thread.
Found look(const std::vector<BackupJob>& jobs, const std::filesystem::path& path) {
    FileSystem& fs = systemFileSystem();
    Found found{findJobForPath(fs, jobs, path), std::nullopt, false, false};
    struct stat st;
    if (!found.at) {
        found.copy = findCopyFolderForPath(fs, path);
        // `st` is filled only when the call returns 0, so the result is tested before the mode is
        // read. A path that cannot be read counts as a file.
        found.folder = fs.statPath(path, st) == 0 && S_ISDIR(st.st_mode);
        return found;
    }
    // Found out before the path itself is examined, since both returns below need it.
    found.copyThere = CopyCatalog::isCopyFolder(fs, jobs[found.at->job].target());
    if (fs.statPath(path, st) == 0) {
        found.folder = S_ISDIR(st.st_mode);
        return found;
    }
    // Gone from the source: the copy, or only its older versions, tell what it was.
    const std::string& relative = found.at->relative;
    // “a/b.txt” splits into parent “a” and name “b.txt”; “b.txt” has an empty parent, which stands
    // for the top of the copy.
    const auto slash = relative.rfind('/');
    const std::string parent = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    // If the folder cannot be listed or has no entry of that name, `folder` stays false and the
    // path is treated as a file.
    if (auto entries = CopyCatalog(fs, jobs[found.at->job].target()).list(parent))
        for (const CopyEntry& entry : *entries)
            if (entry.name == name) found.folder = entry.folder;
    return found;
}

}  // namespace

// `history` may be null; status then reports no job as overdue.
RemoteCommands::RemoteCommands(BackupController& controller, JobHistory* history, OpenRestore openRestore,
                               OpenCopy openCopy, Tell tell, QObject* parent)
    : QObject(parent),
      controller_(controller),
      history_(history),
      openRestore_(std::move(openRestore)),
      openCopy_(std::move(openCopy)),
      tell_(std::move(tell)) {}

// Undoes the encoding of requestLine(), so the key names and the base64 have to stay the same on
// both sides. Bytes that are not JSON give an empty object and end as an unknown request.
void RemoteCommands::answer(const QByteArray& request, const SingleInstance::Answer& answer) {
    const QJsonObject asked = QJsonDocument::fromJson(request).object();
    const QString what = asked.value(QStringLiteral("do")).toString();
    if (what == QStringLiteral("status")) return status(answer);
    if (what == QStringLiteral("run"))
        return run(QByteArray::fromBase64(asked.value(QStringLiteral("job")).toString().toLatin1()),
                   asked.value(QStringLiteral("wait")).toBool(), answer);
    if (what == QStringLiteral("restore"))
        return restore(QByteArray::fromBase64(asked.value(QStringLiteral("path")).toString().toLatin1()),
                       asked.value(QStringLiteral("deleted")).toBool(), answer);
    answer.line(compact(remoteProblem(RemoteProblem::unknownRequest, what.toStdString())));
    answer.done();
}

void RemoteCommands::status(const SingleInstance::Answer& answer) {
    // Each drive is looked at afresh, away from this thread; one that does not answer in time is absent.
    struct Pending {
        // A copy, as the controller's list may change while the drives are looked at; the indexes
        // in the callbacks refer to this one.
        std::vector<BackupJob> jobs;
        std::vector<bool> present;
        // Looks still to come. With three jobs it goes 3, 2, 1, 0, and the callback that brings it
        // to 0 sends the reply.
        std::size_t left = 0;
    };
    auto pending = std::make_shared<Pending>();
    pending->jobs = controller_.jobs();
    pending->present.assign(pending->jobs.size(), false);
    // Set to the full number before the first look starts, so no early callback can bring it to 0
    // too soon.
    pending->left = pending->jobs.size();
    // Holds `pending` and the answer by value, because this function has returned by the time the
    // last drive answers.
    auto reply = [this, pending, answer] {
        QJsonArray jobs;
        const TimePoint now = controller_.now();
        for (std::size_t i = 0; i < pending->jobs.size(); ++i) {
            const BackupJob& job = pending->jobs[i];
            const std::optional<Overdue> overdue =
                history_ ? history_->overdue(job, now, pending->present[i]) : std::nullopt;
            // The keys are read by the client's table and by scripts. Values not known yet are
            // sent as null rather than left out, so each job has the same keys.
            jobs.append(QJsonObject{
                {QStringLiteral("id"), QString::fromStdString(job.id.toString())},
                {QStringLiteral("name"), pathForDisplay(job.name())},
                {QStringLiteral("source"), pathForDisplay(job.source.native())},
                {QStringLiteral("destination"), pathForDisplay(job.destination.native())},
                {QStringLiteral("schedule"), QString::fromUtf8(scheduleId(job.schedule))},
                {QStringLiteral("running"), controller_.runningID() == job.id},
                {QStringLiteral("lastBackup"), isoTime(job.lastRun)},
                {QStringLiteral("lastSuccess"), job.lastSuccess ? QJsonValue(*job.lastSuccess) : QJsonValue()},
                {QStringLiteral("lastResult"),
                 job.lastResult ? QJsonValue(qs(*job.lastResult)) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("overdue"), overdue.has_value()},
                {QStringLiteral("overdueDays"),
                 overdue ? QJsonValue(static_cast<qint64>(overdue->days)) : QJsonValue(QJsonValue::Null)},
                {QStringLiteral("overdueReason"), overdue ? QJsonValue(reasonId(overdue->reason)) : QJsonValue()},
                {QStringLiteral("drivePresent"), static_cast<bool>(pending->present[i])},
            });
        }
        answer.line(compact({{QStringLiteral("jobs"), jobs}}));
        answer.done();
    };
    // Without jobs no callback would ever come, so the empty list is sent from here.
    if (pending->jobs.empty()) return reply();
    for (std::size_t i = 0; i < pending->jobs.size(); ++i)
        controller_.folderLooks().checkDestination(pending->jobs[i], this, [pending, i, reply](bool present) {
            pending->present[i] = present;
            // A plain counter without a lock: the callbacks have to run on one thread.
            if (--pending->left == 0) reply();
        });
}

void RemoteCommands::run(const QByteArray& asked, bool wait, const SingleInstance::Answer& answer) {
    const std::string text = asked.toStdString();
    // Text that parses as an id is compared with ids only; any other text must equal a job's name
    // byte for byte.
    const std::optional<Uuid> byId = Uuid::parse(text);
    std::vector<const BackupJob*> matches;
    for (const BackupJob& job : controller_.jobs())
        if ((byId && job.id == *byId) || (!byId && job.name() == text)) matches.push_back(&job);
    // Takes the answer by reference, which holds only because it is called before this function
    // returns.
    auto fail = [&answer](RemoteProblem why, const std::string& subject) {
        answer.line(compact(remoteProblem(why, subject)));
        answer.done();
    };
    if (matches.empty()) return fail(RemoteProblem::noSuchJob, text);
    // Two jobs may share a name. Rather than pick one, the request is refused; the id still tells
    // them apart.
    if (matches.size() > 1) return fail(RemoteProblem::severalJobs, text);
    // Copied, so that its name and id stay usable whatever run() does to the controller's jobs.
    const BackupJob job = *matches.front();
    // Only another job's run is in the way. If this very job is running already, the request joins
    // that run: it is reported as started and can be waited for.
    if (controller_.runningID() && controller_.runningID() != job.id) {
        const BackupJob* running = controller_.job(*controller_.runningID());
        return fail(RemoteProblem::busy, running ? running->name() : std::string());
    }
    if (!controller_.runningID()) controller_.run(job.id);
    // Whether the run began is read from the controller's state: if this job is not the running
    // one now, it was not started.
    if (controller_.runningID() != job.id) return fail(RemoteProblem::notStarted, job.name());
    answer.line(compact({{QStringLiteral("started"), QString::fromStdString(job.id.toString())}}));
    if (!wait) return answer.done();
    // The lambda must disconnect itself, but the handle exists only once connect() has returned.
    // Keeping it on the heap gives the lambda an address to hold beforehand; the lambda frees it
    // at the matching finish.
    auto* connection = new QMetaObject::Connection;
    *connection =
        connect(&controller_, &BackupController::runFinished, this,
                [this, id = job.id, answer, connection](const Uuid& finished) {
                    // The signal comes for all jobs; the end of another one's run leaves the
                    // connection waiting.
                    if (finished != id) return;
                    disconnect(*connection);
                    delete connection;
                    // Looked up again for the fresh outcome. A job deleted meanwhile gives null,
                    // reported as no success and a null result.
                    const BackupJob* done = controller_.job(id);
                    answer.line(compact({
                        {QStringLiteral("finished"), QString::fromStdString(id.toString())},
                        {QStringLiteral("success"), done && done->lastSuccess.value_or(false)},
                        {QStringLiteral("result"),
                         done && done->lastResult ? QJsonValue(qs(*done->lastResult)) : QJsonValue(QJsonValue::Null)},
                    }));
                    answer.done();
                });
}

void RemoteCommands::restore(const QByteArray& bytes, bool deletedOnly, const SingleInstance::Answer& answer) {
    const std::filesystem::path path(bytes.toStdString());
    // A relative path would be resolved against this process's working folder, not that of the
    // caller, so it is refused.
    if (!path.is_absolute()) {
        answer.line(compact(remoteProblem(RemoteProblem::notAbsolute, path.native())));
        return answer.done();
    }
    // Both lambdas below get a copy of this one list, which keeps the index found by look() valid
    // in the callback.
    std::vector<BackupJob> jobs = controller_.jobs();
    controller_.folderLooks().looks().ask<Found>(
        "job for path\n" + path.native(), [jobs, path] { return look(jobs, path); }, this,
        [this, jobs, path, deletedOnly, answer](const std::optional<Found>& found) {
            // In no job, but inside a copy folder: it can be opened by its folder alone, without a
            // job id.
            if (found && !found->at && found->copy) {
                openCopy_(found->copy->copyFolder, found->copy->relative, found->folder);
                answer.line(compact({
                    {QStringLiteral("opened"), pathForDisplay(found->copy->copyFolder.native())},
                    {QStringLiteral("relative"), pathForDisplay(found->copy->relative)},
                    {QStringLiteral("inCopy"), true},
                    {QStringLiteral("folder"), found->folder},
                }));
                return answer.done();
            }
            // No result at all means the look did not come back, reported as driveSilent; a result
            // without a job means the path was examined and belongs to none.
            if (!found || !found->at) {
                const QJsonObject why =
                    remoteProblem(found ? RemoteProblem::notInJob : RemoteProblem::driveSilent, path.native());
                // Told here as well as sent back, since the launch that asked may have no terminal
                // to print on.
                tell_(remoteProblemText(why));
                answer.line(compact(why));
                return answer.done();
            }
            const BackupJob& job = jobs[found->at->job];
            // The path belongs to a job, but its copy folder is not there, for instance before a
            // first backup; there is nothing to restore from.
            if (!found->copyThere) {
                const QJsonObject why = remoteProblem(RemoteProblem::noCopy, job.name());
                tell_(remoteProblemText(why));
                answer.line(compact(why));
                return answer.done();
            }
            openRestore_(job.id, found->at->relative, found->folder, deletedOnly);
            answer.line(compact({
                {QStringLiteral("opened"), QString::fromStdString(job.id.toString())},
                {QStringLiteral("name"), pathForDisplay(job.name())},
                {QStringLiteral("relative"), pathForDisplay(found->at->relative)},
                {QStringLiteral("inCopy"), found->at->inCopy},
                {QStringLiteral("folder"), found->folder},
            }));
            answer.done();
        });
}

}  // namespace vek
