// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/RemoteProblems.h"

#include <QByteArray>
#include <QJsonValue>

#include "app/model/QtText.h"
#include "app/platform/FileNames.h"

namespace vek {

// Carries a refusal between two processes as a JSON object and turns it back into a sentence on
// the receiving side. The kind travels as its enumerator's number, so both sides must agree on the
// enum's order: noSuchJob is 4. The subject travels as base64, because a path's bytes need not be
// valid text in JSON.
QJsonObject remoteProblem(RemoteProblem problem, const std::string& subject) {
    return {{QStringLiteral("error"), static_cast<int>(problem)},
            {QStringLiteral("subject"), QString::fromLatin1(QByteArray::fromStdString(subject).toBase64())}};
}

QString remoteProblemText(const QJsonObject& line) {
    // Tests for the key, not its value: unknownRequest is 0 and still a problem.
    if (!line.contains(QStringLiteral("error"))) return {};
    const QByteArray subject = QByteArray::fromBase64(line.value(QStringLiteral("subject")).toString().toLatin1());
    const std::string shown = pathForDisplay(subject.toStdString()).toStdString();
    // A value that is not a number reads as 0 and so words as unknownRequest.
    switch (static_cast<RemoteProblem>(line.value(QStringLiteral("error")).toInt())) {
        case RemoteProblem::unknownRequest: return qL("Yêu cầu không rõ: “%@”.", shown);
        case RemoteProblem::notAbsolute: return qL("Cần đường dẫn đầy đủ: “%@”.", shown);
        case RemoteProblem::driveSilent: return qL("Ổ chứa %@ không trả lời. Hãy thử lại khi ổ sẵn sàng.", shown);
        case RemoteProblem::notInJob:
            return qL("%@ không nằm trong thư mục gốc hay bản sao của việc sao lưu nào.", shown);
        case RemoteProblem::noSuchJob: return qL("Không có việc sao lưu nào tên hoặc mã “%@”.", shown);
        case RemoteProblem::severalJobs:
            return qL("Có nhiều việc sao lưu tên “%@”: hãy cho mã của việc (xem vekbackup --status --json).", shown);
        case RemoteProblem::busy: return qL("Đang sao lưu %@; hãy thử lại khi lần đó xong.", shown);
        case RemoteProblem::notStarted: return qL("Không bắt đầu sao lưu %@ được.", shown);
        case RemoteProblem::noCopy:
            return qL("Không thấy bản sao của %@: ổ chứa nó chưa cắm, hoặc việc chưa sao lưu lần nào.", shown);
    }
    // Reached by a number no enumerator has, such as 9.
    return qL("Yêu cầu không rõ: “%@”.", shown);
}

}  // namespace vek
