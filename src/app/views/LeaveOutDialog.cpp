// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/LeaveOutDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCursor>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/BackupController.h"
#include "app/model/LeaveOutLines.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/views/LeftOutInCopyOffer.h"
#include "app/views/OneWindowEach.h"
#include "app/views/Style.h"
#include "core/base/FormatBytes.h"
#include "core/lang/Lang.h"
#include "core/leaveout/LeaveOut.h"
#include "core/leaveout/LeaveOutSuggestions.h"
#include "core/leaveout/NothingLeft.h"

namespace vek {

namespace fs = std::filesystem;

namespace {

// Caps the examples in a row's last cell only; addRow still puts every example it was given into
// that cell's tooltip.
constexpr int kShownExamples = 3;
// The decimal megabyte, a million bytes and not 1,048,576. The constructor divides by it to fill
// the size field and limit() multiplies by it to read the field back, so both must use the same
// unit.
constexpr std::int64_t kMegabyte = 1'000'000;
// What the size limit offers before one is chosen: about a disc image.
constexpr std::int64_t kDefaultLimit = 4'000 * kMegabyte;

QFont fixedFont() { return QFontDatabase::systemFont(QFontDatabase::FixedFont); }

// The home folder as the suggestions compare it: absolute, lexically normal, no trailing slash.
fs::path homeFolder(const QString& home) {
    fs::path path = fs::path(home.isEmpty() ? QDir::homePath().toStdString() : home.toStdString()).lexically_normal();
    // lexically_normal() keeps a trailing slash, which shows up as an empty filename: "/home/u/"
    // becomes "/home/u" here. The root "/" also has an empty filename but no relative path, so it
    // is left as it is.
    if (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
    return path;
}

// Digits are grouped by the locale of the app's language rather than the desktop's, so that counts
// match the sentences around them.
QString countText(std::int64_t n) { return QLocale(qs(Lang::shared().locale())).toString(qlonglong(n)); }

// Appends one line to the preview: title, number of files, size and examples. `fixed` sets the
// title in the fixed-width font and is passed for patterns; the rows for large files and cache
// folders have ordinary captions and pass false.
void addRow(QTreeWidget* list, const QString& title, const LeaveOutPreview::Row& row, bool fixed) {
    QStringList examples;
    for (const std::string& path : row.examples) examples << pathForDisplay(path);
    QStringList shown = examples.mid(0, kShownExamples);
    // The ellipsis appears only when something was cut: three examples are shown as they are, five
    // become the first three and "…".
    if (examples.size() > kShownExamples) shown << QStringLiteral("…");
    auto* item = new QTreeWidgetItem(
        list, {title, countText(row.files), qs(formatBytes(row.bytes)), shown.join(QStringLiteral(", "))});
    if (fixed) item->setFont(0, fixedFont());
    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(3, examples.join(QLatin1Char('\n')));
}

// The syntax, shown where it is written: three examples and what else there is to know.
QWidget* syntaxHelp(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("syntax"));
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(2);
    const std::pair<const char*, QString> examples[] = {
        {"*.tmp", qL("một tên ở bất cứ đâu")},
        {"node_modules/", qL("một thư mục ở bất cứ đâu")},
        {"/Downloads/", qL("chỉ ở cấp trên cùng của thư mục gốc")},
        {"(?i)*.jpg", qL("chữ hoa hay chữ thường đều khớp")},
    };
    int row = 0;
    for (const auto& [pattern, meaning] : examples) {
        auto* code = new QLabel(QString::fromLatin1(pattern), box);
        code->setFont(fixedFont());
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* text = new QLabel(meaning, box);
        text->setFont(style::detail());
        grid->addWidget(code, row, 0);
        grid->addWidget(text, row, 1);
        ++row;
    }
    const QString more[] = {
        qL("** là bất kỳ độ sâu nào; # bắt đầu một chú thích; chữ hoa, chữ thường đúng như viết; không có phủ định, "
           "thứ tự các dòng không quan trọng."),
        qL("Thư mục được đánh dấu là bộ nhớ đệm (có file CACHEDIR.TAG) luôn được bỏ qua."),
    };
    for (const QString& line : more) {
        auto* label = new QLabel(line, box);
        label->setFont(style::detail());
        label->setWordWrap(true);
        style::setTone(label, "secondary");
        // Each note spans both columns. `row` carries on from the table above, so after four
        // examples the notes land in rows 4 and 5.
        grid->addWidget(label, row++, 0, 1, 2);
    }
    grid->setColumnStretch(1, 1);
    return box;
}

}  // namespace

// Builds the widgets first, then connects them, then fills them in, since textEdited() uses nearly
// all of them, the timer included. `job_` is a copy of the job as it was at opening, and save()
// relies on that to tell which patterns are new. `options` is moved from in the initialiser list,
// so the body must read `options_`.
LeaveOutDialog::LeaveOutDialog(BackupController& controller, const BackupJob& job, LeaveOutDialogOptions options,
                               QWidget* parent)
    : QDialog(parent), controller_(controller), job_(job), options_(std::move(options)) {
    setObjectName(QStringLiteral("leaveOut:") + qs(job.id.toString()));
    setWindowTitle(qL("Bỏ qua khi sao lưu %@", job.name()));

    auto* column = new QVBoxLayout(this);
    auto* intro = new QLabel(qL("Những gì khớp một mẫu dưới đây không được chép vào bản sao. Mỗi dòng một mẫu."), this);
    intro->setWordWrap(true);
    column->addWidget(intro);
    column->addWidget(syntaxHelp(this));

    const std::vector<std::string> suggested = suggestedLeaveOut(job.source, homeFolder(options_.homePath));
    // With nothing to suggest there is no group box and `suggestionBoxes_` stays empty, which
    // makes showTicks() do nothing.
    if (!suggested.empty()) {
        suggestions_ = new QGroupBox(qL("Gợi ý cho thư mục nhà"), this);
        suggestions_->setObjectName(QStringLiteral("suggestions"));
        auto* boxes = new QGridLayout(suggestions_);
        for (std::size_t i = 0; i < suggested.size(); ++i) {
            auto* box = new QCheckBox(qs(suggested[i]), suggestions_);
            box->setObjectName(QStringLiteral("suggestion"));
            // The pattern travels with its box as a property; showTicks() and suggestionClicked()
            // read it from there and not from the label, where Qt gives "&" a meaning of its own.
            box->setProperty("pattern", qs(suggested[i]));
            box->setFont(fixedFont());
            // clicked, unlike toggled, is not emitted by setChecked(), so ticks set from the text
            // in showTicks() do not come back as edits of that text.
            connect(box, &QCheckBox::clicked, this, [this, box](bool on) { suggestionClicked(box, on); });
            // Fills two columns row by row: the fourth suggestion, i = 3, goes to row 1, column 1.
            boxes->addWidget(box, static_cast<int>(i / 2), static_cast<int>(i % 2));
            suggestionBoxes_.push_back(box);
        }
        column->addWidget(suggestions_);
    }

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("patterns"));
    editor_->setFont(fixedFont());
    editor_->setPlaceholderText(qL("Ví dụ: *.tmp"));
    editor_->setAccessibleName(qL("Mẫu bỏ qua, mỗi dòng một mẫu"));
    editor_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on, as in every other field: a tab typed into a pattern would be part of it.
    editor_->setTabChangesFocus(true);
    column->addWidget(editor_, 1);
    // The job-wide limit: a file past it is left out wherever it is, whatever its name.
    auto* limitRow = new QHBoxLayout;
    largerThan_ = new QCheckBox(qL("Bỏ qua cả file lớn hơn"), this);
    largerThan_->setObjectName(QStringLiteral("largerThanBox"));
    largerThanSize_ = new QSpinBox(this);
    largerThanSize_->setObjectName(QStringLiteral("largerThanSize"));
    // In megabytes. The minimum of 1 matters: startCount() passes 0 to the rules for "no limit",
    // so a ticked box must never yield 0.
    largerThanSize_->setRange(1, 100'000'000);
    largerThanSize_->setSuffix(QStringLiteral(" MB"));
    largerThanSize_->setAccessibleName(qL("Giới hạn dung lượng, tính bằng MB"));
    limitRow->addWidget(largerThan_);
    limitRow->addWidget(largerThanSize_);
    limitRow->addStretch(1);
    column->addLayout(limitRow);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("problem"));
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    style::setTone(problem_, "orange");
    problem_->hide();
    column->addWidget(problem_);
    blanks_ = new QLabel(this);
    blanks_->setObjectName(QStringLiteral("blanks"));
    blanks_->setTextFormat(Qt::PlainText);
    blanks_->setWordWrap(true);
    blanks_->setFont(style::detail());
    style::setTone(blanks_, "orange");
    blanks_->hide();
    column->addWidget(blanks_);

    auto* previewTitle = new QLabel(qL("Xem trước"), this);
    previewTitle->setFont(style::emphasised());
    column->addWidget(previewTitle);
    previewState_ = new QLabel(this);
    previewState_->setObjectName(QStringLiteral("previewState"));
    // The text can contain the source folder's path; as plain text, a name with angle brackets is
    // shown literally instead of being taken for markup.
    previewState_->setTextFormat(Qt::PlainText);
    previewState_->setWordWrap(true);
    previewState_->setFont(style::detail());
    column->addWidget(previewState_);
    preview_ = new QTreeWidget(this);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setRootIsDecorated(false);
    preview_->setUniformRowHeights(true);
    preview_->setSelectionMode(QAbstractItemView::NoSelection);
    preview_->setAccessibleName(qL("Xem trước"));
    preview_->setHeaderLabels({qL("Mẫu"), qL("Số file"), qL("Dung lượng"), qL("Ví dụ")});
    preview_->header()->setStretchLastSection(true);
    column->addWidget(preview_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(qL("Huỷ"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    save_ = new QPushButton(qL("Lưu"), this);
    save_->setObjectName(QStringLiteral("save"));
    save_->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    settle_ = new QTimer(this);
    // Each start() restarts the wait, so a count begins only once the edits have paused for the
    // whole settle time.
    settle_->setSingleShot(true);
    settle_->setInterval(options_.settleTime);
    connect(settle_, &QTimer::timeout, this, &LeaveOutDialog::startCount);
    connect(editor_, &QPlainTextEdit::textChanged, this, &LeaveOutDialog::textEdited);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &LeaveOutDialog::save);
    // A job removed meanwhile has no list left to edit.
    connect(&controller_, &BackupController::jobsChanged, this, [this] {
        if (!controller_.job(job_.id)) close();
    });

    // A job that never chose starts from the suggestions, shown and removable; nothing is stored
    // until Save.
    largerThan_->setChecked(job.leaveOutLargerThan.has_value());
    // The field gets a value even when the box is off, so that ticking it offers the default:
    // 4,000,000,000 / 1,000,000 shows 4000 MB. A stored limit below one megabyte divides to 0 and
    // is raised to 1. Clamping comes before the cast, so a very large limit cannot overflow the
    // int.
    largerThanSize_->setValue(static_cast<int>(std::clamp<std::int64_t>(
        job.leaveOutLargerThan.value_or(kDefaultLimit) / kMegabyte, 1, largerThanSize_->maximum())));
    largerThanSize_->setEnabled(largerThan_->isChecked());
    // The two limit controls are connected only after their first values are set, so filling them
    // in does not count as an edit.
    connect(largerThan_, &QCheckBox::toggled, this, [this](bool on) {
        largerThanSize_->setEnabled(on);
        textEdited();
    });
    connect(largerThanSize_, &QSpinBox::valueChanged, this, [this] { textEdited(); });
    editor_->setPlainText(qs(joinLines(initialLeaveOut(job.leaveOut, suggested))));
    // Called outright, so that the first check and count do not depend on the editor reporting a
    // change, as when the starting list is empty. A second run in a row does no harm: it only
    // restarts the timer.
    textEdited();
    resize(640, 640);
}

LeaveOutDialog* LeaveOutDialog::open(BackupController& controller, const BackupJob& job, LeaveOutDialogOptions options,
                                     QWidget* parent) {
    // Must stay the same string as the object name set in the constructor; the job's id in it
    // gives each job a name of its own.
    const QString name = QStringLiteral("leaveOut:") + qs(job.id.toString());
    return showOneWindowEach<LeaveOutDialog>(
        parent, name, [&] { return new LeaveOutDialog(controller, job, std::move(options), parent); });
}

// Runs after every change to the text or the limit. It brings the ticks in line, drops the old
// preview, checks the list, and either shows the problem with Save off or starts the wait for a
// new count. The cheap checks are made at once; only the walk through the folder waits for the
// timer.
void LeaveOutDialog::textEdited() {
    const std::vector<std::string> lines = splitLines(editor_->toPlainText().toStdString());
    showTicks(lines);
    // Whatever was being counted is about another text now: its answer is dropped, and no row of it
    // stays on show.
    count_.cancel();
    settle_->stop();
    preview_->clear();
    showBlanks(lines);
    auto parsed = LeaveOut::parse(lines, job_.source.string());
    if (!parsed) {
        problem_->setText(qL("Dòng %d: %@", static_cast<std::int64_t>(parsed.error().line), parsed.error().reason));
        problem_->show();
        save_->setEnabled(false);
        previewState_->setText(qL("Sửa dòng này để xem trước."));
        return;
    }
    // The null pointer means that nothing is known yet of what the source holds, so the patterns
    // are judged by themselves. startCount() asks again with the top level its walk has found.
    if (const std::string reason = nothingLeftReason(*parsed, nullptr); !reason.empty()) {
        problem_->setText(qs(reason));
        problem_->show();
        save_->setEnabled(false);
        previewState_->setText(qL("Sửa dòng này để xem trước."));
        return;
    }
    problem_->hide();
    problem_->clear();
    // Also lifts a block set by an earlier count, whose finding was about another list. Save is
    // thus available while the new count runs, and that count's answer may switch it off again.
    save_->setEnabled(true);
    previewState_->setText(qL("Đang đếm…"));
    settle_->start();
}

void LeaveOutDialog::showBlanks(const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!LeaveOut::blanksMatter(lines[i])) continue;
        blanks_->setText(
            qL("Dòng %d: khoảng trắng ở đầu dòng, dấu tab hay khoảng trắng sau dấu \\ là một phần của mẫu: "
               "mẫu chỉ khớp những tên có chúng.",
               static_cast<std::int64_t>(i + 1)));
        blanks_->show();
        return;
    }
    blanks_->hide();
    blanks_->clear();
}

// The text is the one source of truth and the boxes mirror it: typing a suggested pattern by hand
// ticks its box, and deleting the line clears it.
void LeaveOutDialog::showTicks(const std::vector<std::string>& lines) {
    for (QCheckBox* box : suggestionBoxes_) {
        const QSignalBlocker blocker(box);
        box->setChecked(hasLine(lines, box->property("pattern").toString().toStdString()));
    }
}

// Edits the text only. The insertion makes the editor emit textChanged, and textEdited() then sets
// the ticks and starts a new count, just as after typing.
void LeaveOutDialog::suggestionClicked(QCheckBox* box, bool on) {
    const std::string pattern = box->property("pattern").toString().toStdString();
    std::vector<std::string> lines = splitLines(editor_->toPlainText().toStdString());
    lines = on ? withLine(std::move(lines), pattern) : withoutLine(std::move(lines), pattern);
    // Through a cursor, so that the change can be undone like typing.
    QTextCursor cursor(editor_->document());
    // The edit block joins the removal of the old text and the insertion of the new into a single
    // undo step.
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(qs(joinLines(lines)));
    cursor.endEditBlock();
}

void LeaveOutDialog::startCount() {
    // One walk at a time: a cancelled count stops at its next entry, but one held by a drive that no
    // longer answers would not, and a count started at every pause in typing would pile up threads.
    if (count_.running()) {
        // Tries again after another settle time, and keeps doing so until the earlier walk has
        // ended.
        settle_->start();
        return;
    }
    auto parsed = LeaveOut::parse(splitLines(editor_->toPlainText().toStdString()), job_.source.string());
    // The text is read afresh here; if it does not parse, the message textEdited() has put up
    // stays.
    if (!parsed) return;
    // 0 stands for no limit, which is why the row for large files below is added only when
    // largerThan() is above 0.
    parsed->leaveOutLargerThan(limit().value_or(0));
    // The first function does the walk off the window's thread, so it works on copies and touches
    // no widget. The second shows the answer and does touch widgets, so it belongs to the window's
    // thread. Both hold the same rules, which keeps the counts matched to the patterns even if the
    // editor has changed since.
    const bool started = count_.start(
        [files = options_.files, source = job_.source, rules = *parsed](
            const OffThread<LeaveOutPreview>::Stopped& stop) { return previewLeaveOut(*files, source, rules, stop); },
        [this, rules = *parsed](LeaveOutPreview preview) {
            preview_->clear();
            if (!preview.complete) {
                previewState_->setText(qL("Không đếm được: không mở được thư mục gốc %@.",
                                          pathForDisplay(job_.source.native()).toStdString()));
                Q_EMIT previewShown();
                return;
            }
            LeaveOutPreview::Row total;
            // `preview.patterns` runs parallel to the rules: entry i is the count for pattern i.
            // Each row shown is also added to the total, so patterns with 10 and 5 files, 2 large
            // files and 3 in cache folders give 20.
            for (std::size_t i = 0; i < rules.size(); ++i) {
                addRow(preview_, qs(rules.text(i)), preview.patterns[i], true);
                total.files += preview.patterns[i].files;
                total.bytes += preview.patterns[i].bytes;
            }
            if (rules.largerThan() > 0) {
                addRow(preview_, qL("File lớn hơn %@", formatBytes(rules.largerThan())), preview.largerFiles, false);
                total.files += preview.largerFiles.files;
                total.bytes += preview.largerFiles.bytes;
            }
            const LeaveOutPreview::Row& caches = preview.cacheFolders;
            // A cache folder that was found but holds no counted files still has an example, and
            // so still gets its row.
            if (caches.files > 0 || !caches.examples.empty()) {
                addRow(preview_, qL("Thư mục bộ nhớ đệm (CACHEDIR.TAG)"), caches, false);
                total.files += caches.files;
                total.bytes += caches.bytes;
            }
            // Only the first three columns are fitted to their contents; the examples, in the last
            // one, take whatever width remains.
            for (int c = 0; c < 3; ++c) preview_->resizeColumnToContents(c);
            previewState_->setText(qs(LN("Lúc này bỏ qua %d file (%@).", total.files, formatBytes(total.bytes))));
            // The source as it is now would give a backup of nothing: such a list is not saved.
            if (const std::string reason = nothingLeftReason(rules, &preview.top); !reason.empty()) {
                problem_->setText(qs(reason));
                problem_->show();
                save_->setEnabled(false);
            }
            Q_EMIT previewShown();
        });
    // With no thread to be had the count is not made here instead: it could hold the window for long.
    if (!started) previewState_->setText(qL("Không đếm được lúc này: hệ thống không cho thêm luồng."));
}

// The limit in bytes, or nothing while the box is off, whatever number the disabled field still
// shows. 25 in the field gives 25,000,000.
std::optional<std::int64_t> LeaveOutDialog::limit() const {
    if (!largerThan_->isChecked()) return std::nullopt;
    return static_cast<std::int64_t>(largerThanSize_->value()) * kMegabyte;
}

void LeaveOutDialog::save() {
    const std::vector<std::string> lines = withoutTrailingBlanks(splitLines(editor_->toPlainText().toStdString()));
    // The button is off while a line cannot be understood; the check here keeps such a list from
    // ever reaching the job, whatever got it here.
    const auto parsed = LeaveOut::parse(lines, job_.source.string());
    // The button's state is checked as well because it carries the count's finding that nothing
    // would be left, which the check with a null pointer cannot repeat. On this return the dialog
    // stays open and the job is unchanged.
    if (!parsed || !nothingLeftReason(*parsed, nullptr).empty() || !save_->isEnabled()) return;
    // Writes just the two settings edited here, not the whole of `job_`, which dates from the
    // opening of the dialog. An emptied list is stored as a list with no lines, which is distinct
    // from a job that never chose.
    controller_.mutate(job_.id, [lines, larger = limit()](BackupJob& j) {
        j.leaveOut = lines;
        j.leaveOutLargerThan = larger;
    });
    // What the patterns new to the list leave out may be in the copy already, from the runs before:
    // offered for the Trash rather than kept there for ever unseen.
    std::vector<std::string> added;
    // `job_` still holds the list from before the change above. For a job that never chose, this
    // is empty, so suggestions that were kept count as new too.
    const std::vector<std::string> before = job_.leaveOut.value_or(std::vector<std::string>{});
    for (const std::string& line : lines) {
        const std::string_view pattern = LeaveOut::patternText(line);
        // Blank lines and comments leave nothing out and are skipped. With "*.tmp" before and
        // "*.tmp", "# large" and "/Downloads/" now, only "/Downloads/" is added.
        if (!pattern.empty() && pattern.front() != '#' && !hasLine(before, line)) added.push_back(line);
    }
    auto addedRules = LeaveOut::parse(added, job_.source.string());
    // Asked once the copy has been looked through, which may take a while: the dialog is done now.
    if (!added.empty() && addedRules) {
        // The dialog closes before the search of the copy ends, so it cannot be the owner: that is
        // its parent or, without one, the controller.
        QObject* owner = parentWidget() ? static_cast<QObject*>(parentWidget()) : static_cast<QObject*>(&controller_);
        offerToTrash(controller_, job_, std::move(*addedRules), options_.files,
                     TrashOwner::ofThisProcess(options_.dataHome), owner);
    }
    accept();
}

}  // namespace vek
