// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/RunDetailsDialog.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/DateText.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/views/OneWindowEach.h"
#include "app/views/Style.h"
#include "core/base/FormatBytes.h"
#include "core/fs/ErrorText.h"
#include "core/fs/PosixFileSystem.h"
#include "core/fs/RealFolder.h"
#include "core/lang/Lang.h"

namespace vek {

namespace {

// Shows one job's recorded runs in a dialog and, for the selected run, the entries that failed,
// were passed over or were left out. Data flows one way: reload() takes the job's records into
// runs_ and fills the upper list, showRun() turns the selected record into labels and entry rows,
// and applyFilter() hides the rows that do not match. Row i of the run list stands for runs_[i],
// so the two must be rebuilt together. Each entry row also carries its path bytes and a search key
// as item data. Selecting an entry starts a folder check in the background, and its answer decides
// whether openFolder() can be reached.
constexpr int kPathRole = Qt::UserRole;
constexpr int kSearchRole = Qt::UserRole + 1;  // both columns as the filter compares them

QString pathText(const std::string& bytes) { return pathForDisplay(bytes); }

QString kindText(PassedOver::Kind kind) {
    switch (kind) {
        case PassedOver::Kind::symbolicLink: return qL("Liên kết tượng trưng: không chép, không đi theo");
        case PassedOver::Kind::fifo: return qL("Ống dẫn có tên (FIFO): không chép");
        case PassedOver::Kind::socket: return qL("Socket: không chép");
        case PassedOver::Kind::device: return qL("File thiết bị: không chép");
        case PassedOver::Kind::reservedName: return qL("Trùng tên thư mục phiên bản cũ của VekBackup: không chép");
        case PassedOver::Kind::ownName: return qL("Trùng tên VekBackup dùng cho file của chính nó: không chép");
        case PassedOver::Kind::folderSettings: return qL("File thiết lập thư mục của máy khác (.DS_Store): không chép");
        // With no default label, a compiler that checks enum switches can point out a kind added
        // later. Until it gets a text of its own, such a kind falls through to the general one
        // below, as `other` does.
        case PassedOver::Kind::other: break;
    }
    return qL("File đặc biệt: không chép");
}

// The text as the filter compares it: without case and without diacritics, đ as d, so that
// "lien ket" finds "liên kết" however the name was typed or composed.
QString searchKey(const QString& text) {
    QString out;
    // KD splits a letter from its marks, and the marks are then skipped: "ờ" becomes "o" plus a
    // horn and a grave, and only "o" is kept. Đ has no such decomposition, so it needs the
    // explicit mapping below. "Đường" ends up as "duong".
    for (QChar c : text.normalized(QString::NormalizationForm_KD)) {
        if (c.category() == QChar::Mark_NonSpacing) continue;
        if (c == QChar(0x0111) || c == QChar(0x0110)) c = QLatin1Char('d');
        out += c;
    }
    return out.toCaseFolded();
}

// What the run did with the older versions of the copies and what the drive held after it, a line
// for each that happened.
QStringList versionsLines(const VersionsReport& v) {
    // Stays empty when there is nothing to tell, and showRun() then leaves the label hidden.
    QStringList lines;
    if (const QString held = heldVersionsText(v); !held.isEmpty()) lines << held;
    if (v.kept > 0) lines << qs(LN("Đã giữ %d phiên bản cũ (%@)", v.kept, formatBytes(v.keptBytes)));
    if (v.removedRuns > 0)
        lines << qs(LN("Đã xoá %d lần chạy cũ nhất của phiên bản cũ để có chỗ (%@)", v.removedRuns,
                       formatBytes(v.removedBytes)));
    if (v.movedExtras > 0)
        lines << qs(LN("%d file thừa được chuyển vào thư mục phiên bản cũ vì ổ này không có Thùng rác", v.movedExtras));
    return lines;
}

// The new row is appended to `list`, which owns it. The returned pointer is only for further
// decoration, such as a tooltip.
QTreeWidgetItem* entryItem(QTreeWidget* list, const std::string& path, const QString& reason) {
    auto* item = new QTreeWidgetItem(list, {pathText(path), reason});
    // The path is kept as bytes beside its display text, so that checkFolder() rebuilds the real
    // path and never has to parse what the row shows.
    item->setData(0, kPathRole, QByteArray::fromStdString(path));
    // The newline keeps a search from matching across the two columns: without it, "a.txt"
    // followed by "Socket" would be found by "txtso". Computing the key once here spares
    // applyFilter() from normalising every row at each keystroke.
    item->setData(0, kSearchRole, searchKey(item->text(0) + QLatin1Char('\n') + reason));
    return item;
}

QString timeText(TimePoint t) { return dateTimeText(t); }

// A run's result in the language in effect when its counts are kept; an error or a restore as told.
QString resultText(const RunRecord& run) {
    return qs(run.report && !run.isRestore() ? resultLine(*run.report) : run.result);
}

QTreeWidget* list(QWidget* parent, const char* name, const QStringList& headers) {
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setRootIsDecorated(false);
    // Lets the view measure one row and use that height for the rest, which matters for long entry
    // lists. It holds only while every row is equally tall.
    tree->setUniformRowHeights(true);
    tree->setHeaderLabels(headers);
    // showRun() and checkFolder() each work from the one current item, so a multiple selection
    // would have no meaning to them.
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->header()->setStretchLastSection(true);
    return tree;
}

}  // namespace

// Copies the job but holds the history by reference, so the history must outlive the dialog. All
// widgets are created before the final reload(), which writes to nearly all of them.
RunDetailsDialog::RunDetailsDialog(JobHistory& history, const BackupJob& job, OpenUrl openUrl, QWidget* parent)
    : QDialog(parent), history_(history), job_(job), openUrl_(std::move(openUrl)) {
    // open() builds the same string to look for an existing dialog, so the two must change
    // together.
    setObjectName(QStringLiteral("runDetails:") + qs(job.id.toString()));
    setWindowTitle(qL("Chi tiết sao lưu %@", job.name()));
    // Calling an empty std::function throws, so a default is put in place here and openFolder()
    // can call openUrl_ without a test.
    if (!openUrl_) openUrl_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };

    auto* column = new QVBoxLayout(this);
    runsTitle_ = new QLabel(qL("Các lần sao lưu gần đây"), this);
    runsTitle_->setFont(style::emphasised());
    runList_ = list(this, "runList", {qL("Lúc"), qL("Cách chạy"), qL("Kết quả")});
    runList_->setMaximumHeight(180);
    runList_->setAccessibleName(qL("Các lần sao lưu gần đây"));
    column->addWidget(runsTitle_);
    column->addWidget(runList_);
    notSaved_ = new QLabel(this);
    notSaved_->setObjectName(QStringLiteral("notSaved"));
    // A label guesses its format by default, so a path or error text that looks like markup would
    // be rendered as rich text. Plain text shows it literally.
    notSaved_->setTextFormat(Qt::PlainText);
    notSaved_->setWordWrap(true);
    notSaved_->hide();
    column->addWidget(notSaved_);
    versions_ = new QLabel(this);
    versions_->setObjectName(QStringLiteral("versionsLines"));
    versions_->setTextFormat(Qt::PlainText);
    versions_->setWordWrap(true);
    versions_->hide();
    column->addWidget(versions_);
    leftOut_ = new QLabel(this);
    leftOut_->setObjectName(QStringLiteral("leftOutLine"));
    leftOut_->setTextFormat(Qt::PlainText);
    leftOut_->setWordWrap(true);
    leftOut_->hide();
    column->addWidget(leftOut_);
    driveLines_ = new QLabel(this);
    driveLines_->setObjectName(QStringLiteral("driveLines"));
    driveLines_->setTextFormat(Qt::PlainText);
    driveLines_->setWordWrap(true);
    driveLines_->hide();
    column->addWidget(driveLines_);

    entriesTitle_ = new QLabel(this);
    entriesTitle_->setObjectName(QStringLiteral("entriesTitle"));
    entriesTitle_->setTextFormat(Qt::PlainText);
    entriesTitle_->setWordWrap(true);
    filter_ = new QLineEdit(this);
    filter_->setObjectName(QStringLiteral("filter"));
    filter_->setPlaceholderText(qL("Lọc theo tên hoặc lỗi…"));
    filter_->setClearButtonEnabled(true);
    filter_->setAccessibleName(qL("Lọc theo tên hoặc lỗi…"));
    entryList_ = list(this, "entryList", {qL("Mục"), qL("Lỗi hoặc lý do")});
    entryList_->setAccessibleName(qL("Các mục của lần chạy đã chọn"));
    noMatches_ = new QLabel(qL("Không có mục nào khớp"), this);
    noMatches_->setObjectName(QStringLiteral("noMatches"));
    noMatches_->hide();
    column->addWidget(entriesTitle_);
    column->addWidget(filter_);
    column->addWidget(noMatches_);
    column->addWidget(entryList_, 1);

    auto* buttons = new QHBoxLayout;
    copy_ = new QPushButton(qL("Sao chép"), this);
    copy_->setObjectName(QStringLiteral("copyList"));
    copy_->setToolTip(qL("Chép danh sách đang hiện vào bộ nhớ tạm"));
    openFolder_ = new QPushButton(qL("Mở thư mục"), this);
    openFolder_->setObjectName(QStringLiteral("openFolder"));
    openFolder_->setToolTip(qL("Mở thư mục chứa mục này trong thư mục gốc"));
    openFolder_->setEnabled(false);
    restore_ = new QPushButton(qL("Khôi phục…"), this);
    restore_->setObjectName(QStringLiteral("restoreButton"));
    restore_->setToolTip(qL("Lấy lại file từ bản sao hoặc phiên bản cũ"));
    restore_->hide();
    close_ = new QPushButton(qL("Đóng"), this);
    close_->setObjectName(QStringLiteral("close"));
    buttons->addWidget(copy_);
    buttons->addWidget(openFolder_);
    buttons->addStretch(1);
    buttons->addWidget(restore_);
    buttons->addWidget(close_);
    column->addLayout(buttons);

    connect(runList_, &QTreeWidget::itemSelectionChanged, this, &RunDetailsDialog::showRun);
    connect(filter_, &QLineEdit::textChanged, this, &RunDetailsDialog::applyFilter);
    connect(entryList_, &QTreeWidget::itemSelectionChanged, this, &RunDetailsDialog::checkFolder);
    connect(copy_, &QPushButton::clicked, this, &RunDetailsDialog::copyShown);
    connect(openFolder_, &QPushButton::clicked, this, &RunDetailsDialog::openFolder);
    connect(close_, &QPushButton::clicked, this, &QDialog::close);
    // onRestore_ is read at the click, not at connection time, so a callback set or replaced later
    // through setRestore() is the one that runs.
    connect(restore_, &QPushButton::clicked, this, [this] {
        if (onRestore_) onRestore_();
    });
    // The history reports changes of every job, so the id is compared before anything is rebuilt.
    // Having `this` as context ends the connection with the dialog.
    connect(&history_, &JobHistory::changed, this, [this](const Uuid& id) {
        if (id == job_.id) reload();
    });
    connect(&history_, &JobHistory::forgotten, this, [this](const Uuid& id) {
        if (id == job_.id) close();
    });

    resize(720, 520);
    reload();
}

// The factory captures this call's locals by reference, so it is valid only until open() returns.
// `openUrl` is moved into the dialog only if the factory runs.
RunDetailsDialog* RunDetailsDialog::open(JobHistory& history, const BackupJob& job, QWidget* parent, OpenUrl openUrl) {
    const QString name = QStringLiteral("runDetails:") + qs(job.id.toString());
    return showOneWindowEach<RunDetailsDialog>(
        parent, name, [&] { return new RunDetailsDialog(history, job, std::move(openUrl), parent); });
}

// An empty function hides the button again, so visibility follows whether there is something to
// call.
void RunDetailsDialog::setRestore(std::function<void()> restore) {
    onRestore_ = std::move(restore);
    restore_->setVisible(static_cast<bool>(onRestore_));
}

void RunDetailsDialog::reload() {
    runs_ = history_.runs(job_.id);
    // The history's order is turned round so that index 0 is the newest run, the one selected
    // below.
    std::reverse(runs_.begin(), runs_.end());
    // Clearing the list and setting the current row would emit selection changes and run showRun()
    // halfway through, with the rows and runs_ out of step. Signals stay blocked to the end, and
    // the explicit showRun() does the work once.
    const QSignalBlocker blocker(runList_);
    runList_->clear();
    for (const RunRecord& run : runs_) {
        // A restore is tested first, so its `automatic` flag has no effect on the text.
        auto* item = new QTreeWidgetItem(runList_, {timeText(run.finishedAt),
                                                    run.isRestore() ? qL("Khôi phục")
                                                    : run.automatic ? qL("Tự động")
                                                                    : qL("Bấm tay"),
                                                    resultText(run)});
        item->setToolTip(2, resultText(run));
        if (!run.success) item->setIcon(2, style::icon({"dialog-warning"}, "warning"));
    }
    runList_->resizeColumnToContents(0);
    runList_->resizeColumnToContents(1);
    // A reload moves the selection back to the newest run, even if an older one was being read.
    if (!runs_.empty()) runList_->setCurrentItem(runList_->topLevelItem(0));
    showRun();
}

// Resets everything that depends on the run before looking at the new one. The early returns below
// rely on this: each fills only what applies and leaves the rest hidden or empty.
void RunDetailsDialog::showRun() {
    entryList_->clear();
    openFolder_->setEnabled(false);
    notSaved_->hide();
    versions_->hide();
    leftOut_->hide();
    driveLines_->hide();
    noMatches_->hide();
    const int index = runList_->currentItem() ? runList_->indexOfTopLevelItem(runList_->currentItem()) : -1;
    // Guards the index into runs_: -1 means no row is current. The title then tells an empty
    // history apart from a mere lack of selection.
    if (index < 0 || static_cast<std::size_t>(index) >= runs_.size()) {
        entriesTitle_->setText(runs_.empty() ? qL("Chưa có lần sao lưu nào được ghi lại") : QString());
        return;
    }
    const RunRecord& run = runs_[static_cast<std::size_t>(index)];
    // Zero means no save error. This comes before the branches on the kind of run, so that
    // restores and runs stopped by an error show the notice too.
    if (const int error = history_.saveError(job_.id, run)) {
        notSaved_->setText(
            qL("Không lưu được lần chạy này vào lịch sử ở %@: %@. Nó chỉ được giữ đến khi thoát VekBackup.",
               pathText(history_.folder().string()).toStdString(), errorText(error)));
        notSaved_->show();
    }
    // Must come before the test for a missing report: a restore without one would otherwise be
    // announced as a run that stopped with an error.
    if (run.isRestore()) {
        entriesTitle_->setText(qL("Khôi phục từ bản sao: %@", run.result));
        // The files it could not restore, each with its reason, as a run's failed files are listed.
        if (run.report) {
            for (const FailedItem& item : run.report->failed)
                entryItem(entryList_, item.path, qs(item.reason))->setToolTip(1, qs(item.reason));
            entryList_->resizeColumnToContents(0);
            applyFilter();
        }
        return;
    }
    if (!run.report) {
        entriesTitle_->setText(qL("Lần chạy này dừng vì lỗi: %@", run.result));
        return;
    }
    const RunRecord::Report& report = *run.report;
    if (const QStringList lines = versionsLines(report.versions); !lines.isEmpty()) {
        versions_->setText(lines.join(QLatin1Char('\n')));
        versions_->show();
    }
    if (report.leftOut > 0) {
        leftOut_->setText(qs(LN("Bỏ qua %d mục theo danh sách Bỏ qua và thư mục bộ nhớ đệm", report.leftOut)));
        leftOut_->show();
    }
    // Once a run, whatever else it says: what the drive does not keep holds for every file.
    QStringList drive;
    if (report.driveShortfalls.modes)
        drive << qL("Ổ này không giữ quyền truy cập của file: ai đọc được ổ đều đọc được các file này.");
    if (report.driveShortfalls.times)
        drive << qL(
            "Ổ này không giữ thời gian sửa của file: bản sao tự ghi lại thời gian của từng file, file nào không chắc "
            "là chưa đổi thì được chép lại.");
    if (report.driveShortfalls.cachesWrites)
        drive << qL(
            "Ổ này (rclone) giữ các file vừa chép trong bộ nhớ đệm rồi mới gửi lên máy chủ: khi lần sao lưu báo xong, "
            "máy chủ có thể chưa có chúng. Hãy để ổ gắn tới khi rclone gửi xong.");
    if (!drive.isEmpty()) {
        driveLines_->setText(drive.join(QLatin1Char('\n')));
        driveLines_->show();
    }
    // The reason goes into the tooltip as well, since it can be longer than the column is wide.
    for (const FailedItem& item : report.failed)
        entryItem(entryList_, item.path, qs(item.reason))->setToolTip(1, qs(item.reason));
    for (const PassedOver& entry : report.passedOver) entryItem(entryList_, entry.path, kindText(entry.kind));
    // What was left out, each with the pattern that did: a pattern that takes more than was meant
    // shows here, on the first run it did.
    for (const LeftOutItem& item : report.leftOutItems)
        entryItem(entryList_, item.path,
                  item.tooLarge          ? qL("Lớn hơn giới hạn dung lượng của việc sao lưu")
                  : item.pattern.empty() ? qL("Thư mục bộ nhớ đệm (CACHEDIR.TAG)")
                                         : qL("Bỏ qua theo mẫu %@", item.pattern));
    entryList_->resizeColumnToContents(0);

    QStringList parts;
    parts << (report.failedCount > 0 ? qs(LN("%d file lỗi", report.failedCount)) : qL("Không có file lỗi"));
    if (report.passedOverCount > 0)
        parts << qs(LN("%d liên kết hoặc file đặc biệt không được chép", report.passedOverCount));
    // The counts are totals while the lists may hold fewer items: a failedCount of 12 with 10
    // listed failures means the list was cut. Left-out entries take part only if at least one is
    // listed, so a record holding just their count does not claim a cut.
    const bool cut =
        report.failedCount > static_cast<std::int64_t>(report.failed.size()) ||
        report.passedOverCount > static_cast<std::int64_t>(report.passedOver.size()) ||
        (!report.leftOutItems.empty() && report.leftOut > static_cast<std::int64_t>(report.leftOutItems.size()));
    if (cut) parts << qL("chỉ giữ lại %d mục đầu của mỗi loại", static_cast<std::int64_t>(RunRecord::kMaxListed));
    entriesTitle_->setText(parts.join(QStringLiteral(" · ")));
    // The filter text survives a change of run, and the new rows start out visible, so it has to
    // be applied to them again.
    applyFilter();
}

void RunDetailsDialog::applyFilter() {
    // The needle goes through the same searchKey() as the rows, or the two could not be compared.
    // Trimming makes a filter of only spaces count as empty, which shows every row.
    const QString needle = searchKey(filter_->text().trimmed());
    int shown = 0;
    for (int i = 0; i < entryList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = entryList_->topLevelItem(i);
        const bool match = needle.isEmpty() || item->data(0, kSearchRole).toString().contains(needle);
        item->setHidden(!match);
        if (match) ++shown;
    }
    // Shown only if there are rows and all are hidden. A run with no entries gets no such message,
    // because the filter is not the cause.
    noMatches_->setVisible(shown == 0 && entryList_->topLevelItemCount() > 0);
    // A row the filter hides is not one to open: the selection goes with it.
    if (const QTreeWidgetItem* current = entryList_->currentItem(); current && current->isHidden()) {
        {
            // Both calls below can emit a selection change, and each would run checkFolder().
            // Blocking them leaves the single call after this scope, which finds no current item
            // and just disables the button.
            const QSignalBlocker blocker(entryList_);
            entryList_->clearSelection();
            entryList_->setCurrentItem(nullptr);
        }
        checkFolder();
    }
}

// Hidden rows are skipped, so the clipboard gets what the filter leaves, one "path: reason" line
// per entry in list order.
void RunDetailsDialog::copyShown() {
    QStringList lines;
    for (int i = 0; i < entryList_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = entryList_->topLevelItem(i);
        if (!item->isHidden()) lines << item->text(0) + QStringLiteral(": ") + item->text(1);
    }
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void RunDetailsDialog::checkFolder() {
    // Disabled until the answer arrives, so that the button cannot act on a folder whose check is
    // still running.
    openFolder_->setEnabled(false);
    const QTreeWidgetItem* item = entryList_->currentItem();
    if (!item) return;
    const std::filesystem::path relative = item->data(0, kPathRole).toByteArray().toStdString();
    // "Photos/2023/a.jpg" gives "Photos/2023". An entry directly in the source gives an empty
    // path, which openFolder() joins to the source to get the source itself.
    checkedFolder_ = relative.parent_path();
    // The source may be on a drive that answers slowly or not at all: never on this thread. The
    // check owns its copies; a newer check, or closing the dialog, drops its answer.
    folderCheck_.start(
        [root = job_.source, folder = checkedFolder_] { return isRealFolderBelow(systemFileSystem(), root, folder); },
        [this](bool real) {
            // An answer that comes after the entries were replaced is about nothing shown.
            const bool openable = entryList_->currentItem() && real;
            openFolder_->setEnabled(openable);
            // Emitted for a negative answer too, so a listener learns that the check is over. With
            // no current item no check starts, and nothing is emitted.
            Q_EMIT folderChecked(openable);
        });
}

// Uses the folder remembered by checkFolder() rather than the selection, so it opens the one the
// answer was about.
void RunDetailsDialog::openFolder() {
    const std::filesystem::path folder = job_.source / checkedFolder_;
    openUrl_(fileUrl(folder.native()));
}

}  // namespace vek
