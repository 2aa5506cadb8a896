// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/RestoreWindow.h"

#include <unistd.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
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
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/model/BackupController.h"
#include "app/model/DateText.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/views/Accessibility.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/FolderPicker.h"
#include "app/views/JobCard.h"
#include "app/views/OneWindowEach.h"
#include "app/views/RestoreTexts.h"
#include "app/views/Style.h"
#include "core/engine/FormatBytes.h"
#include "core/engine/ProgressLine.h"
#include "core/engine/UserDataDir.h"
#include "core/lang/Lang.h"
#include "core/lang/RelativeTime.h"

namespace vek {

namespace fs = std::filesystem;

namespace {

// Typing settles before the drive is searched.
constexpr int kSearchDelayMs = 300;
constexpr std::size_t kSearchLimit = 500;
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kOnlyInVersionsRole = Qt::UserRole + 2;

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file's versions as a look answers them: held whole, never compared.
struct Versions {
    std::vector<FileVersion> list;
};

// The look's key: what is asked, of which copy.
std::string key(const char* question, const CopyCatalog& catalog, const std::string& path = {}) {
    return std::string(question) + '\n' + catalog.copyFolder().native() + '\n' + path;
}

}  // namespace

RestoreWindow::RestoreWindow(BackupController& controller, CopyPlace place, RestoreWindowOptions options,
                             QWidget* parent)
    : QWidget(parent),
      controller_(controller),
      place_(std::move(place)),
      options_(std::move(options)),
      fs_(options_.fs ? *options_.fs : systemFileSystem()),
      catalog_(std::make_shared<const CopyCatalog>(fs_, place_.copyFolder)),
      runner_(controller, controller.notifier(), controller.history(), fs_,
              options_.dataHome.empty() ? userDataDir() : options_.dataHome) {
    setObjectName(QStringLiteral("restore:") + pathForDisplay(place_.copyFolder.native()));
    setWindowFlag(Qt::Window);
    setWindowTitle(qL("Khôi phục từ %@", place_.name.toStdString()));
    installAccessibleRoles();
    // Escape closes it, as it does a dialog; a restore under way still finishes (closeEvent).
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    if (!options_.now) options_.now = [] { return Clock::now(); };
    // The defaults below speak of this window: another window opened from here makes its own.
    ownPick_ = !options_.pickFolder;
    ownConfirm_ = !options_.confirm;
    if (!options_.pickFolder)
        options_.pickFolder = [this](const QString& title, const QString& prompt) {
            return pickFolder(this, title, prompt);
        };
    if (!options_.confirm)
        options_.confirm = [this](const QString& question, const QString& action) {
            QMessageBox box(QMessageBox::Question, windowTitle(), question, QMessageBox::NoButton, this);
            QPushButton* yes = box.addButton(action, QMessageBox::AcceptRole);
            box.addButton(qL("Huỷ"), QMessageBox::RejectRole);
            box.setDefaultButton(yes);
            box.exec();
            return box.clickedButton() == yes;
        };
    if (options_.lookClock) looks_.setClock(options_.lookClock);
    model_ = new CopyTreeModel(catalog_, looks_, this);

    auto* column = new QVBoxLayout(this);
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("restoreTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(style::emphasised());
    title_->setWordWrap(true);
    const std::string shownCopy =
        displayPath(place_.copyFolder, options_.homePath.isEmpty() ? QDir::homePath() : options_.homePath)
            .toStdString();
    title_->setText(place_.sourceFolder
                        ? qL("Bản sao của %@ ở %@", place_.name.toStdString(), shownCopy)
                        : qL("Bản sao ở %@ (không rõ bản gốc: chỉ khôi phục vào thư mục bạn chọn)", shownCopy));
    column->addWidget(title_);
    waiting_ = new QLabel(qL("Đang sao lưu việc này; khôi phục sẽ bắt đầu khi lần sao lưu xong."), this);
    waiting_->setObjectName(QStringLiteral("waitingForRun"));
    waiting_->setWordWrap(true);
    style::setTone(waiting_, "orange");
    column->addWidget(waiting_);
    silent_ = new QLabel(qL("Ổ chứa bản sao không trả lời. Cửa sổ vẫn dùng được; hãy thử lại khi ổ sẵn sàng."), this);
    silent_->setObjectName(QStringLiteral("driveSilent"));
    silent_->setWordWrap(true);
    style::setTone(silent_, "orange");
    silent_->hide();
    column->addWidget(silent_);

    search_ = new QLineEdit(this);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(qL("Tìm theo tên, cả trong phiên bản cũ…"));
    search_->setClearButtonEnabled(true);
    search_->setAccessibleName(qL("Tìm theo tên, cả trong phiên bản cũ…"));
    column->addWidget(search_);

    auto* split = new QSplitter(this);
    split->addWidget(buildBrowser());
    split->addWidget(buildDetails());
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    column->addWidget(split, 1);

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
    column->addLayout(buttons);
    column->addWidget(buildProgressRow());
    outcome_ = new QLabel(this);
    outcome_->setObjectName(QStringLiteral("outcome"));
    outcome_->setTextFormat(Qt::PlainText);
    outcome_->setWordWrap(true);
    outcome_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(outcome_);
    column->addWidget(buildFooter());

    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(kSearchDelayMs);
    connect(search_, &QLineEdit::textChanged, this, [this] {
        searching_.cancel();
        if (search_->text().trimmed().isEmpty()) {
            searchDelay_.stop();
            browser_->setCurrentWidget(treeView_);
            noHits_->hide();
            return;
        }
        searchDelay_.start();
    });
    connect(&searchDelay_, &QTimer::timeout, this, &RestoreWindow::search);
    connect(&runner_, &RestoreRunner::stateChanged, this, &RestoreWindow::showState);
    connect(&controller_, &BackupController::runningIDChanged, this, &RestoreWindow::showState);
    connect(&runner_, &RestoreRunner::progressed, this, &RestoreWindow::showState);
    connect(&runner_, &RestoreRunner::finished, this, &RestoreWindow::finished);
    connect(model_, &CopyTreeModel::unreadable, this, [this](const QModelIndex&, int error) {
        if (error == 0) noticeSilence();
    });
    connect(&looks_, &DiskLooks::answersChanged, this, [this] {
        if (!looks_.silent(key("list", *catalog_))) return;
        noticeSilence();
    });

    // The runs of older versions, for the folder's "as it was" choice.
    looks_.ask<std::vector<std::string>>(
        key("runs", *catalog_), [catalog = catalog_] { return catalog->runs(); }, this,
        [this](const std::optional<std::vector<std::string>>& runs) {
            if (runs)
                showRuns(*runs);
            else
                noticeSilence();
        });

    resize(760, 540);
    // The copy folder's own entries at once; every folder below waits until it is opened.
    model_->fetchMore({});
    // Nothing chosen yet: the whole copy, which can be restored as a folder.
    select(Selection{{}, true, false});
    showState();
}

RestoreWindow::~RestoreWindow() = default;

RestoreWindow* RestoreWindow::open(BackupController& controller, const CopyPlace& place, QWidget* parent,
                                   RestoreWindowOptions options) {
    const QString name = QStringLiteral("restore:") + pathForDisplay(place.copyFolder.native());
    return showOneWindowEach<RestoreWindow>(
        parent, name, [&] { return new RestoreWindow(controller, place, std::move(options), parent); });
}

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

    connect(treeView_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid()) return select(Selection{{}, true, false});
                select(Selection{current.data(CopyTreeModel::PathRole).toByteArray().toStdString(),
                                 current.data(CopyTreeModel::FolderRole).toBool(),
                                 current.data(CopyTreeModel::OnlyInVersionsRole).toBool()});
            });
    connect(hits_, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* current) {
        if (!current) return select(Selection{{}, true, false});
        select(Selection{current->data(kPathRole).toByteArray().toStdString(), current->data(kFolderRole).toBool(),
                         current->data(kOnlyInVersionsRole).toBool()});
    });
    return browser_;
}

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

    folderPanel_ = new QWidget(details);
    folderPanel_->setObjectName(QStringLiteral("folderPanel"));
    auto* folderLayout = new QVBoxLayout(folderPanel_);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    auto* asOfTitle = new QLabel(qL("Thư mục như lúc:"), folderPanel_);
    asOf_ = new QComboBox(folderPanel_);
    asOf_->setObjectName(QStringLiteral("asOf"));
    asOf_->setAccessibleName(qL("Thư mục như lúc:"));
    asOfTitle->setBuddy(asOf_);
    asOf_->addItem(qL("Bây giờ"));
    restoreFolder_ = new QPushButton(qL("Khôi phục thư mục…"), folderPanel_);
    restoreFolder_->setObjectName(QStringLiteral("restoreFolder"));
    restoreFolder_->setToolTip(qL("Tạo một thư mục mới cạnh thư mục gốc, với các file như lúc đã chọn"));
    folderLayout->addWidget(asOfTitle);
    folderLayout->addWidget(asOf_);
    folderLayout->addWidget(restoreFolder_, 0, Qt::AlignLeft);
    folderLayout->addStretch(1);
    layout->addWidget(folderPanel_, 1);

    connect(versionList_, &QTreeWidget::currentItemChanged, this, &RestoreWindow::updateButtons);
    connect(restoreFolder_, &QPushButton::clicked, this, &RestoreWindow::restoreFolder);
    return details;
}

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
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    return footer;
}

void RestoreWindow::noticeSilence() { silent_->show(); }

void RestoreWindow::select(const std::optional<Selection>& selection) {
    selection_ = selection;
    versions_.clear();
    versionList_->clear();
    const bool folder = selection && selection->folder;
    versionList_->setVisible(!folder);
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
    updateButtons();
    if (!selection || folder) return;
    const std::string path = selection->path;
    looks_.ask<Versions>(
        key("versions", *catalog_, path), [catalog = catalog_, path] { return Versions{catalog->versions(path)}; },
        this,
        [this, path](const std::optional<Versions>& versions) {
            if (!selection_ || selection_->path != path) return;  // another one was selected meanwhile
            if (!versions) return noticeSilence();
            showVersions(versions->list);
        });
}

void RestoreWindow::showVersions(const std::vector<FileVersion>& versions) {
    versions_ = versions;
    versionList_->clear();
    const std::string locale = Lang::shared().locale();
    const TimePoint now = options_.now();
    for (const FileVersion& version : versions_) {
        const TimePoint modified = timePointOf(version.modified);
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
    if (versionList_->topLevelItemCount() > 0) versionList_->setCurrentItem(versionList_->topLevelItem(0));
    updateButtons();
    Q_EMIT versionsShown();
}

void RestoreWindow::showRuns(const std::vector<std::string>& runs) {
    for (const std::string& run : runs) {
        const auto at = runFolderTime(run);
        asOf_->addItem(at ? localDateTime(*at) : qs(run), QByteArray::fromStdString(run));
    }
}

void RestoreWindow::search() {
    const std::string text = search_->text().trimmed().toStdString();
    if (text.empty()) return;
    searching_.start(
        [catalog = catalog_, text](const OffThread<std::vector<SearchHit>>::Stopped& stopped) {
            return catalog->search(text, kSearchLimit, stopped);
        },
        [this](const std::vector<SearchHit>& found) {
            hits_->clear();
            for (const SearchHit& hit : found) {
                auto* item = new QListWidgetItem(pathForDisplay(hit.relativePath), hits_);
                item->setData(kPathRole, QByteArray::fromStdString(hit.relativePath));
                item->setData(kFolderRole, hit.folder);
                item->setData(kOnlyInVersionsRole, hit.onlyInVersions);
                static const QFileIconProvider icons;
                item->setIcon(
                    icons.icon(hit.folder ? QAbstractFileIconProvider::Folder : QAbstractFileIconProvider::File));
                if (hit.onlyInVersions) {
                    QFont font = item->font();
                    font.setItalic(true);
                    item->setFont(font);
                    item->setForeground(palette().color(QPalette::PlaceholderText));
                    item->setToolTip(qL("Chỉ còn trong phiên bản cũ"));
                }
            }
            noHits_->setVisible(found.empty());
            browser_->setCurrentIndex(1);
            Q_EMIT searchShown();
        });
    // A search that takes long on a drive gone quiet says so, as the listings do.
    searching_.setLimit(std::chrono::seconds(2), [this] { noticeSilence(); });
}

std::optional<RestoreItem> RestoreWindow::chosenItem() const {
    if (!selection_) return std::nullopt;
    RestoreItem item{selection_->path, std::nullopt};
    if (selection_->folder) return item;
    QTreeWidgetItem* current = versionList_->currentItem();
    const int row = current ? versionList_->indexOfTopLevelItem(current) : -1;
    if (row < 0 || static_cast<std::size_t>(row) >= versions_.size()) return std::nullopt;
    item.run = versions_[static_cast<std::size_t>(row)].run;
    return item;
}

std::string RestoreWindow::selectedName() const {
    if (!selection_) return {};
    if (!selection_->path.empty()) return lastComponent(selection_->path);
    return place_.sourceFolder ? place_.sourceFolder->filename().native() : place_.copyFolder.filename().native();
}

void RestoreWindow::updateButtons() {
    const bool free = !runner_.busy();
    const std::optional<RestoreItem> item = chosenItem();
    const bool file = selection_ && !selection_->folder;
    restoreHere_->setEnabled(free && file && item.has_value() && place_.sourceFolder.has_value());
    restoreInto_->setEnabled(free && item.has_value());
    restoreFolder_->setEnabled(free && selection_ && selection_->folder && place_.sourceFolder.has_value());
    otherCopy_->setEnabled(free);
}

void RestoreWindow::showState() {
    // Said before anything is asked too, so that nobody wonders why a restore does not start.
    waiting_->setVisible(runner_.waiting() || (place_.job && controller_.runningID() == place_.job));
    progressRow_->setVisible(runner_.busy() && !runner_.waiting());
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

void RestoreWindow::measure(const RestoreItem& item, bool folder) {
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
            if (counted.complete) toRestore_ = counted;
            showState();
        });
}

void RestoreWindow::restoreToPlace() {
    const std::optional<RestoreItem> item = chosenItem();
    if (!item || !place_.sourceFolder) return;
    const std::string name = selectedName();
    const QString shown = pathForDisplay(name);
    outcome_->clear();
    auto look = [fs = &fs_, copy = place_.copyFolder, source = *place_.sourceFolder,
                 data = options_.dataHome.empty() ? userDataDir() : options_.dataHome, item = *item] {
        return static_cast<int>(Restorer(*fs, copy, source, data, ::getuid()).lookInPlace(item));
    };
    restoreHere_->setEnabled(false);
    looks_.ask<int>(
        key("in place", *catalog_, item->relativePath + '\n' + item->run.value_or(std::string())), look, this,
        [this, item = *item, shown](const std::optional<int>& answer) {
            updateButtons();
            if (!answer) {
                noticeSilence();
                Q_EMIT restoreDone();
                return;
            }
            const auto inPlace = static_cast<Restorer::InPlace>(*answer);
            if (inPlace == Restorer::InPlace::same) {
                outcome_->setText(qL("%@ ở chỗ cũ đã giống hệt bản này: không có gì phải làm.", shown.toStdString()));
                Q_EMIT restoreDone();
                return;
            }
            const QString question =
                inPlace == Restorer::InPlace::replace
                    ? qL("%@ hiện có sẽ được chuyển vào Thùng rác, rồi bản đã chọn được đặt vào chỗ của nó.",
                         shown.toStdString())
                    : qL("%@ sẽ được đặt lại vào chỗ cũ trong thư mục gốc.", shown.toStdString());
            if (!options_.confirm(question, qL("Khôi phục"))) {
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

void RestoreWindow::restoreInto() {
    const std::optional<RestoreItem> item = chosenItem();
    if (!item) return;
    const auto folder = options_.pickFolder(qL("Chọn thư mục để khôi phục vào"), qL("Khôi phục vào đây"));
    if (!folder) return;
    outcome_->clear();
    measure(*item, selection_ && selection_->folder);
    runner_.start(place_, [item = *item, folder = *folder](Restorer& restorer, const Restorer::Progress& progress,
                                                           const Restorer::IsCancelled& cancelled) {
        return restorer.into({item}, folder, progress, cancelled);
    });
}

void RestoreWindow::restoreFolder() {
    if (!selection_ || !selection_->folder || !place_.sourceFolder) return;
    const QByteArray chosen = asOf_->currentData().toByteArray();
    const std::optional<std::string> run =
        chosen.isEmpty() ? std::nullopt : std::optional<std::string>(chosen.toStdString());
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
    measure(RestoreItem{selection_->path, run}, true);
    runner_.start(place_,
                  [path = selection_->path, run, newName](Restorer& restorer, const Restorer::Progress& progress,
                                                          const Restorer::IsCancelled& cancelled) {
                      return restorer.folderAsOf(path, run, newName, progress, cancelled);
                  });
}

void RestoreWindow::openOtherCopy() {
    RestoreWindowOptions passed = options_;
    if (ownPick_) passed.pickFolder = nullptr;
    if (ownConfirm_) passed.confirm = nullptr;
    openPicked(controller_, parentWidget() ? parentWidget() : this, passed,
               [window = QPointer<RestoreWindow>(this)](const QString& problem) {
                   if (window) window->outcome_->setText(problem);
               });
}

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
    controller.folderLooks().looks().ask<bool>(
        "copy folder\n" + folder->native(), [fs, folder = *folder] { return CopyCatalog::isCopyFolder(*fs, folder); },
        parent,
        [&controller, parent, options, tell = std::move(tell), folder = *folder](const std::optional<bool>& answer) {
            if (!answer)
                return tell(qL("Ổ chứa bản sao không trả lời. Cửa sổ vẫn dùng được; hãy thử lại khi ổ sẵn sàng."));
            if (!*answer)
                return tell(
                    qL("%@ không phải một bản sao do VekBackup tạo.", pathForDisplay(folder.native()).toStdString()));
            CopyPlace other{std::nullopt, pathForDisplay(folder.filename().native()), folder, std::nullopt};
            for (const BackupJob& job : controller.jobs())
                if (job.target() == folder) other = {job.id, qs(job.name()), folder, job.source};
            RestoreWindow::open(controller, other, parent, options);
        });
}

void RestoreWindow::finished(const RestoreReport& report) {
    outcome_->setText(qs(report.summary()));
    showState();
    Q_EMIT restoreDone();
    if (closeWhenDone_) deleteLater();
}

void RestoreWindow::closeEvent(QCloseEvent* event) {
    // A restore under way finishes and is reported; the window goes once it has.
    if (runner_.busy()) {
        closeWhenDone_ = true;
        hide();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

}  // namespace vek
