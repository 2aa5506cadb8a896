// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace vek {

// What the command line asks of the running instance (see RemoteCommands, which answers).
struct RemoteRequest {
    enum class Kind { status, run, restore };
    Kind kind = Kind::status;
    bool json = false;     // --status --json
    bool wait = false;     // --run JOB --wait
    bool deleted = false;  // --restore PATH --deleted
    QByteArray job;        // --run: a job's name (its bytes, as given) or id
    QByteArray path;       // --restore: the path's bytes as given, made absolute
};

// Exit statuses of the commands, as the manual page lists them.
namespace exitStatus {
inline constexpr int ok = 0;
inline constexpr int failed = 1;  // the run failed; the path is in no job; no such job
inline constexpr int usage = 2;
inline constexpr int notRunning = 3;  // no instance runs (--status, --run)
inline constexpr int noAnswer = 4;    // the instance did not answer, or does not know the request
}  // namespace exitStatus

// Asks the running instance over the single-instance socket and prints its answer: the table or
// the JSON of --status on standard output, problems on standard error, in the window's language.
// The exit status; none for --restore when no instance runs (the caller starts the app, which
// then opens the window itself). Needs no display; needs an application object.
std::optional<int> askRunningInstance(const RemoteRequest& request, const QString& socketName);

// The request line of `request`, for the socket.
QByteArray requestLine(const RemoteRequest& request);

}  // namespace vek
