// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/BackupView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppInfo.h"
#include "app/model/BackupController.h"
#include "app/model/LanguageChoice.h"
#include "app/model/LeaveOutLines.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/platform/LoginItem.h"
#include "app/updater/UpdateChecker.h"
#include "app/views/Accessibility.h"
#include "app/views/FolderPicker.h"
#include "app/views/LanguageMenu.h"
#include "app/views/LeaveOutDialog.h"
#include "app/views/RestoreWindow.h"
#include "app/views/RunDetailsDialog.h"
#include "app/views/Style.h"
#include "app/views/UpdateViews.h"

namespace vek {

namespace {

// The application's name heads our alerts as written, in every language.
const QString kAppTitle = QStringLiteral(VEK_APP_NAME);

// Only builds the box; the caller adds buttons and opens it. The box deletes itself when it
// closes, so a pointer kept to it must be dropped when finished() fires.
QMessageBox* makeAlert(QWidget* parent, const char* name) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(kAppTitle);
    box->setIcon(QMessageBox::NoIcon);
    // Messages quote folder names and paths: shown as written, never read as markup, still wrapped.
    box->setTextFormat(Qt::PlainText);
    // The label is looked up by the object name Qt gives it inside the box; if it is not found,
    // the text is merely left without forced wrapping.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) label->setWordWrap(true);
    return box;
}

// A confirmation whose question stays visible whatever the desktop does with window titles: it is
// the box's bold main text, and the explanation follows underneath.
QMessageBox* makeConfirmation(QWidget* parent, const char* name) {
    QMessageBox* box = makeAlert(parent, name);
    box->setIcon(QMessageBox::Warning);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
    }
    // Both buttons start without text: retranslateConfirmations() fills them in, finding them by
    // these object names, and askConfirmation() recognises a yes by "confirmButton".
    auto* confirm = box->addButton(QString(), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmButton"));
    auto* cancel = box->addButton(QString(), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Enter and Escape both lead to cancel, so the destructive choice takes a deliberate press of
    // the other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

// A name that matches no button is passed over silently, so it must be the one set when the box
// was built.
void setButtonText(QMessageBox* box, const char* name, const QString& text) {
    if (auto* button = box->findChild<QAbstractButton*>(QString::fromLatin1(name))) button->setText(text);
}

}  // namespace

BackupView::BackupView(BackupController& controller, LanguageChoice& lang, UpdateChecker& updater, LoginItem& login,
                       QWidget* parent, BackupViewOptions options)
    : QWidget(parent), controller_(controller), lang_(lang), updater_(updater), login_(login) {
    style::ensureResources();
    installAccessibleRoles();
    setObjectName(QStringLiteral("backupView"));

    context_.homePath = options.homePath.isEmpty() ? QDir::homePath() : options.homePath;
    context_.openUrl = options.openUrl ? options.openUrl : [](const QUrl& url) {
        // Nothing to report when the copy folder does not exist yet: the file manager says so itself.
        QDesktopServices::openUrl(url);
    };
    context_.now = options.now ? options.now : [] { return Clock::now(); };
    // A chooser handed in goes to the restore windows too; without one each window opens the real
    // chooser over itself, so that answering it does not bring the main window over the one asking.
    pickForRestore_ = options.pickFolder;
    pickFolder_ =
        options.pickFolder ? std::move(options.pickFolder) : [this](const QString& title, const QString& prompt) {
            return pickFolder(window(), title, prompt);
        };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new UpdateBanner(updater_, lang_, true, this));

    main_ = new QStackedWidget(this);
    emptyState_ = buildEmptyState();
    main_->addWidget(emptyState_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("jobList"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop of its own, which would show nothing: Tab goes from card to card, and the list
    // scrolls to the control that takes the focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    auto* list = new QWidget(scroll_);
    list->setAutoFillBackground(false);
    cardList_ = new QVBoxLayout(list);
    cardList_->setContentsMargins(16, 16, 16, 16);
    cardList_->setSpacing(12);
    cardList_->addStretch(1);
    scroll_->setWidget(list);
    scroll_->viewport()->setAutoFillBackground(false);
    main_->addWidget(scroll_);
    layout->addWidget(main_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    layout->addWidget(buildFooter());

    connect(&controller_, &BackupController::jobsChanged, this, &BackupView::redrawCards);
    connect(&controller_, &BackupController::runningIDChanged, this, &BackupView::redrawCards);
    connect(&controller_, &BackupController::waitingChanged, this, &BackupView::redrawCards);
    connect(&controller_, &BackupController::runningInfoChanged, this, [this] {
        for (JobCard* card : cards_) card->refreshRunningInfo();
    });
    connect(&controller_, &BackupController::runningProgressChanged, this, [this] {
        for (JobCard* card : cards_) card->refreshRunningInfo();
    });
    connect(&controller_, &BackupController::messageChanged, this, [this] { syncAlert(Alert::message); });
    connect(&controller_, &BackupController::newCopyAsked, this, &BackupView::askNewCopy);
    connect(&updater_, &UpdateChecker::messageChanged, this, [this] { syncAlert(Alert::update); });
    connect(&lang_, &LanguageChoice::choiceChanged, this, &BackupView::retranslate);
    // An answer about a folder changed: redraw from the answers, without asking again.
    connect(&controller_.folderLooks().looks(), &DiskLooks::answersChanged, this, [this] {
        for (JobCard* card : cards_) card->refresh(false);
    });
    // Drives come and go and relative times age while nothing else happens.
    auto* minute = new QTimer(this);
    minute->setInterval(std::chrono::minutes(1));
    connect(minute, &QTimer::timeout, this, &BackupView::recheck);
    minute->start();

    retranslate();
}

BackupView::~BackupView() = default;

QWidget* BackupView::buildEmptyState() {
    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("emptyState"));
    auto* column = new QVBoxLayout(panel);
    column->setSpacing(12);
    column->addStretch(1);

    auto* icon = new QLabel(panel);
    icon->setObjectName(QStringLiteral("emptyIcon"));
    icon->setProperty("iconName", QStringLiteral("drive-harddisk"));
    icon->setPixmap(style::icon({"drive-harddisk"}, "drive").pixmap(48, 48, QIcon::Disabled));
    column->addWidget(icon, 0, Qt::AlignHCenter);

    emptyTitle_ = new QLabel(panel);
    emptyTitle_->setObjectName(QStringLiteral("emptyTitle"));
    emptyTitle_->setFont(style::subtitle());
    column->addWidget(emptyTitle_, 0, Qt::AlignHCenter);

    emptyText_ = new QLabel(panel);
    emptyText_->setObjectName(QStringLiteral("emptyText"));
    emptyText_->setWordWrap(true);
    emptyText_->setAlignment(Qt::AlignHCenter);
    style::setTone(emptyText_, "secondary");
    // Wraps at 420 at most, the width of a comfortable line, centred by the stretches beside it. The
    // row gives it that width, and its height then follows the lines its text wraps to there in
    // whatever font the desktop has: a label of fixed width in the column would be given the height
    // its text needs at the column's full width, a line short with a broader font.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    emptyText_->setSizePolicy(policy);
    emptyText_->setMaximumWidth(420);
    auto* textRow = new QHBoxLayout;
    textRow->addStretch(1);
    textRow->addWidget(emptyText_, 100);
    textRow->addStretch(1);
    column->addLayout(textRow);

    emptyAdd_ = new QPushButton(panel);
    emptyAdd_->setObjectName(QStringLiteral("emptyAddButton"));
    style::makeProminent(emptyAdd_);
    emptyAdd_->setAutoDefault(true);  // Enter presses it, as Space does
    connect(emptyAdd_, &QPushButton::clicked, this, &BackupView::addJob);
    column->addWidget(emptyAdd_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return panel;
}

QWidget* BackupView::buildFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    column->addLayout(row);

    footerAdd_ = new QPushButton(footer);
    footerAdd_->setObjectName(QStringLiteral("addButton"));
    footerAdd_->setIcon(style::icon({"list-add"}, "plus"));
    footerAdd_->setProperty("iconName", QStringLiteral("list-add"));
    footerAdd_->setAutoDefault(true);
    connect(footerAdd_, &QPushButton::clicked, this, &BackupView::addJob);
    row->addWidget(footerAdd_);
    row->addStretch(1);
    row->addWidget(new LanguageMenu(lang_, footer));
    row->addWidget(new UpdateCheckButton(updater_, lang_, footer));

    loginBox_ = new QCheckBox(footer);
    loginBox_->setObjectName(QStringLiteral("openAtLogin"));
    loginBox_->setChecked(login_.isEnabled());
    connect(loginBox_, &QCheckBox::clicked, this, &BackupView::flipLogin);
    // A line of its own: beside the buttons its text would be cut at the narrowest window.
    column->addWidget(loginBox_, 0, Qt::AlignLeft);

    // Quitting is also here, and on Ctrl+Q, for desktops without a tray to reach its menu.
    quitAction_ = new QAction(style::icon({"application-exit"}, "quit"), QString(), this);
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));  // the standard key, also where the theme has none
    quitAction_->setShortcutContext(Qt::WindowShortcut);
    connect(quitAction_, &QAction::triggered, this, &BackupView::quitRequested);
    addAction(quitAction_);
    auto* quit = new QToolButton(footer);
    quit->setObjectName(QStringLiteral("quitButton"));
    quit->setAutoRaise(true);
    quit->setDefaultAction(quitAction_);
    row->addWidget(quit);
    return footer;
}

void BackupView::flipLogin(bool on) {
    if (const auto done = login_.set(on); !done)
        controller_.setMessage(qL("Không bật được: %@", done.error().toStdString()));
    // What the desktop reports now, so a flip that failed springs back.
    const QSignalBlocker blocker(loginBox_);
    loginBox_->setChecked(login_.isEnabled());
}

void BackupView::addJob() {
    if (controller_.checkingPair()) return;  // the last choice is still being checked: one at a time
    const auto source = pickFolder_(qL("Chọn thư mục cần sao lưu"), qL("Chọn thư mục này"));
    if (!source) return;
    const auto destination = pickFolder_(
        qL("Chọn nơi lưu bản sao (ổ cứng ngoài, USB, thư mục iCloud Drive / Google Drive…)"), qL("Lưu bản sao ở đây"));
    if (!destination) return;
    controller_.checkPair(*source, *destination, this, [this](const BackupController::PairCheck& found) {
        if (found) {
            // Where the user was when the chooser closed: this window, or nowhere yet.
            const QWidget* before = QApplication::focusWidget();
            const bool fromHere = !before || before->window() == window();
            // The caches the desktop keeps in a home folder are left out from the first run on, not
            // only once the dialog is opened: shown as the job's list, each can be taken out.
            BackupJob job = *found;
            const QString home = context_.homePath.isEmpty() ? QDir::homePath() : context_.homePath;
            if (!job.leaveOut) job.leaveOut = newJobLeaveOut(job.source, home.toStdString());
            controller_.add(job);
            if (fromHere) focusLastCard();
        } else
            controller_.setMessage(found.error());
    });
}

void BackupView::focusLastCard() {
    // The button the user pressed may have gone with the empty state: the focus goes to the new job's
    // card, the last of the list, rather than to nothing the user can see.
    if (cards_.empty()) return;
    JobCard* card = cards_.back();
    scroll_->ensureWidgetVisible(card);
    card->focusFirstControl();
}

RestoreWindowOptions BackupView::restoreOptions() const {
    RestoreWindowOptions options;
    options.pickFolder = pickForRestore_;
    options.now = context_.now;
    options.homePath = context_.homePath;
    return options;
}

void BackupView::openRestoreAt(const Uuid& id, const std::string& relative, bool folder, bool deletedOnly) {
    const BackupJob* job = controller_.job(id);
    if (!job) return;
    RestoreWindow* window = RestoreWindow::open(
        controller_, CopyPlace{job->id, qs(job->name()), job->target(), job->source}, this, restoreOptions());
    if (window) window->showItem(relative, folder, deletedOnly);
}

void BackupView::openCopyAt(const std::filesystem::path& copyFolder, const std::string& relative, bool folder) {
    CopyPlace place{std::nullopt, pathForDisplay(copyFolder.filename().native()), copyFolder, std::nullopt};
    for (const BackupJob& job : controller_.jobs())
        if (job.target() == copyFolder) place = {job.id, qs(job.name()), copyFolder, job.source};
    RestoreWindow* window = RestoreWindow::open(controller_, place, this, restoreOptions());
    if (window) window->showItem(relative, folder);
}

void BackupView::openCopyOnDrive() {
    RestoreWindow::openPicked(controller_, this, restoreOptions(), [this](const QString& problem) {
        // Unlike the alerts managed below, this call runs its own event loop and returns only when
        // the user has closed the box.
        QMessageBox::information(this, qL("Khôi phục"), problem);
    });
}

void BackupView::showJob(const Uuid& id, bool details) {
    for (JobCard* card : cards_)
        if (card->jobID() == id) scroll_->ensureWidgetVisible(card);
    const BackupJob* job = controller_.job(id);
    JobHistory* history = controller_.history();
    if (details && job && history && history->hasRuns(id)) showDetails(*job);
}

void BackupView::redrawCards() {
    const auto& jobs = controller_.jobs();
    main_->setCurrentWidget(jobs.empty() ? emptyState_ : static_cast<QWidget*>(scroll_));

    bool sameList = jobs.size() == cards_.size();
    for (std::size_t i = 0; sameList && i < jobs.size(); ++i) sameList = cards_[i]->jobID() == jobs[i].id;
    if (!sameList) {
        for (JobCard* card : cards_) {
            cardList_->removeWidget(card);
            card->hide();
            // Later: the card may be the sender of the signal that brought us here.
            card->deleteLater();
        }
        cards_.clear();
        for (const BackupJob& job : jobs) {
            auto* card = new JobCard(controller_, context_, job.id, scroll_->widget());
            connect(card, &JobCard::mirrorRequested, this, &BackupView::askMirror);
            connect(card, &JobCard::removeRequested, this, &BackupView::askRemove);
            connect(card, &JobCard::detailsRequested, this, &BackupView::showDetails);
            connect(card, &JobCard::restoreRequested, this, &BackupView::openRestore);
            connect(card, &JobCard::leaveOutRequested, this, &BackupView::openLeaveOut);
            cardList_->insertWidget(cardList_->count() - 1, card);
            cards_.push_back(card);
        }
    } else {
        for (JobCard* card : cards_) card->refresh();
    }
}

void BackupView::retranslate() {
    emptyTitle_->setText(qL("Chưa có việc sao lưu nào"));
    emptyText_->setText(
        qL("Chọn thư mục quan trọng (Documents, ảnh, tài liệu công việc…) và nơi lưu bản sao như ổ "
           "cứng ngoài, USB hoặc thư mục iCloud Drive."));
    emptyAdd_->setText(qL("Thêm việc sao lưu…"));
    footerAdd_->setText(qL("Thêm việc sao lưu"));
    loginBox_->setText(qL("Mở cùng máy để tự sao lưu"));
    loginBox_->setToolTip(qL("Cần bật để VekBackup tự sao lưu theo lịch sau khi khởi động lại máy."));
    quitAction_->setText(qL("Thoát"));
    quitAction_->setToolTip(qL("Thoát VekBackup (Ctrl+Q)"));
    redrawCards();
    for (JobCard* card : cards_) card->refresh();
    retranslateConfirmations();
    retranslateAlerts();
}

void BackupView::recheck() {
    // The default argument asks about the folders again, which the refresh(false) made on an
    // arriving answer avoids.
    for (JobCard* card : cards_) card->refresh();
}

void BackupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    recheck();
    if (!shownOnce_) {
        shownOnce_ = true;
        updater_.start();
    }
    syncAlert(Alert::message);
    syncAlert(Alert::update);
}

void BackupView::syncAlert(Alert which) {
    const bool update = which == Alert::update;
    QPointer<QMessageBox>& alert = update ? updateAlert_ : messageAlert_;
    const std::optional<QString>& text = update ? updater_.message() : controller_.message();
    if (!text) {
        if (alert) alert->close();
        return;
    }
    if (!isVisible()) return;  // shown with the window
    if (alert) {
        alert->setText(*text);
        return;
    }
    alert = makeAlert(this, update ? "updateAlert" : "messageAlert");
    auto* ok = alert->addButton(QString(), QMessageBox::RejectRole);
    ok->setObjectName(QStringLiteral("okButton"));
    alert->setEscapeButton(ok);
    connect(alert, &QMessageBox::finished, this, [this, update, &alert] {
        alert = nullptr;
        if (update)
            updater_.clearMessage();
        else
            controller_.clearMessage();
    });
    retranslateAlerts();
    alert->setText(*text);
    alert->open();
}

void BackupView::retranslateAlerts() {
    // Their bodies were translated when they were written and stay as they are.
    for (QMessageBox* alert : {messageAlert_.data(), updateAlert_.data()})
        if (alert) setButtonText(alert, "okButton", qL("OK"));
    if (updateAlert_) updateAlert_->setWindowTitle(qL("Cập nhật"));
}

void BackupView::openRestore(const BackupJob& job) {
    RestoreWindow::open(controller_, CopyPlace{job.id, qs(job.name()), job.target(), job.source}, this,
                        restoreOptions());
}

void BackupView::openLeaveOut(const BackupJob& job) {
    LeaveOutDialogOptions leaveOut;
    leaveOut.homePath = context_.homePath;
    LeaveOutDialog::open(controller_, job, leaveOut, this);
}

void BackupView::showDetails(const BackupJob& job) {
    JobHistory* history = controller_.history();
    if (!history) return;
    RunDetailsDialog* dialog = RunDetailsDialog::open(*history, job, this, context_.openUrl);
    dialog->setRestore([this, id = job.id] {
        if (const BackupJob* current = controller_.job(id)) openRestore(*current);
    });
}

void BackupView::askMirror(const BackupJob& job) {
    // The change is applied by id to the controller's job, not to the copy taken for the question,
    // so other edits made while the box was open are not overwritten.
    askConfirmation(job, "mirrorConfirmation", mirrorConfirmation_, confirmMirror_,
                    [this](const Uuid& id) { controller_.mutate(id, [](BackupJob& j) { j.mirrorDeletions = true; }); });
}

void BackupView::askRemove(const BackupJob& job) {
    askConfirmation(job, "removeConfirmation", removeConfirmation_, confirmRemove_,
                    [this](const Uuid& id) { controller_.remove(id); });
}

void BackupView::askNewCopy(const Uuid& id, const QString& question) {
    const BackupJob* job = controller_.job(id);
    if (!job) return;
    newCopyQuestion_ = question;
    askConfirmation(*job, "newCopyConfirmation", newCopyConfirmation_, confirmNewCopy_,
                    [this](const Uuid& accepted) { controller_.run(accepted, false, BackupEngine::NewCopy::allowed); });
}

// Keeps at most one box of each kind open. `current` and `pending` must be members of the view,
// because the finished() handler holds references to them long after this method has returned.
// `pending` is a copy, so `job` itself is needed only during the call.
void BackupView::askConfirmation(const BackupJob& job, const char* name, QPointer<QMessageBox>& current,
                                 std::optional<BackupJob>& pending, std::function<void(const Uuid&)> accept) {
    // Closed before the new job is stored: the old box's handler runs within close(), finds itself
    // still current, takes the escape button as a no and empties both members. Were `pending` set
    // first, that handler would wipe the new job.
    if (current) current->close();
    pending = job;
    QMessageBox* box = makeConfirmation(this, name);
    current = box;
    connect(box, &QMessageBox::finished, this, [box, &current, &pending, accept = std::move(accept)] {
        // Only the box that is current decides; one closed because another replaced it does nothing.
        if (box != current) return;
        const bool accepted = box->clickedButton() == box->findChild<QAbstractButton*>(QStringLiteral("confirmButton"));
        // The job moves to a local so that both members are empty before accept() runs: changing
        // or removing a job can signal back into the view, which must not find this finished
        // question still pending.
        const auto acted = pending;
        pending.reset();
        current = nullptr;
        if (accepted && acted) accept(acted->id);
    });
    // Writes the box's first texts, so it has to follow the assignments to `current` and
    // `pending`: the removal question takes the job's name from the latter.
    retranslateConfirmations();
    box->open();
}

void BackupView::retranslateConfirmations() {
    if (mirrorConfirmation_) {
        mirrorConfirmation_->setText(qL("Xoá ở bản sao những file đã xoá ở bản gốc?"));
        mirrorConfirmation_->setInformativeText(
            qL("Bản sao sẽ giống hệt bản gốc. Nếu bạn lỡ xoá file ở bản gốc, lần sao lưu sau file đó cũng bị chuyển "
               "vào Thùng rác ở bản sao. Để an toàn nhất, hãy để tắt."));
        setButtonText(mirrorConfirmation_, "confirmButton", qL("Bật"));
        setButtonText(mirrorConfirmation_, "cancelButton", qL("Huỷ"));
    }
    if (removeConfirmation_) {
        const std::string name = confirmRemove_ ? confirmRemove_->name() : std::string();
        removeConfirmation_->setText(qL("Bỏ việc sao lưu “%@”?", name));
        removeConfirmation_->setInformativeText(qL("Các bản sao đã có vẫn được giữ nguyên."));
        setButtonText(removeConfirmation_, "confirmButton", qL("Bỏ việc này"));
        setButtonText(removeConfirmation_, "cancelButton", qL("Huỷ"));
    }
    if (newCopyConfirmation_) {
        const std::string name = confirmNewCopy_ ? confirmNewCopy_->name() : std::string();
        newCopyConfirmation_->setText(qL("Chưa tìm thấy ổ của việc “%@”", name));
        newCopyConfirmation_->setInformativeText(newCopyQuestion_);
        setButtonText(newCopyConfirmation_, "confirmButton", qL("Chép vào đây"));
        setButtonText(newCopyConfirmation_, "cancelButton", qL("Huỷ"));
    }
}

}  // namespace vek
