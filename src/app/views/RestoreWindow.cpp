// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/RestoreWindow.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/model/BackupController.h"
#include "app/model/DateText.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/views/Accessibility.h"
#include "app/views/CopyLookKeys.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/FolderPicker.h"
#include "app/views/JobCard.h"
#include "app/views/OneWindowEach.h"
#include "app/views/RestoreTexts.h"
#include "app/views/Style.h"
#include "app/views/TextDiffDialog.h"
#include "core/base/FormatBytes.h"
#include "core/fs/CopyPath.h"
#include "core/fs/ErrorText.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/ProgressLine.h"
#include "core/lang/Lang.h"
#include "core/lang/RelativeTime.h"
#include "core/restore/DeletedFiles.h"
#include "core/restore/VersionPreview.h"

namespace vek {

namespace fs = std::filesystem;

namespace {

// A text compared line by line is read whole, up to this size.
constexpr std::int64_t kLargestCompared = 2 * 1000 * 1000;

// A look at a version: where its preview is, or the errno of why not.
struct PreviewAnswer {
    std::filesystem::path path;
    // A positive errno, 0 when `path` is set. The look in preview() flips the sign of the negative
    // code it gets from copyForPreview().
    int error = 0;
};

// A comparison: its rows, or why not (an errno of a read, or one of the reasons below).
struct CompareAnswer {
    enum class Problem { none, versionUnread, currentUnread, noCurrent, notText, tooLarge, tooDifferent };
    Problem problem = Problem::none;
    // Keeps the negative sign the read functions return, so compare() negates it before asking for
    // its text. This is the opposite of PreviewAnswer.
    int error = 0;
    // Filled only when `problem` is none.
    std::vector<DiffRow> rows;
};

// Reads the older version first and then the current file, each whole, and stops at the first
// obstacle. It touches no widget and works only on its arguments, since compare() hands it to a
// disk look that runs apart from the window.
CompareAnswer compareTexts(FileSystem& fs, const std::filesystem::path& copy, const std::filesystem::path& source,
                           const RestoreItem& item) {
    using P = CompareAnswer::Problem;
    auto older = readVersion(fs, copy, item, kLargestCompared);
    // A read refused for size comes back as -EFBIG and gets its own reason, because the window
    // then points to the preview instead of reporting a read error.
    if (!older) return {older.error() == -EFBIG ? P::tooLarge : P::versionUnread, older.error(), {}};
    auto current = readCurrent(fs, source, item.relativePath, kLargestCompared);
    // A file that has gone from the source is an ordinary case here, not a failed read, so it is
    // told apart before the general error below.
    if (!current && current.error() == -ENOENT) return {P::noCurrent, 0, {}};
    if (!current) return {current.error() == -EFBIG ? P::tooLarge : P::currentUnread, current.error(), {}};
    if (!isComparableText(*older) || !isComparableText(*current)) return {P::notText, 0, {}};
    auto rows = lineDiff(*older, *current);
    // No rows means the line comparison gave up on the two texts; two equal texts are not this
    // case.
    if (!rows) return {P::tooDifferent, 0, {}};
    return {P::none, 0, std::move(*rows)};
}

// A fresh folder for the window's previews, for this user alone, below `base` (the user's cache
// folder when empty). Previews left by a window of a process that is gone (a crash) are removed.
Expected<std::filesystem::path, int> makePreviewFolder(std::filesystem::path base) {
    if (base.empty())
        base = QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)).toStdString() /
               std::filesystem::path("VekBackup/previews");
    std::error_code failed;
    std::filesystem::create_directories(base, failed);
    if (failed) return Unexpected(failed.value());
    for (const auto& entry : std::filesystem::directory_iterator(base, failed)) {
        const std::string name = entry.path().filename().native();
        const auto dash = name.find('-');
        // Folder names start with the process number: "4711-ab12cd" gives 4711. A name that starts
        // with no number gives 0 and is skipped below, which also matters because kill() reads 0
        // and negative numbers as process groups.
        const long pid = std::strtol(name.c_str(), nullptr, 10);
        if (dash == std::string::npos || pid <= 0) continue;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone means it is
        // gone; a refusal such as EPERM means something still runs under that number, so its
        // folder stays.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), failed);
    }
    // The process number in front is what the sweep above reads in a later run. mkdtemp() replaces
    // the X's in this very string and creates the folder with access for its owner only, so the
    // string must be writable.
    std::string pattern = (base / (std::to_string(::getpid()) + "-XXXXXX")).native();
    // Positive, as errno is, so preview() passes it to errorText() without changing the sign.
    if (::mkdtemp(pattern.data()) == nullptr) return Unexpected(errno);
    return std::filesystem::path(pattern);
}

// Typing settles before the drive is searched.
constexpr int kSearchDelayMs = 300;
// Handed to both the name search and the list of deleted files as the most hits to look for.
constexpr std::size_t kSearchLimit = 500;
// The failed files named below a restore's summary; the run details list them all.
constexpr std::size_t kOutcomeListed = 20;
// These three roles belong to the rows of the results list. The tree has its own in CopyTreeModel,
// and both lead to the same Selection.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kOnlyInVersionsRole = Qt::UserRole + 2;

std::string lastComponent(const std::string& path) { return std::string(splitRelativePath(path).second); }

// A file's versions as a look answers them: held whole, never compared (DiskLooks compares an
// answer with the last one when it can).
struct VersionsAnswer {
    std::vector<FileVersion> list;
};

}  // namespace

// `place` and `options` are moved into members first, so what follows reads `place_` and
// `options_`, never the parameters. The body then goes in a fixed order: defaults and clock,
// model, widgets, connections, and only then questions to the drive. select() and showState()
// touch nearly all the widgets, so they come last.
RestoreWindow::RestoreWindow(BackupController& controller, CopyPlace place, RestoreWindowOptions options,
                             QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      place_(std::move(place)),
      options_(std::move(options)),
      fs_(options_.fs ? *options_.fs : systemFileSystem()),
      catalog_(std::make_shared<const CopyCatalog>(fs_, place_.copyFolder)),
      runner_(controller, controller.notifier(), controller.history(), fs_,
              TrashOwner::ofThisProcess(options_.dataHome)) {
    // open() looks for a window by exactly this name, so both places must build it alike;
    // otherwise the same copy would open twice.
    setObjectName(QStringLiteral("restore:") + pathForDisplay(place_.copyFolder.native()));
    setWindowFlag(Qt::Window);
    setWindowTitle(qL("Khôi phục từ %@", place_.name.toStdString()));
    installAccessibleRoles();
    // Escape closes it, as it does a dialog; a restore under way still finishes (closeEvent).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    takeDefaults();
    // Set before the model is given `looks_`, so that no question is asked on the other clock.
    if (options_.lookClock) looks_.setClock(options_.lookClock);
    model_ = new CopyTreeModel(catalog_, looks_, this);

    auto* column = new QVBoxLayout(this);
    addNotices(column);
    column->addLayout(buildSearchRow());
    column->addWidget(buildPanes(), 1);
    // Must come before buildProgressRow(), which connects the two buttons created here.
    column->addLayout(buildRestoreButtons());
    column->addWidget(buildProgressRow());
    column->addWidget(buildOutcome());
    column->addWidget(buildFooter());
    connectSearch();
    // Connected before the first question and the first listing below, so that none of their
    // signals is missed.
    connectStateAndAnswers();
    askAboutTheCopy();

    resize(760, 540);
    // The copy folder's own entries at once; every folder below waits until it is opened.
    model_->fetchMore({});
    // Nothing chosen yet: the whole copy, which can be restored as a folder.
    select(Selection{{}, true, false});
    // The notice about a running backup is not hidden when it is built; this first call decides
    // whether it shows, and hides the progress row.
    showState();
}

// Fills in what the caller left out, so the rest of the window can call `now`, `pickFolder` and
// `confirm` without checking them.
void RestoreWindow::takeDefaults() {
    if (!options_.now) options_.now = [] { return Clock::now(); };
    // The defaults below speak of this window: another window opened from here makes its own.
    ownPick_ = !options_.pickFolder;
    // Both flags are read before the defaults are filled in, because afterwards neither function
    // is empty. openOtherCopy() uses them to drop functions that capture this window.
    ownConfirm_ = !options_.confirm;
    if (!options_.pickFolder)
        options_.pickFolder = [this](const QString& title, const QString& prompt) {
            return pickFolder(this, title, prompt);
        };
    if (!options_.confirm)
        options_.confirm = [this](const QString& question, const QString& action) {
            // Waits for the answer in its own event loop and returns true only when the action
            // button was clicked, so Cancel and Escape both count as no.
            QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::NoButton, this);
            QPushButton* yes = box.addButton(action, QMessageBox::AcceptRole);
            box.addButton(qL("Huỷ"), QMessageBox::RejectRole);
            box.setDefaultButton(yes);
            box.exec();
            return box.clickedButton() == yes;
        };
}

// Puts the title and three notices at the top. The notices on runs and restores follow
// showState(), and the one about a silent drive is shown by noticeSilence().
void RestoreWindow::addNotices(QVBoxLayout* column) {
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("restoreTitle"));
    // Plain text, so that a folder name holding something like "<b>" shows as it is written.
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(style::emphasised());
    title_->setWordWrap(true);
    const std::string shownCopy =
        displayPath(place_.copyFolder, options_.homePath.isEmpty() ? QDir::homePath() : options_.homePath)
            .toStdString();
    // Without a source folder the title says at once that only a chosen folder can receive files.
    // disownSource() replaces this text if the copy turns out to be another job's.
    title_->setText(place_.sourceFolder
                        ? qL("Bản sao của %@ ở %@", place_.name.toStdString(), shownCopy)
                        : qL("Bản sao ở %@ (không rõ bản gốc: chỉ khôi phục vào thư mục bạn chọn)", shownCopy));
    column->addWidget(title_);
    // A restore waits for a backup here; `runWaits_` below is the reverse, a backup waiting for a
    // restore.
    waiting_ = new QLabel(qL("Đang sao lưu việc này; khôi phục sẽ bắt đầu khi lần sao lưu xong."), this);
    waiting_->setObjectName(QStringLiteral("waitingForRun"));
    waiting_->setWordWrap(true);
    style::setTone(waiting_, "orange");
    column->addWidget(waiting_);
    runWaits_ = new QLabel(qL("Lần sao lưu của việc này sẽ bắt đầu khi khôi phục xong, để nó không thay bản sao "
                              "đang được đọc."),
                           this);
    runWaits_->setObjectName(QStringLiteral("runWaitsForRestore"));
    runWaits_->setWordWrap(true);
    style::setTone(runWaits_, "orange");
    runWaits_->hide();
    column->addWidget(runWaits_);
    silent_ = new QLabel(qL("Ổ chứa bản sao không trả lời. Cửa sổ vẫn dùng được; hãy thử lại khi ổ sẵn sàng."), this);
    silent_->setObjectName(QStringLiteral("driveSilent"));
    silent_->setWordWrap(true);
    style::setTone(silent_, "orange");
    silent_->hide();
    column->addWidget(silent_);
}

QHBoxLayout* RestoreWindow::buildSearchRow() {
    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(qL("Tìm theo tên, cả trong phiên bản cũ…"));
    search_->setClearButtonEnabled(true);
    search_->setAccessibleName(qL("Tìm theo tên, cả trong phiên bản cũ…"));
    deletedOnly_ = new QCheckBox(qL("Chỉ file đã xoá"), this);
    deletedOnly_->setObjectName(QStringLiteral("deletedOnly"));
    deletedOnly_->setToolTip(qL("Chỉ hiện những file bản sao còn giữ mà thư mục gốc không còn"));
    // A copy of no job here has no source to compare with.
    deletedOnly_->setVisible(place_.sourceFolder.has_value());
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(search_, 1);
    searchRow->addWidget(deletedOnly_);
    return searchRow;
}

// Extra width is shared 3 to 2 between the browser and the details.
QWidget* RestoreWindow::buildPanes() {
    auto* split = new QSplitter(this);
    split->addWidget(buildBrowser());
    split->addWidget(buildDetails());
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    return split;
}

// Only builds the buttons. Their clicks are connected in buildProgressRow(), and updateButtons()
// decides when they can be used.
QHBoxLayout* RestoreWindow::buildRestoreButtons() {
    auto* buttons = new QHBoxLayout;
    restoreHere_ = new QPushButton(qL("Khôi phục"), this);
    restoreHere_->setObjectName(QStringLiteral("restoreHere"));
    restoreHere_->setToolTip(qL("Đặt bản đã chọn lại vào chỗ cũ trong thư mục gốc"));
    restoreHere_->setVisible(place_.sourceFolder.has_value());
    restoreInto_ = new QPushButton(qL("Khôi phục vào…"), this);
    restoreInto_->setObjectName(QStringLiteral("restoreInto"));
    restoreInto_->setToolTip(qL("Chép bản đã chọn vào một thư mục bạn chọn"));
    buttons->addWidget(restoreHere_);
    buttons->addWidget(restoreInto_);
    buttons->addStretch(1);
    return buttons;
}

QLabel* RestoreWindow::buildOutcome() {
    outcome_ = new QLabel(this);
    outcome_->setObjectName(QStringLiteral("outcome"));
    outcome_->setTextFormat(Qt::PlainText);
    outcome_->setWordWrap(true);
    // Lets the user copy an error or a file name out of the message.
    outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return outcome_;
}

// The search field and the "deleted only" box share one results page and one worker, `searching_`,
// so turning to one resets the other. Signal blockers keep such a reset from running the other's
// handler as if the user had acted.
void RestoreWindow::connectSearch() {
    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(kSearchDelayMs);
    connect(deletedOnly_, &QCheckBox::toggled, this, [this](bool on) {
        if (on) {
            const QSignalBlocker quiet(search_);
            search_->clear();
            // Looks below the selected folder; with a file or nothing selected, the empty path
            // stands for the whole copy.
            return showDeleted(selection_ && selection_->folder ? selection_->path : std::string());
        }
        // The box was unticked: a list still being made must not arrive later and cover the tree.
        searching_.cancel();
        if (!search_->text().trimmed().isEmpty()) return search();
        browser_->setCurrentWidget(treeView_);
        noHits_->hide();
    });
    connect(search_, &QLineEdit::textChanged, this, [this] {
        const bool empty = search_->text().trimmed().isEmpty();
        if (empty && deletedOnly_->isChecked()) return;  // the deleted files stay listed
        // Drops the search for the earlier text, whose hits would no longer match what is typed.
        searching_.cancel();
        // A name typed searches the whole copy again.
        if (deletedOnly_->isChecked()) {
            // Without the blocker, unticking would run the handler above, which searches
            // immediately and so skips the typing delay.
            const QSignalBlocker quiet(deletedOnly_);
            deletedOnly_->setChecked(false);
        }
        if (empty) {
            // A search still waiting for its delay would find the field empty; stopping it here
            // leaves the tree in place with nothing pending.
            searchDelay_.stop();
            browser_->setCurrentWidget(treeView_);
            noHits_->hide();
            return;
        }
        // Starting a running timer begins its delay anew: letters typed at 0, 100 and 200 ms lead
        // to one search at about 500 ms.
        searchDelay_.start();
    });
    connect(&searchDelay_, &QTimer::timeout, this, &RestoreWindow::search);
}

// Run and restore changes all lead to showState(), which works everything out afresh from the
// runner and the controller, so the order in which the signals arrive does not matter.
void RestoreWindow::connectStateAndAnswers() {
    connect(&runner_, &RestoreRunner::stateChanged, this, &RestoreWindow::showState);
    connect(&controller_, &BackupController::runningIDChanged, this, &RestoreWindow::showState);
    connect(&controller_, &BackupController::waitingChanged, this, &RestoreWindow::showState);
    connect(&runner_, &RestoreRunner::progressed, this, &RestoreWindow::showState);
    connect(&runner_, &RestoreRunner::finished, this, &RestoreWindow::finished);
    // Opening a path in the tree may have to wait for a listing at each level; this signal is what
    // carries it on.
    connect(model_, &CopyTreeModel::listed, this, &RestoreWindow::revealNext);
    connect(model_, &CopyTreeModel::unreadable, this, [this](const QModelIndex& folder, int error) {
        // An error of 0 marks a folder whose drive has not answered, as opposed to one that
        // answered with a failure.
        if (error == 0) return noticeSilence();
        // A folder that cannot be read is never shown as an empty one.
        const std::string path =
            folder.isValid() ? folder.data(CopyTreeModel::PathRole).toByteArray().toStdString() : std::string();
        // The model reports negative codes and errorText() takes a positive errno.
        const std::string reason = errorText(-error);
        // An empty path is the copy folder itself. Then the drive may simply be unplugged, so the
        // message suggests plugging it in; for a folder further down it names that folder.
        outcome_->setText(path.empty() ? qL("Không thấy bản sao ở %@ (%@). Nếu bản sao ở ổ ngoài, hãy cắm ổ vào rồi "
                                            "thử lại.",
                                            place_.copyFolder.string(), reason)
                                       : qL("Không đọc được thư mục %@ trong bản sao: %@",
                                            pathForDisplay(path).toStdString(), reason));
    });
    connect(&looks_, &DiskLooks::answersChanged, this, [this] {
        // The signal does not say which answer changed, so the listing of the copy is checked here
        // and a change to anything else is passed over.
        if (!looks_.silent(copyLookKey(CopyQuestion::list, *catalog_))) return;
        noticeSilence();
    });
}

void RestoreWindow::askAboutTheCopy() {
    // Without a source the window already offers only a chosen folder, so the owner would change
    // nothing.
    if (place_.sourceFolder) {
        // Whose copy this is, by its marker: a copy of another job or another computer at the job's
        // copy path (another drive mounted at the same place) is offered only "Restore to…". The
        // restore itself checks again before it writes into the source.
        looks_.ask<std::optional<Uuid>>(
            copyLookKey(CopyQuestion::owner, *catalog_),
            [fs = &fs_, copy = place_.copyFolder] { return CopyCatalog::copyOwner(*fs, copy); }, this,
            [this](const std::optional<std::optional<Uuid>>& owner) {
                // The outer optional is empty when the drive gave no answer, the inner one when it
                // answered that there is no marker. The two must not be confused: silence only
                // shows a notice.
                if (!owner) return noticeSilence();
                if (*owner && place_.job && **owner == *place_.job) return;
                // No marker at all: the copy folder is not there (or not one of ours) and every
                // restore out of it says why; the choices stay as they are.
                if (!*owner) return;
                // Reached with a marker that names another job, or when the place has no job to
                // match it with.
                disownSource();
            });
    }

    // The runs of older versions, for the folder's "as it was" choice.
    looks_.ask<std::vector<std::string>>(
        copyLookKey(CopyQuestion::runs, *catalog_), [catalog = catalog_] { return catalog->runs(); }, this,
        [this](const std::optional<std::vector<std::string>>& runs) {
            if (runs)
                showRuns(*runs);
            else
                noticeSilence();
        });
}

RestoreWindow::~RestoreWindow() {
    // The previews go with the window: an application that still shows one keeps its open file.
    if (!previewFolder_.empty()) {
        // The overload with an error code is used so that a folder that cannot be removed does not
        // throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(previewFolder_, ignored);
    }
}

RestoreWindow* RestoreWindow::open(BackupController& controller, const CopyPlace& place, QWidget* parent,
                                   RestoreWindowOptions options) {
    // The same name the constructor gives itself. When such a window is already open it is brought
    // forward, and the options passed now go unused, because the factory below is not called.
    const QString name = QStringLiteral("restore:") + pathForDisplay(place.copyFolder.native());
    return showOneWindowEach<RestoreWindow>(
        parent, name, [&] { return new RestoreWindow(controller, place, std::move(options), parent); });
}

// Builds two pages: the tree at index 0 and the results at index 1. showHits() switches by that
// number, so the pages must be added in this order.
QWidget* RestoreWindow::buildBrowser() {
    browser_ = new QStackedWidget(this);
    treeView_ = new QTreeView(browser_);
    treeView_->setObjectName(QStringLiteral("copyTree"));
    treeView_->setHeaderHidden(true);
    treeView_->setUniformRowHeights(true);
    treeView_->setModel(model_);
    treeView_->setAccessibleName(qL("Các file trong bản sao"));
    browser_->addWidget(treeView_);

    auto* results = new QWidget(browser_);
    auto* resultsLayout = new QVBoxLayout(results);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    noHits_ = new QLabel(qL("Không tìm thấy tên nào khớp"), results);
    noHits_->setObjectName(QStringLiteral("noHits"));
    noHits_->hide();
    hits_ = new QListWidget(results);
    hits_->setObjectName(QStringLiteral("searchHits"));
    hits_->setUniformItemSizes(true);
    hits_->setAccessibleName(qL("Kết quả tìm"));
    resultsLayout->addWidget(noHits_);
    resultsLayout->addWidget(hits_, 1);
    browser_->addWidget(results);

    // The selection model is fetched after setModel(), which gives the view a new one; a
    // connection made earlier would watch the wrong object.
    connect(treeView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // With no current row the details fall back to the whole copy, the same selection
                // the window starts with.
                if (!current.isValid()) return select(Selection{{}, true, false});
                // The path travels as bytes, not as a QString, so a file name that is not valid
                // UTF-8 still reaches the restore unchanged.
                select(Selection{current.data(CopyTreeModel::PathRole).toByteArray().toStdString(),
                                 current.data(CopyTreeModel::FolderRole).toBool(),
                                 current.data(CopyTreeModel::OnlyInVersionsRole).toBool()});
            });
    connect(hits_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        // Emptying the list for new hits also takes its current item away, and the details then
        // return to the whole copy until another hit is chosen.
        if (!current) return select(Selection{{}, true, false});
        select(Selection{current->data(kPathRole).toByteArray().toStdString(), current->data(kFolderRole).toBool(),
                         current->data(kOnlyInVersionsRole).toBool()});
    });
    return browser_;
}

// Holds both the version list for a file and the panel for a folder. select() shows one and hides
// the other, so they can share the same space.
QWidget* RestoreWindow::buildDetails() {
    auto* details = new QWidget(this);
    auto* layout = new QVBoxLayout(details);
    layout->setContentsMargins(0, 0, 0, 0);
    selected_ = new QLabel(details);
    selected_->setObjectName(QStringLiteral("selectedName"));
    selected_->setTextFormat(Qt::PlainText);
    selected_->setWordWrap(true);
    selected_->setFont(style::emphasised());
    layout->addWidget(selected_);

    versionList_ = new QTreeWidget(details);
    versionList_->setObjectName(QStringLiteral("versions"));
    versionList_->setRootIsDecorated(false);
    versionList_->setUniformRowHeights(true);
    versionList_->setHeaderLabels({qL("Phiên bản"), qL("Kích thước")});
    versionList_->setAccessibleName(qL("Các phiên bản của mục đã chọn"));
    versionList_->header()->setStretchLastSection(false);
    versionList_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    layout->addWidget(versionList_, 1);
    auto* looks = new QHBoxLayout;
    preview_ = new QPushButton(qL("Xem trước"), details);
    preview_->setObjectName(QStringLiteral("preview"));
    preview_->setToolTip(qL("Mở một bản sao chỉ đọc của phiên bản này bằng ứng dụng mặc định"));
    compare_ = new QPushButton(qL("So sánh với file hiện tại"), details);
    compare_->setObjectName(QStringLiteral("compare"));
    compare_->setToolTip(qL("Đặt phiên bản này cạnh file hiện có trong thư mục gốc, từng dòng (file chữ)"));
    compare_->setVisible(place_.sourceFolder.has_value());
    looks->addWidget(preview_);
    looks->addWidget(compare_);
    looks->addStretch(1);
    layout->addLayout(looks);
    connect(preview_, &QPushButton::clicked, this, &RestoreWindow::preview);
    connect(compare_, &QPushButton::clicked, this, &RestoreWindow::compare);

    folderPanel_ = new QWidget(details);
    folderPanel_->setObjectName(QStringLiteral("folderPanel"));
    auto* folderLayout = new QVBoxLayout(folderPanel_);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    auto* asOfTitle = new QLabel(qL("Thư mục như lúc:"), folderPanel_);
    asOf_ = new QComboBox(folderPanel_);
    asOf_->setObjectName(QStringLiteral("asOf"));
    asOf_->setAccessibleName(qL("Thư mục như lúc:"));
    asOfTitle->setBuddy(asOf_);
    // Added without data: restoreFolder() reads the empty value as "no run", meaning the folder as
    // it is now. showRuns() appends the runs after this entry once they are known.
    asOf_->addItem(qL("Bây giờ"));
    restoreFolder_ = new QPushButton(qL("Khôi phục thư mục…"), folderPanel_);
    restoreFolder_->setObjectName(QStringLiteral("restoreFolder"));
    restoreFolder_->setToolTip(qL("Tạo một thư mục mới cạnh thư mục gốc, với các file như lúc đã chọn"));
    auto* asOfMeaning =
        new QLabel(qL("Mỗi mốc là một lần sao lưu: thư mục được trả lại đúng như lần đó thấy nó "
                      "trong thư mục gốc. File nào phiên bản cũ không còn giữ như lúc đó (bản đã "
                      "được gộp bớt khi cũ đi, hoặc đã vào Thùng rác) sẽ được kể tên khi khôi phục xong."),
                   folderPanel_);
    asOfMeaning->setObjectName(QStringLiteral("asOfMeaning"));
    asOfMeaning->setWordWrap(true);
    style::setTone(asOfMeaning, "secondary");
    folderLayout->addWidget(asOfTitle);
    folderLayout->addWidget(asOf_);
    folderLayout->addWidget(asOfMeaning);
    folderLayout->addWidget(restoreFolder_, 0, Qt::AlignLeft);
    folderLayout->addStretch(1);
    layout->addWidget(folderPanel_, 1);

    // Covers changes of row by mouse, by keyboard and by the list being emptied, so the buttons
    // follow whichever version is current.
    connect(versionList_, &QTreeWidget::currentItemChanged, this, &RestoreWindow::updateButtons);
    connect(restoreFolder_, &QPushButton::clicked, this, &RestoreWindow::restoreFolder);
    return details;
}

// Also connects the two restore buttons, which buildRestoreButtons() must have created by now.
QWidget* RestoreWindow::buildProgressRow() {
    progressRow_ = new QWidget(this);
    progressRow_->setObjectName(QStringLiteral("progressRow"));
    auto* row = new QHBoxLayout(progressRow_);
    row->setContentsMargins(0, 0, 0, 0);
    progress_ = new QLabel(progressRow_);
    progress_->setObjectName(QStringLiteral("progress"));
    stop_ = new QPushButton(qL("Dừng"), progressRow_);
    stop_->setObjectName(QStringLiteral("stopRestore"));
    row->addWidget(progress_, 1);
    row->addWidget(stop_);
    // Goes straight to the runner. The window learns the result through finished(), as with any
    // other restore.
    connect(stop_, &QPushButton::clicked, &runner_, &RestoreRunner::cancel);
    connect(restoreHere_, &QPushButton::clicked, this, &RestoreWindow::restoreToPlace);
    connect(restoreInto_, &QPushButton::clicked, this, &RestoreWindow::restoreInto);
    return progressRow_;
}

QWidget* RestoreWindow::buildFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    otherCopy_ = new QPushButton(qL("Mở bản sao khác…"), footer);
    otherCopy_->setObjectName(QStringLiteral("otherCopy"));
    otherCopy_->setToolTip(qL("Mở một bản sao VekBackup trên ổ, kể cả của máy khác"));
    close_ = new QPushButton(qL("Đóng"), footer);
    close_->setObjectName(QStringLiteral("close"));
    row->addWidget(otherCopy_);
    row->addStretch(1);
    row->addWidget(close_);
    connect(otherCopy_, &QPushButton::clicked, this, &RestoreWindow::openOtherCopy);
    // Closing goes through closeEvent(), so this button does not cut off a restore either.
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    return footer;
}

// Called wherever an answer came back empty or took too long, so the drive's silence is told in
// one place and needs no dialog to dismiss.
void RestoreWindow::noticeSilence() { silent_->show(); }

// Shows a given item from outside the window. The details are filled in at once from the path,
// while the tree opens towards it level by level, so a slow or missing folder does not hold up the
// choice.
void RestoreWindow::showItem(const std::string& relative, bool folder, bool deletedOnly) {
    // Emptying the field brings the tree back if hits were on show, so that the item can be seen
    // there.
    search_->clear();
    // Noted before revealNext(), which may return early and be called again by the model with only
    // this to go on.
    reveal_ = relative;
    select(Selection{relative, folder, false});
    revealNext();
    if (deletedOnly && folder && place_.sourceFolder) {
        // The ticked box would start the list by itself through its handler; blocked, the list is
        // started once, for the folder that was asked for.
        const QSignalBlocker quiet(deletedOnly_);
        deletedOnly_->setChecked(true);
        showDeleted(relative);
    }
}

// Lists what the copy holds below a folder and the source has lost. It uses the same worker as
// search() and the same results page.
void RestoreWindow::showDeleted(const std::string& relativeFolder) {
    if (!place_.sourceFolder) return;
    // A typed search still waiting for its delay must not start later and take this list's place.
    searchDelay_.stop();
    // The work gets copies of the paths and a shared hold on the catalog, so it does not reach
    // into the window from its own thread.
    searching_.start(
        [catalog = catalog_, fs = &fs_, source = *place_.sourceFolder,
         relativeFolder](const OffThread<std::vector<SearchHit>>::Stopped& stopped) {
            return deletedFiles(*catalog, *fs, source, relativeFolder, kSearchLimit, stopped);
        },
        [this, relativeFolder](std::vector<SearchHit> found) {
            // Sorted by path, so files of one folder stand together whatever order they were found
            // in.
            std::sort(found.begin(), found.end(),
                      [](const SearchHit& a, const SearchHit& b) { return a.relativePath < b.relativePath; });
            showHits(found, relativeFolder.empty() ? qL("Bản sao không giữ file nào mà thư mục gốc đã mất")
                                                   : qL("Bản sao không giữ file nào mà %@ đã mất",
                                                        pathForDisplay(relativeFolder).toStdString()));
            Q_EMIT deletedShown();
        });
    searching_.setLimit(std::chrono::seconds(2), [this] { noticeSilence(); });
}

// Opens the tree down to `reveal_`, one level at a time, starting again from the top on each call.
// For "a/b/c.txt" the prefixes looked for are "a", "a/b" and "a/b/c.txt". Levels already listed
// are passed quickly, and the first one still loading ends the call until the model's listed
// signal repeats it.
void RestoreWindow::revealNext() {
    if (!reveal_) return;
    const std::string target = *reveal_;
    QModelIndex at;
    std::size_t from = 0;
    // An empty target is the whole copy, which has no row; the loop is skipped and the request is
    // simply cleared.
    while (from <= target.size() && !target.empty()) {
        const auto slash = target.find('/', from);
        // In the last part no slash is found, and substr() up to npos then gives the whole path.
        const std::string prefix = target.substr(0, slash);
        if (model_->canFetchMore(at)) model_->fetchMore(at);
        // Leaves `reveal_` set, which is what lets the next call resume.
        if (model_->listing(at)) return;  // again when it is listed
        QModelIndex next;
        for (int row = 0; row < model_->rowCount(at) && !next.isValid(); ++row) {
            const QModelIndex child = model_->index(row, 0, at);
            if (child.data(CopyTreeModel::PathRole).toByteArray().toStdString() == prefix) next = child;
        }
        if (!next.isValid()) break;  // not in the copy (yet): the selection says what was asked
        at = next;
        if (slash == std::string::npos) {
            // Cleared before the row is selected, so that later listings do not pull the user back
            // to it.
            reveal_.reset();
            treeView_->scrollTo(at);
            treeView_->setCurrentIndex(at);
            return;
        }
        treeView_->expand(at);
        // Continues after the slash: in "a/b/c.txt" the first slash is at 1, so the next search
        // starts at 2.
        from = slash + 1;
    }
    reveal_.reset();
}

// Cuts the window off from the source once the marker shows the copy is not this job's. With
// `sourceFolder` empty, the checks in restoreToPlace(), restoreFolder(), compare() and
// showDeleted() return early, while restoring into a chosen folder goes on working.
void RestoreWindow::disownSource() {
    place_.sourceFolder.reset();
    const std::string shownCopy =
        displayPath(place_.copyFolder, options_.homePath.isEmpty() ? QDir::homePath() : options_.homePath)
            .toStdString();
    title_->setText(qL(
        "Bản sao ở %@ là của một việc sao lưu khác hoặc của máy khác: chỉ khôi phục vào thư mục bạn chọn.", shownCopy));
    restoreHere_->setVisible(false);
    folderPanel_->setVisible(false);
    updateButtons();
}

// Makes one item the subject of the details. Name, visible panel and buttons change at once; a
// file's versions are asked of the drive and follow when the answer comes, so until then nothing
// of that file can be restored.
void RestoreWindow::select(const std::optional<Selection>& selection) {
    selection_ = selection;
    // The rows of the list are positions in `versions_`, so the two are emptied together. Emptying
    // the list can call updateButtons() on the way, and the range check in chosenItem() covers the
    // moment when they differ.
    versions_.clear();
    versionList_->clear();
    const bool folder = selection && selection->folder;
    versionList_->setVisible(!folder);
    preview_->setVisible(!folder);
    compare_->setVisible(!folder && place_.sourceFolder.has_value());
    folderPanel_->setVisible(folder && place_.sourceFolder.has_value());
    if (selection && selection->path.empty()) {
        selected_->setText(qL("Cả bản sao"));
        selected_->setToolTip({});
    } else if (selection) {
        selected_->setText(pathForDisplay(selection->path));
        if (selection->onlyInVersions)
            selected_->setToolTip(qL("Chỉ còn trong phiên bản cũ"));
        else
            selected_->setToolTip({});
    }
    // Run before the versions are known, which disables the actions that still belonged to the
    // previous item.
    updateButtons();
    // A folder has no versions of its own; its earlier states are the runs in `asOf_`.
    if (!selection || folder) return;
    const std::string path = selection->path;
    looks_.ask<VersionsAnswer>(
        copyLookKey(CopyQuestion::versions, *catalog_, path),
        [catalog = catalog_, path] { return VersionsAnswer{catalog->versions(path)}; }, this,
        [this, path](const std::optional<VersionsAnswer>& versions) {
            // Answers may arrive after the selection moved on; showing them would pair one file's
            // name with another's versions.
            if (!selection_ || selection_->path != path) return;  // another one was selected meanwhile
            if (!versions) return noticeSilence();
            showVersions(versions->list);
        });
}

// Fills the list in the order given and keeps the same order in `versions_`, since chosenItem()
// and measure() find a version by its row number.
void RestoreWindow::showVersions(const std::vector<FileVersion>& versions) {
    versions_ = versions;
    versionList_->clear();
    const std::string locale = Lang::shared().locale();
    const TimePoint now = options_.now();
    for (const FileVersion& version : versions_) {
        const TimePoint modified = timePointOf(version.modified);
        // A version without a run is the one in the copy now and is called that; older ones are
        // named by how long ago they were modified. The exact date is in the tooltip.
        const QString when =
            version.run ? qs(relativeTime(modified, now, locale, TextPlace::lineStart)) : qL("Bản hiện tại");
        auto* item = new QTreeWidgetItem(versionList_, {when, qs(formatBytes(version.size, locale))});
        QString tip = qL("Sửa lần cuối: %@", localDateTime(modified).toStdString());
        if (version.replacedAt)
            tip += QLatin1Char('\n') + qL("Được thay lúc: %@", localDateTime(*version.replacedAt).toStdString());
        item->setToolTip(0, tip);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    versionList_->resizeColumnToContents(1);
    // The first version is chosen for the user, so the buttons work without another click.
    if (versionList_->topLevelItemCount() > 0) versionList_->setCurrentItem(versionList_->topLevelItem(0));
    updateButtons();
    Q_EMIT versionsShown();
}

void RestoreWindow::showRuns(const std::vector<std::string>& runs) {
    for (const std::string& run : runs) {
        // A folder name that does not read as a time is shown as it stands instead of being
        // dropped. The raw name is kept as the entry's data, because that is what restoreFolder()
        // hands on.
        const auto at = runFolderTime(run);
        asOf_->addItem(at ? localDateTime(*at) : qs(run), QByteArray::fromStdString(run));
    }
}

void RestoreWindow::search() {
    // Read when the delay ends, not when a key was pressed, so the search uses the latest text.
    const std::string text = search_->text().trimmed().toStdString();
    if (text.empty()) return;
    // The catalog is held through a shared pointer, so it lives on for a search that ends after
    // the window has closed.
    searching_.start(
        [catalog = catalog_, text](const OffThread<std::vector<SearchHit>>::Stopped& stopped) {
            return catalog->search(text, kSearchLimit, stopped);
        },
        [this](const std::vector<SearchHit>& found) {
            showHits(found, qL("Không tìm thấy tên nào khớp"));
            Q_EMIT searchShown();
        });
    // A search that takes long on a drive gone quiet says so, as the listings do.
    searching_.setLimit(std::chrono::seconds(2), [this] { noticeSilence(); });
}

// Shows hits for both the name search and the deleted files; `none` is the sentence for an empty
// result, which differs between them.
void RestoreWindow::showHits(const std::vector<SearchHit>& found, const QString& none) {
    hits_->clear();
    for (const SearchHit& hit : found) {
        auto* item = new QListWidgetItem(pathForDisplay(hit.relativePath), hits_);
        // The row's text is made for display and may differ from the real name, so the bytes
        // themselves are kept for selecting and restoring.
        item->setData(kPathRole, QByteArray::fromStdString(hit.relativePath));
        item->setData(kFolderRole, hit.folder);
        item->setData(kOnlyInVersionsRole, hit.onlyInVersions);
        // One provider serves all rows and later searches, instead of one for each hit.
        static const QFileIconProvider icons;
        item->setIcon(icons.icon(hit.folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File));
        if (hit.onlyInVersions) {
            QFont font = item->font();
            font.setItalic(true);
            item->setFont(font);
            item->setForeground(palette().color(QPalette::PlaceholderText));
            item->setToolTip(qL("Chỉ còn trong phiên bản cũ"));
        }
    }
    noHits_->setText(none);
    noHits_->setVisible(found.empty());
    browser_->setCurrentIndex(1);
}

// Turns the selection into what a restore works on. A folder needs only its path; a file also
// needs a current row in the version list, so it yields nothing while its versions are still being
// read. An item without a run means the file in the copy now.
std::optional<RestoreItem> RestoreWindow::chosenItem() const {
    if (!selection_) return std::nullopt;
    RestoreItem item{selection_->path, std::nullopt};
    if (selection_->folder) return item;
    QTreeWidgetItem* current = versionList_->currentItem();
    const int row = current ? versionList_->indexOfTopLevelItem(current) : -1;
    // Guards against a row the list still has when `versions_` has already been emptied or
    // replaced.
    if (row < 0 || static_cast<std::size_t>(row) >= versions_.size()) return std::nullopt;
    item.run = versions_[static_cast<std::size_t>(row)].run;
    return item;
}

// For the whole copy, whose path is empty, the source folder's name is used, so a restored folder
// is called what the user calls it; without a source the copy folder's own name stands in.
std::string RestoreWindow::selectedName() const {
    if (!selection_) return {};
    if (!selection_->path.empty()) return lastComponent(selection_->path);
    return place_.sourceFolder ? place_.sourceFolder->filename().native() : place_.copyFolder.filename().native();
}

// Works out each button from three facts: whether a restore is under way, what is chosen, and
// whether there is a source. It keeps nothing itself and can be called at any time once the
// buttons exist.
void RestoreWindow::updateButtons() {
    const bool free = !runner_.busy();
    const std::optional<RestoreItem> item = chosenItem();
    const bool file = selection_ && !selection_->folder;
    restoreHere_->setEnabled(free && file && item.has_value() && place_.sourceFolder.has_value());
    // Unlike the button above, this one also takes folders and needs no source.
    restoreInto_->setEnabled(free && item.has_value());
    // Not tied to `free`: previews and comparisons only read, through `looks_`, and may go on
    // during a restore.
    preview_->setEnabled(file && item.has_value());
    compare_->setEnabled(file && item.has_value() && place_.sourceFolder.has_value());
    restoreFolder_->setEnabled(free && selection_ && selection_->folder && place_.sourceFolder.has_value());
    otherCopy_->setEnabled(free);
}

void RestoreWindow::showState() {
    // Said before anything is asked too, so that nobody wonders why a restore does not start.
    const auto writing = controller_.runningCopy();
    // True when this window's restore is waiting, when the place's own job is running, or when
    // another job is writing to the same folder. Paths are normalised first, so "/a/./b" and
    // "/a/b" count as the same.
    waiting_->setVisible(runner_.waiting() || (place_.job && controller_.runningID() == place_.job) ||
                         (writing && writing->lexically_normal() == place_.copyFolder.lexically_normal()));
    const auto waitingRun = controller_.waitingForRestore();
    // The waiting job is looked up by its ID and may no longer be in the list, hence the null
    // check below.
    const BackupJob* waitingJob = waitingRun ? controller_.job(*waitingRun) : nullptr;
    runWaits_->setVisible(waitingJob &&
                          waitingJob->target().lexically_normal() == place_.copyFolder.lexically_normal());
    // Hidden while the restore waits, as there is no progress to show yet; the notice at the top
    // explains the delay instead.
    progressRow_->setVisible(runner_.busy() && !runner_.waiting());
    // Totals are used only when the count went all the way through. Until then, or if it was cut
    // short, the line below gives just the files and bytes done so far.
    if (toRestore_ && toRestore_->complete) {
        ProgressFigures figures;
        figures.scanned = figures.copied = runner_.files();
        figures.copiedBytes = runner_.bytes();
        figures.firstCopy = true;
        figures.totalFiles = toRestore_->files;
        figures.totalBytes = toRestore_->bytes;
        figures.elapsed = std::chrono::duration_cast<std::chrono::seconds>(options_.now() - restoreStart_);
        progress_->setText(qL("Đã khôi phục %@", progressLine(figures, Lang::shared().locale())));
    } else {
        progress_->setText(qs(
            LN("Đã khôi phục %d file · %@", runner_.files(), formatBytes(runner_.bytes(), Lang::shared().locale()))));
    }
    updateButtons();
}

// Finds out how much a restore will bring back, for the progress line only; the restore does not
// wait for it. The callers run it just before runner_.start(), so the start time is fresh.
void RestoreWindow::measure(const RestoreItem& item, bool folder) {
    // A count left from an earlier restore could otherwise finish now and put its totals on this
    // one.
    measuring_.cancel();
    toRestore_.reset();
    restoreStart_ = options_.now();
    if (!folder) {
        // One file: its size is the version's, known already.
        QTreeWidgetItem* current = versionList_->currentItem();
        const int row = current ? versionList_->indexOfTopLevelItem(current) : -1;
        if (row >= 0 && static_cast<std::size_t>(row) < versions_.size())
            toRestore_ = SourceTally{1, versions_[static_cast<std::size_t>(row)].size, true};
        return;
    }
    // A folder: what the copy holds of it now, which a folder as of a run is close to.
    measuring_.start(
        [fs = &fs_, folder = place_.copyFolder / item.relativePath](const OffThread<SourceTally>::Stopped& stopped) {
            return tallySource(*fs, folder, LeaveOut(), stopped);
        },
        [this](const SourceTally& counted) {
            // A count that was stopped holds too few files, and progress measured against it would
            // pass the total.
            if (counted.complete) toRestore_ = counted;
            showState();
        });
}

// Puts a file back in its old place in steps: a look at what is there now, a question that fits
// what was found, then the restore. The look runs apart from the window so that a slow drive does
// not freeze it, which is why the rest happens in the answer.
void RestoreWindow::restoreToPlace() {
    const std::optional<RestoreItem> item = chosenItem();
    if (!item || !place_.sourceFolder) return;
    const std::string name = selectedName();
    const QString shown = pathForDisplay(name);
    outcome_->clear();
    // Captures a restorer and the item, not the window, because it runs elsewhere.
    auto look = [restorer = runner_.restorerFor(place_), item = *item] {
        return static_cast<int>(restorer.lookInPlace(item));
    };
    // Blocks a second click while the look is under way; updateButtons() in the answer brings the
    // button back if it is still allowed.
    restoreHere_->setEnabled(false);
    looks_.ask<int>(
        copyLookKey(CopyQuestion::inPlace, *catalog_, *item), look, this,
        [this, item = *item, shown](const std::optional<int>& answer) {
            updateButtons();
            if (!answer) {
                noticeSilence();
                Q_EMIT restoreDone();
                return;
            }
            const auto inPlace = static_cast<Restorer::InPlace>(*answer);
            // An identical file needs no restore, so nothing is asked and nothing is moved to the
            // Trash.
            if (inPlace == Restorer::InPlace::same) {
                outcome_->setText(qL("%@ ở chỗ cũ đã giống hệt bản này: không có gì phải làm.", shown.toStdString()));
                Q_EMIT restoreDone();
                return;
            }
            // The two wordings differ because replacing moves the user's present file to the
            // Trash, and that must be said before they agree.
            const QString question =
                inPlace == Restorer::InPlace::replace
                    ? qL("%@ hiện có sẽ được chuyển vào Thùng rác, rồi bản đã chọn được đặt vào chỗ của nó.",
                         shown.toStdString())
                    : qL("%@ sẽ được đặt lại vào chỗ cũ trong thư mục gốc.", shown.toStdString());
            if (!options_.confirm(question, qL("Khôi phục"))) {
                // Sent on a refusal too, so whoever waits for the signal hears of each way this
                // can end.
                Q_EMIT restoreDone();
                return;
            }
            measure(item, false);
            runner_.start(place_, [item](Restorer& restorer, const Restorer::Progress& progress,
                                         const Restorer::IsCancelled& cancelled) {
                return restorer.toPlace(item, progress, cancelled);
            });
        });
}

// Opens a copy of the chosen version, made in the window's preview folder, so the application that
// shows it never has the backup's own file open.
void RestoreWindow::preview() {
    const std::optional<RestoreItem> item = chosenItem();
    if (!item || !selection_ || selection_->folder) return;
    outcome_->clear();
    // The folder is made at the first preview and used again for later ones. If making it fails
    // the member stays empty, so the next click tries again.
    if (previewFolder_.empty()) {
        auto made = makePreviewFolder(options_.previewBase);
        if (!made) {
            outcome_->setText(qL("Không xem trước được bản này: %@", errorText(made.error())));
            Q_EMIT lookDone();
            return;
        }
        previewFolder_ = *made;
    }
    looks_.ask<PreviewAnswer>(
        copyLookKey(CopyQuestion::preview, *catalog_, *item),
        [fs = &fs_, copy = place_.copyFolder, item = *item, folder = previewFolder_] {
            auto made = copyForPreview(*fs, copy, item, folder);
            // The sign changes here, so that PreviewAnswer holds a positive errno like the one
            // makePreviewFolder() gives.
            return made ? PreviewAnswer{*made, 0} : PreviewAnswer{{}, -made.error()};
        },
        this,
        [this](const std::optional<PreviewAnswer>& answer) {
            if (!answer) {
                noticeSilence();
            } else if (answer->error != 0) {
                outcome_->setText(qL("Không xem trước được bản này: %@", errorText(answer->error)));
            } else {
                const QUrl url = fileUrl(answer->path.native());
                // A function given in the options takes over entirely, and only the desktop's own
                // opening is checked for failure.
                if (options_.openUrl)
                    options_.openUrl(url);
                else if (!QDesktopServices::openUrl(url))
                    outcome_->setText(qL("Không có ứng dụng nào mở được %@.",
                                         pathForDisplay(answer->path.filename().native()).toStdString()));
            }
            Q_EMIT lookDone();
        });
}

// Sets a version against the file now in the source. Reading and comparing happen in
// compareTexts(), apart from the window; the answer opens a dialog or explains in `outcome_` why
// there is none.
void RestoreWindow::compare() {
    const std::optional<RestoreItem> item = chosenItem();
    if (!item || !selection_ || selection_->folder || !place_.sourceFolder) return;
    outcome_->clear();
    QTreeWidgetItem* version = versionList_->currentItem();
    // Taken now, because another row may be chosen before the answer comes and the dialog must
    // name the version that was compared.
    const QString when = version ? version->text(0) : QString();
    const QString shown = pathForDisplay(lastComponent(item->relativePath));
    looks_.ask<CompareAnswer>(
        copyLookKey(CopyQuestion::compare, *catalog_, *item),
        [fs = &fs_, copy = place_.copyFolder, source = *place_.sourceFolder, item = *item] {
            return compareTexts(*fs, copy, source, item);
        },
        this,
        [this, when, shown](const std::optional<CompareAnswer>& answer) {
            using P = CompareAnswer::Problem;
            const std::string name = shown.toStdString();
            if (!answer) {
                noticeSilence();
            } else if (answer->problem == P::none) {
                // A child of this window that is deleted when closed, so several comparisons can
                // be open at once and go with the window.
                auto* dialog = new TextDiffDialog(shown, qL("Phiên bản: %@", when.toStdString()), answer->rows, this);
                dialog->setAttribute(Qt::WA_DeleteOnClose);
                dialog->show();
            } else if (answer->problem == P::noCurrent) {
                outcome_->setText(qL("Thư mục gốc không còn %@ để so sánh.", name));
            } else if (answer->problem == P::notText) {
                outcome_->setText(qL("Chỉ so sánh được file chữ; hãy dùng Xem trước."));
            } else if (answer->problem == P::tooLarge) {
                outcome_->setText(qL("%@ quá lớn để so sánh từng dòng; hãy dùng Xem trước.", name));
            } else if (answer->problem == P::tooDifferent) {
                outcome_->setText(qL("Hai bản khác nhau quá nhiều để so sánh từng dòng; hãy dùng Xem trước."));
            } else {
                // What is left are failed reads of either file, whose codes are still negative.
                outcome_->setText(qL("Không so sánh được: %@", errorText(-answer->error)));
            }
            Q_EMIT lookDone();
        });
}

// Takes a file or a folder, and needs no source, so it is the way to restore from another
// computer's copy.
void RestoreWindow::restoreInto() {
    const std::optional<RestoreItem> item = chosenItem();
    if (!item) return;
    const auto folder = options_.pickFolder(qL("Chọn thư mục để khôi phục vào"), qL("Khôi phục vào đây"));
    // The user gave up choosing; the previous outcome stays on show because it is cleared only
    // after this.
    if (!folder) return;
    outcome_->clear();
    measure(*item, selection_ && selection_->folder);
    runner_.start(place_, [item = *item, folder = *folder](Restorer& restorer, const Restorer::Progress& progress,
                                                           const Restorer::IsCancelled& cancelled) {
        return restorer.into({item}, folder, progress, cancelled);
    });
}

// Brings a folder back as a new one, either as it is now or as a chosen run saw it. The new name
// carries the day, and the same string goes into the question and to the restorer, so the user
// agrees to the name that is really used.
void RestoreWindow::restoreFolder() {
    if (!selection_ || !selection_->folder || !place_.sourceFolder) return;
    const QByteArray chosen = asOf_->currentData().toByteArray();
    const std::optional<std::string> run =
        chosen.isEmpty() ? std::nullopt : std::optional<std::string>(chosen.toStdString());
    // The date for the name: the run's own time, or the present moment when "now" is chosen or the
    // run's name does not read as a time. The run itself is still passed on below.
    const QDateTime asOf = [&] {
        if (run)
            if (const auto at = runFolderTime(*run)) return *at;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(options_.now().time_since_epoch()).count();
        return QDateTime::fromMSecsSinceEpoch(ms);
    }();
    const std::string newName = restoredFolderName(selectedName(), asOf);
    const QString question =
        qL("Thư mục mới “%@” sẽ được tạo cạnh thư mục gốc, với các file như lúc %@. Không file nào hiện có bị thay.",
           pathForDisplay(newName).toStdString(), isoDateTime(asOf).toStdString());
    if (!options_.confirm(question, qL("Khôi phục thư mục"))) return;
    outcome_->clear();
    // The run has no effect on the count, which is taken from the copy as it stands now.
    measure(RestoreItem{selection_->path, run}, true);
    runner_.start(place_,
                  [path = selection_->path, run, newName](Restorer& restorer, const Restorer::Progress& progress,
                                                          const Restorer::IsCancelled& cancelled) {
                      return restorer.folderAsOf(path, run, newName, progress, cancelled);
                  });
}

// Opens another copy with this window's options, except for functions that takeDefaults() made:
// they capture this window and would be called after it has gone.
void RestoreWindow::openOtherCopy() {
    RestoreWindowOptions passed = options_;
    if (ownPick_) passed.pickFolder = nullptr;
    if (ownConfirm_) passed.confirm = nullptr;
    // The new window gets this one's parent where there is one, so it does not close along with
    // this window.
    openPicked(controller_, parentWidget() ? parentWidget() : this, passed,
               [window = QPointer<RestoreWindow>(this)](const QString& problem) {
                   // The answer may come after this window was deleted; the guarded pointer is
                   // null then and the message is dropped.
                   if (window) window->outcome_->setText(problem);
               });
}

// Lets the user pick a folder, checks off the window's thread that it is a copy, and opens it.
// Problems go to `tell`, since there may be no restore window to show them in. Picking nothing
// ends it silently.
void RestoreWindow::openPicked(BackupController& controller, QWidget* parent, RestoreWindowOptions options,
                               std::function<void(const QString&)> tell) {
    if (!options.pickFolder)
        options.pickFolder = [parent](const QString& title, const QString& prompt) {
            return pickFolder(parent, title, prompt);
        };
    const auto folder = options.pickFolder(qL("Chọn thư mục bản sao VekBackup trên ổ"), qL("Mở bản sao"));
    if (!folder) return;
    FileSystem* fs = options.fs ? options.fs : &systemFileSystem();
    // The controller's looks, which the main window's owner keeps: the window asking may be gone
    // when the answer comes, and then nothing opens.
    // The marker's job, not the path, says whose copy it is: a job here whose copy folder is at this
    // path but holds another job's copy (another drive mounted there) gets no "to its place".
    using Owner = std::optional<std::optional<Uuid>>;  // none: no marker, not a copy of ours
    controller.folderLooks().looks().ask<Owner>(
        "copy folder\n" + folder->native(),
        [fs, folder = *folder]() -> Owner {
            // The two levels of Owner are filled here: an empty outer value for a folder that is
            // not a copy, otherwise whatever owner the marker names, which may itself be empty.
            if (!CopyCatalog::isCopyFolder(*fs, folder)) return std::nullopt;
            return CopyCatalog::copyOwner(*fs, folder);
        },
        parent,
        [&controller, parent, options, tell = std::move(tell), folder = *folder](const std::optional<Owner>& answer) {
            if (!answer)
                return tell(qL("Ổ chứa bản sao không trả lời. Cửa sổ vẫn dùng được; hãy thử lại khi ổ sẵn sàng."));
            if (!*answer)
                return tell(
                    qL("%@ không phải một bản sao do VekBackup tạo.", pathForDisplay(folder.native()).toStdString()));
            // Starts as a copy of no known job, with the folder's name for a title and no source.
            // It becomes a job's place only if both the path and the marker match one of the jobs
            // here.
            CopyPlace other{std::nullopt, pathForDisplay(folder.filename().native()), folder, std::nullopt};
            for (const BackupJob& job : controller.jobs())
                if (job.target() == folder && **answer == job.id) other = {job.id, qs(job.name()), folder, job.source};
            RestoreWindow::open(controller, other, parent, options);
        });
}

// The last step of a restore the runner has reported on: it shows the result, brings buttons and
// notices up to date, and then tells listeners.
void RestoreWindow::finished(const RestoreReport& report) {
    outcome_->setText(restoreOutcomeText(report, kOutcomeListed));
    showState();
    Q_EMIT restoreDone();
    // Completes a close that closeEvent() put off. Deletion is deferred because this runs inside a
    // signal from `runner_`, which is a part of this window.
    if (closeWhenDone_) deleteLater();
}

void RestoreWindow::closeEvent(QCloseEvent* event) {
    // A restore under way finishes and is reported; the window goes once it has.
    if (runner_.busy()) {
        // The window is only hidden and the event refused. Accepting it would delete the window on
        // close, and the runner with it, in the middle of a restore; finished() deletes it later.
        closeWhenDone_ = true;
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace vek
