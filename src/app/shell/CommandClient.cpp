// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/CommandClient.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/model/QtText.h"
#include "app/platform/SingleInstance.h"
#include "app/shell/RemoteProblems.h"
#include "core/lang/Lang.h"

namespace vek {

namespace {

// Sends one request to the running instance as a compact JSON object and turns its reply lines
// into printed text and an exit status. A lambda takes the lines as they arrive and recognises
// each by the key it carries. It shares `status`, `known` and `finished` with the code after
// ask(), which settles what silence, an empty answer or an early end means. The table helpers only
// read the job objects of a status reply, so they need no socket.
void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toUtf8().constData(), stream);
    std::fflush(stream);
}

// A missing key or a value that is not a boolean counts as false, so with `yes` true it reads as
// “không”.
QString cell(const QJsonObject& job, const char* key, bool yes) {
    return job.value(QLatin1String(key)).toBool() == yes ? qL("có") : qL("không");
}

// The instance sends UTC, and null for a job that never ran. For example, 2024-01-01T20:00:00Z is
// shown as 2024-01-02 03:00 on a machine at UTC+7.
QString lastBackup(const QJsonObject& job) {
    const QJsonValue at = job.value(QStringLiteral("lastBackup"));
    if (!at.isString()) return qL("chưa có");
    return QDateTime::fromString(at.toString(), Qt::ISODate).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Running is tested first, so a job in progress never shows the success or failure of its previous
// run. A null `lastSuccess` means there is no outcome yet and gives the dash.
QString result(const QJsonObject& job) {
    if (job.value(QStringLiteral("running")).toBool()) return qL("đang chạy");
    const QJsonValue success = job.value(QStringLiteral("lastSuccess"));
    if (!success.isBool()) return QStringLiteral("–");
    return success.toBool() ? qL("tốt") : qL("có lỗi");
}

// The day count is read only when `overdue` is true, as the instance sends null for it otherwise.
QString overdue(const QJsonObject& job) {
    if (!job.value(QStringLiteral("overdue")).toBool()) return qL("không");
    return qs(LN("%d ngày", job.value(QStringLiteral("overdueDays")).toInteger()));
}

// Columns padded to their widest cell; the last one (the result's own words) runs free.
QString table(const QJsonArray& jobs) {
    std::vector<QStringList> rows;
    // The headings are a row like the others, so they count towards the widths, and rows.front()
    // exists even with no jobs.
    rows.push_back({qL("Việc"), qL("Lần sao lưu cuối"), qL("Kết quả"), qL("Quá hạn"), qL("Ổ có mặt"), qL("Chi tiết")});
    for (const QJsonValue& value : jobs) {
        const QJsonObject job = value.toObject();
        rows.push_back({job.value(QStringLiteral("name")).toString(), lastBackup(job), result(job), overdue(job),
                        cell(job, "drivePresent", true), job.value(QStringLiteral("lastResult")).toString()});
    }
    // Sized from the headings: a row with more cells than they have would index past the end, so a
    // new column needs its heading too.
    std::vector<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    QString out;
    for (const QStringList& row : rows) {
        QString line;
        // A column whose widest cell has 4 characters is padded to 6, which leaves two spaces
        // between columns. Trimming then drops the padding left at the end when the last cell is
        // empty.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out += line.trimmed() + QLatin1Char('\n');
    }
    return out;
}

}  // namespace

// Job and path travel as base64 because their bytes need not be valid UTF-8, which JSON text
// requires: “abc” goes as “YWJj”. `json` is not sent, since it only changes how the reply is
// printed here.
QByteArray requestLine(const RemoteRequest& request) {
    QJsonObject line;
    switch (request.kind) {
        case RemoteRequest::Kind::status: line = {{QStringLiteral("do"), QStringLiteral("status")}}; break;
        case RemoteRequest::Kind::run:
            line = {{QStringLiteral("do"), QStringLiteral("run")},
                    {QStringLiteral("job"), QString::fromLatin1(request.job.toBase64())},
                    {QStringLiteral("wait"), request.wait}};
            break;
        case RemoteRequest::Kind::restore:
            line = {{QStringLiteral("do"), QStringLiteral("restore")},
                    {QStringLiteral("path"), QString::fromLatin1(request.path.toBase64())},
                    {QStringLiteral("deleted"), request.deleted}};
            break;
    }
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

std::optional<int> askRunningInstance(const RemoteRequest& request, const QString& socketName) {
    bool finished = false;
    // Stays in force unless a line with a known key arrives, so an answer nobody here understands
    // ends with 4.
    int status = exitStatus::noAnswer;
    bool known = false;
    const SingleInstance::Asked asked =
        SingleInstance(socketName).ask(requestLine(request), [&](const QByteArray& got) {
            const QJsonObject line = QJsonDocument::fromJson(got).object();
            known = true;
            if (line.contains(QStringLiteral("error"))) {
                print(stderr, remoteProblemText(line) + QLatin1Char('\n'));
                status = exitStatus::failed;
            } else if (line.contains(QStringLiteral("jobs"))) {
                print(stdout, request.json ? QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Indented))
                                           : table(line.value(QStringLiteral("jobs")).toArray()));
                status = exitStatus::ok;
            } else if (line.contains(QStringLiteral("started"))) {
                // Provisional when waiting: the later “finished” line replaces it with the run's
                // own outcome.
                status = exitStatus::ok;
            } else if (line.contains(QStringLiteral("finished"))) {
                finished = true;
                const bool success = line.value(QStringLiteral("success")).toBool();
                print(success ? stdout : stderr, line.value(QStringLiteral("result")).toString() + QLatin1Char('\n'));
                status = success ? exitStatus::ok : exitStatus::failed;
            } else if (line.contains(QStringLiteral("opened"))) {
                status = exitStatus::ok;
            }
        });
    switch (asked) {
        case SingleInstance::Asked::nobody:
            if (request.kind == RemoteRequest::Kind::restore) return std::nullopt;
            print(stderr, qL("VekBackup không chạy. Hãy mở VekBackup rồi thử lại.") + QLatin1Char('\n'));
            return exitStatus::notRunning;
        case SingleInstance::Asked::silent:
            print(stderr, qL("VekBackup đang chạy nhưng không trả lời.") + QLatin1Char('\n'));
            return exitStatus::noAnswer;
        case SingleInstance::Asked::answered: break;
    }
    // The instance took the request but sent no line at all; `status` is still noAnswer and is
    // returned below.
    if (!known)
        print(stderr, qL("VekBackup đang chạy là bản cũ, không hiểu lệnh này. Hãy thoát rồi mở lại VekBackup.") +
                          QLatin1Char('\n'));
    if (request.kind == RemoteRequest::Kind::run && request.wait && status == exitStatus::ok && !finished) {
        // Started, but the instance went away before the run ended (it was quit): no result to report.
        print(stderr, qL("VekBackup đã thoát trước khi lần sao lưu xong.") + QLatin1Char('\n'));
        return exitStatus::failed;
    }
    return status;
}

}  // namespace vek
