// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>

#include <string>

namespace vek {

// Why the running instance could not do what a later launch asked. Sent as a kind and its subject
// (a path or a job's name, as bytes), so that the asking launch words it in its own language.
enum class RemoteProblem {
    unknownRequest,
    notAbsolute,
    driveSilent,
    notInJob,
    noSuchJob,
    severalJobs,
    busy,
    notStarted,
    noCopy,
};

// The answer line of a problem.
QJsonObject remoteProblem(RemoteProblem problem, const std::string& subject);
// The text of an answer line's problem, in the language in effect; empty when the line has none.
QString remoteProblemText(const QJsonObject& line);

}  // namespace vek
