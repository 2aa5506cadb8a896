// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/LeftOutInCopyOffer.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/model/BackupController.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "core/mirror/LeftOutInCopy.h"

namespace vek {

// Finds what newly added rules leave out of a job's existing copy, asks about it and, on a yes,
// has it moved to the Trash. The constructor starts `looking_` at once; its result goes to ask(),
// or straight to done() when empty. The clicked button then either starts `moving_` or ends in
// done(), which emits finished() and lets the object delete itself. The work handed to both runs
// on copies of the job data and a raw `files` pointer, so that file system has to outlive them.
LeftOutInCopyOffer::LeftOutInCopyOffer(BackupController& controller, BackupJob job, LeaveOut added, FileSystem* files,
                                       TrashOwner trashOwner, QObject* owner)
    : QObject(owner), controller_(controller), job_(std::move(job)), files_(files), trashOwner_(std::move(trashOwner)) {
    const bool started = looking_.start(
        [files, job = job_, rules = std::move(added),
         trashOwner = trashOwner_](const OffThread<std::vector<Mirror::Extra>>::Stopped& stop) {
            return leftOutInCopy(*files, job, rules, trashOwner, stop);
        },
        [this](std::vector<Mirror::Extra> items) {
            if (items.empty())
                done();
            else
                ask(std::move(items));
        });
    // Queued, not called directly: the constructor is still running, so nobody could have
    // connected to finished() yet.
    if (!started) QMetaObject::invokeMethod(this, &LeftOutInCopyOffer::done, Qt::QueuedConnection);
}

void LeftOutInCopyOffer::ask(std::vector<Mirror::Extra> items) {
    constexpr std::size_t kNamed = 3;
    QStringList named;
    // Names at most three items; five items show three names and "…", while the count in the
    // question still says 5.
    for (std::size_t i = 0; i < items.size() && i < kNamed; ++i) named << pathForDisplay(items[i].relative.native());
    if (items.size() > kNamed) named << QStringLiteral("…");
    auto* box = new QMessageBox(
        QMessageBox::Question, qL("Bỏ qua khi sao lưu %@", job_.name()),
        qs(LN("Bản sao đã có %d mục mà các mẫu mới bỏ qua (%@). Chuyển chúng vào Thùng rác? Nếu không, chúng ở lại "
              "trong bản sao.",
              static_cast<std::int64_t>(items.size()), named.join(QStringLiteral(", ")).toStdString())),
        QMessageBox::NoButton, qobject_cast<QWidget*>(parent()));
    box->setObjectName(QStringLiteral("leftOutInCopy"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* trash = box->addButton(qL("Chuyển vào Thùng rác"), QMessageBox::AcceptRole);
    trash->setObjectName(QStringLiteral("moveToTrash"));
    QPushButton* keep = box->addButton(qL("Giữ lại trong bản sao"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepInCopy"));
    // Enter keeps the files, so moving them takes a deliberate click.
    box->setDefaultButton(keep);
    connect(box, &QMessageBox::buttonClicked, this, [this, trash, items = std::move(items)](QAbstractButton* clicked) {
        // A run under way writes into the copy: nothing is taken out of it meanwhile.
        if (clicked != trash || controller_.runningID() == job_.id) {
            done();
            return;
        }
        const bool started = moving_.start(
            [files = files_, copy = job_.target(), items, trashOwner = trashOwner_] {
                return trashLeftOut(*files, copy, items, trashOwner);
            },
            [this](std::size_t kept) {
                // What could not be moved is told through the controller, since the question has
                // closed by now.
                if (kept > 0)
                    controller_.setMessage(qs(LN("Không chuyển được %d mục vào Thùng rác: chúng vẫn ở trong bản sao.",
                                                 static_cast<std::int64_t>(kept))));
                done();
            });
        if (!started) done();
    });
    // Returns at once instead of waiting for the answer, which is why the box lives on the heap
    // and the result comes through the connection above.
    box->open();
}

void LeftOutInCopyOffer::done() {
    Q_EMIT finished();
    // Deferred because done() runs inside callbacks of this object's own members.
    deleteLater();
}

LeftOutInCopyOffer* offerToTrash(BackupController& controller, const BackupJob& job, LeaveOut added, FileSystem* files,
                                 TrashOwner trashOwner, QObject* owner) {
    return new LeftOutInCopyOffer(controller, job, std::move(added), files, std::move(trashOwner), owner);
}

}  // namespace vek
