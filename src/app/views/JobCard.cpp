// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/JobCard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/BackupController.h"
#include "app/model/QtText.h"
#include "app/platform/FileNames.h"
#include "app/views/ClampedLabel.h"
#include "app/views/PathPairLabel.h"
#include "app/views/Style.h"
#include "core/base/FormatBytes.h"
#include "core/lang/Lang.h"
#include "core/lang/RelativeTime.h"
#include "core/leaveout/LeaveOut.h"

namespace vek {

namespace fs = std::filesystem;

namespace {

QString pathText(const fs::path& path) { return pathForDisplay(path.native()); }

QToolButton* borderless(QWidget* parent, const char* name) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoRaise(true);
    button->setIconSize({18, 18});
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A link's look with a button's ways: one Tab stop, Enter and Space, a button to a screen reader.
QPushButton* linkButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFlat(true);
    button->setAutoDefault(true);
    button->setCursor(Qt::PointingHandCursor);
    QFont font = style::caption();
    font.setUnderline(true);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

void setIcon(QLabel* label, const QIcon& icon, const QString& name, int size) {
    label->setPixmap(icon.pixmap(size, size));
    label->setProperty("iconName", name);
}

// The icon at the frame's size: a theme that lacks the size gives its largest smaller picture, which
// would sit small in the frame, so it is drawn up to the size.
QPixmap filling(const QIcon& icon, QSize size) {
    const QPixmap pixmap = icon.pixmap(size);
    if (pixmap.isNull() || pixmap.deviceIndependentSize().toSize() == size) return pixmap;
    return pixmap.scaled(size * pixmap.devicePixelRatio(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QString displayPath(const fs::path& path, const QString& home) {
    QString text = pathText(path);
    if (!home.isEmpty() && home != QLatin1String("/")) text.replace(home, QStringLiteral("~"));
    return text;
}

JobCard::JobCard(BackupController& controller, const CardContext& context, Uuid id, QWidget* parent)
    : RoundedFrame(parent), controller_(controller), context_(context), id_(id) {
    setObjectName(QStringLiteral("jobCard"));
    setColours(palette().color(QPalette::Base), style::separator(this));
    // As tall as its lines need at the width it is given: a size hint measures wrapped lines at another
    // width, and a card held to it would cut its last lines. The list's stretch keeps cards from
    // growing past that.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    column->addLayout(buildSummaryRow());
    column->addLayout(buildControlsRow());
    connectControls();
    refresh();
}

// Icon, name, paths and status, the run or stop button.
QHBoxLayout* JobCard::buildSummaryRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("jobIcon"));
    icon_->setFixedSize(40, 40);
    row->addWidget(icon_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    name_ = new QLabel(this);
    name_->setObjectName(QStringLiteral("jobName"));
    // Folder names and run results are shown as written, never read as markup.
    name_->setTextFormat(Qt::PlainText);
    name_->setFont(style::emphasised());
    paths_ = new PathPairLabel(this);
    paths_->setObjectName(QStringLiteral("jobPaths"));
    paths_->setFont(style::caption());
    style::setTone(paths_, "secondary");
    texts->addWidget(name_);
    texts->addWidget(paths_);
    texts->addWidget(buildRunningRow());
    texts->addWidget(buildStatusRow());

    hint_ = new QLabel(this);
    hint_->setObjectName(QStringLiteral("hintLine"));
    hint_->setFont(style::caption());
    hint_->setWordWrap(true);
    style::setTone(hint_, "orange");
    texts->addWidget(hint_);

    overdue_ = new QLabel(this);
    overdue_->setObjectName(QStringLiteral("overdueLine"));
    overdue_->setTextFormat(Qt::PlainText);
    overdue_->setFont(style::caption());
    overdue_->setWordWrap(true);
    style::setTone(overdue_, "orange");
    texts->addWidget(overdue_);

    versions_ = new QLabel(this);
    versions_->setObjectName(QStringLiteral("versionsLine"));
    versions_->setTextFormat(Qt::PlainText);
    versions_->setFont(style::caption());
    versions_->setWordWrap(true);
    style::setTone(versions_, "secondary");
    texts->addWidget(versions_);
    leftOutShare_ = new QLabel(this);
    leftOutShare_->setObjectName(QStringLiteral("leftOutShareLine"));
    leftOutShare_->setTextFormat(Qt::PlainText);
    leftOutShare_->setFont(style::caption());
    leftOutShare_->setWordWrap(true);
    style::setTone(leftOutShare_, "orange");
    texts->addWidget(leftOutShare_);
    permissionsLost_ = new QLabel(this);
    permissionsLost_->setObjectName(QStringLiteral("permissionsLostLine"));
    permissionsLost_->setTextFormat(Qt::PlainText);
    permissionsLost_->setFont(style::caption());
    permissionsLost_->setWordWrap(true);
    style::setTone(permissionsLost_, "orange");
    texts->addWidget(permissionsLost_);
    row->addLayout(texts, 1);

    // The buttons one above the other: side by side they would crowd the paths in a small window, and
    // the row of switches below has no room left at the smallest width.
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(6);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("actionButton"));
    restore_ = new QPushButton(this);
    restore_->setObjectName(QStringLiteral("restoreButton"));
    leaveOut_ = new QPushButton(this);
    leaveOut_->setObjectName(QStringLiteral("leaveOutButton"));
    // Enter presses a focused button, as Space does.
    for (QPushButton* button : {action_, restore_, leaveOut_}) button->setAutoDefault(true);
    buttons->addWidget(action_);
    buttons->addWidget(restore_);
    buttons->addWidget(leaveOut_);
    buttons->addStretch(1);
    row->addLayout(buttons);
    return row;
}

// While a run is in progress: a spinner and the file being copied.
QWidget* JobCard::buildRunningRow() {
    runningRow_ = new QWidget(this);
    runningRow_->setObjectName(QStringLiteral("runningRow"));
    auto* lines = new QVBoxLayout(runningRow_);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* runningLayout = new QHBoxLayout;
    runningLayout->setContentsMargins(0, 0, 0, 0);
    runningLayout->setSpacing(6);
    lines->addLayout(runningLayout);
    auto* spinner = new Spinner(runningRow_);
    spinner->setObjectName(QStringLiteral("spinner"));
    runningInfo_ = new ElidedLabel(runningRow_);
    runningInfo_->setObjectName(QStringLiteral("runningInfo"));
    runningInfo_->setFont(style::caption());
    runningLayout->addWidget(spinner, 0, Qt::AlignVCenter);
    runningLayout->addWidget(runningInfo_, 1, Qt::AlignVCenter);
    // Under it, how far the run has got and how long the rest should take.
    runningProgress_ = new ElidedLabel(runningRow_);
    runningProgress_->setObjectName(QStringLiteral("runningProgress"));
    runningProgress_->setFont(style::caption());
    style::setTone(runningProgress_, "secondary");
    lines->addWidget(runningProgress_);
    return runningRow_;
}

// Otherwise: how the last run went.
QWidget* JobCard::buildStatusRow() {
    statusRow_ = new QWidget(this);
    statusRow_->setObjectName(QStringLiteral("statusRow"));
    auto* statusLayout = new QHBoxLayout(statusRow_);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(5);
    statusIcon_ = new QLabel(statusRow_);
    statusIcon_->setObjectName(QStringLiteral("statusIcon"));
    // At most two lines: a long failure text is cut rather than pushing the card open.
    statusText_ = new ClampedLabel(2, statusRow_);
    statusText_->setObjectName(QStringLiteral("statusText"));
    statusText_->setFont(style::caption());
    statusText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_ = linkButton(statusRow_, "detailsLink");
    statusLayout->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusLayout->addWidget(statusText_, 1);
    statusLayout->addWidget(details_, 0, Qt::AlignTop);
    return statusRow_;
}

// Schedule, mirror and older-versions switches, open the copy, remove.
QHBoxLayout* JobCard::buildControlsRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(16);
    auto* schedulePair = new QWidget(this);
    schedulePair->setFixedWidth(190);
    auto* scheduleLayout = new QHBoxLayout(schedulePair);
    scheduleLayout->setContentsMargins(0, 0, 0, 0);
    scheduleLayout->setSpacing(8);
    scheduleTitle_ = new QLabel(schedulePair);
    scheduleTitle_->setFont(style::detail());
    schedule_ = new QComboBox(schedulePair);
    schedule_->setObjectName(QStringLiteral("schedule"));
    schedule_->setFont(style::detail());
    // The label names the box to a screen reader, which on this desktop takes a box's value for its name.
    scheduleTitle_->setBuddy(schedule_);
    scheduleLayout->addWidget(scheduleTitle_);
    scheduleLayout->addWidget(schedule_, 1);
    row->addWidget(schedulePair, 0, Qt::AlignVCenter);

    // The two switches of what becomes of the copy's files, one above the other: side by side they
    // would not fit the smallest window.
    auto* switches = new QVBoxLayout;
    switches->setSpacing(4);
    mirror_ = new QCheckBox(this);
    mirror_->setObjectName(QStringLiteral("mirror"));
    mirror_->setFont(style::detail());
    keepVersions_ = new QCheckBox(this);
    keepVersions_->setObjectName(QStringLiteral("keepVersions"));
    keepVersions_->setFont(style::detail());
    switches->addWidget(mirror_);
    switches->addWidget(keepVersions_);
    row->addLayout(switches);
    row->addStretch(1);

    openCopy_ = borderless(this, "openCopy");
    openCopy_->setIcon(style::icon({"folder-open"}, "folder"));
    openCopy_->setProperty("iconName", QStringLiteral("folder-open"));
    remove_ = borderless(this, "removeJob");
    remove_->setIcon(style::icon({"user-trash"}, "trash"));
    remove_->setProperty("iconName", QStringLiteral("user-trash"));
    row->addWidget(openCopy_, 0, Qt::AlignVCenter);
    row->addWidget(remove_, 0, Qt::AlignVCenter);
    return row;
}

void JobCard::connectControls() {
    connect(action_, &QPushButton::clicked, this, [this] {
        if (controller_.runningID() == id_)
            controller_.cancel();
        else
            controller_.run(id_, false);
    });
    connect(restore_, &QPushButton::clicked, this, [this] {
        const BackupJob* job = controller_.job(id_);
        if (job) Q_EMIT restoreRequested(*job);
    });
    connect(leaveOut_, &QPushButton::clicked, this, [this] {
        const BackupJob* job = controller_.job(id_);
        if (job) Q_EMIT leaveOutRequested(*job);
    });
    connect(schedule_, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= static_cast<int>(kAllSchedules.size())) return;
        const Schedule chosen = kAllSchedules[static_cast<std::size_t>(index)];
        controller_.mutate(id_, [chosen](BackupJob& job) { job.schedule = chosen; });
    });
    connect(mirror_, &QCheckBox::clicked, this, [this](bool on) {
        const BackupJob* job = controller_.job(id_);
        if (!job) return;
        if (!on) {
            controller_.mutate(id_, [](BackupJob& j) { j.mirrorDeletions = false; });
            return;
        }
        // Stays off until the user confirms; the view's dialog switches it on through the controller.
        const QSignalBlocker blocker(mirror_);
        mirror_->setChecked(job->mirrorDeletions);
        Q_EMIT mirrorRequested(*job);
    });
    // Only the user's click saves (clicked, not toggled): refresh() setting the box from the job never
    // rewrites the list, not even one written before the setting existed.
    connect(keepVersions_, &QCheckBox::clicked, this,
            [this](bool on) { controller_.mutate(id_, [on](BackupJob& j) { j.keepVersions = on; }); });
    connect(openCopy_, &QToolButton::clicked, this, [this] {
        const BackupJob* job = controller_.job(id_);
        if (!job || !context_.openUrl) return;
        // Only a real folder goes to the desktop's opener: a file or a link planted at the copy's
        // path (on a shared drive, say) is never launched.
        const QUrl url = fileUrl(job->target().native());
        controller_.folderLooks().whenRealFolder(job->target(), this, [this, url] { context_.openUrl(url); });
    });
    connect(details_, &QPushButton::clicked, this, [this] {
        const BackupJob* job = controller_.job(id_);
        if (job) Q_EMIT detailsRequested(*job);
    });
    connect(remove_, &QToolButton::clicked, this, [this] {
        const BackupJob* job = controller_.job(id_);
        if (job) Q_EMIT removeRequested(*job);
    });
}

void JobCard::refresh(bool lookAgain) {
    const BackupJob* found = controller_.job(id_);
    if (!found) return;
    const BackupJob& job = *found;
    const bool running = controller_.runningID() == id_;
    // What the disk last said, looked at away from this thread; a fresh answer redraws the card.
    JobFolderLooks& folders = controller_.folderLooks();
    if (lookAgain) {
        // The copy folder is looked at only once its drive has answered: a drive that hangs holds one
        // look, not two.
        folders.checkDestination(job, this, [&folders, target = job.target()](bool present) {
            if (present) folders.checkRealFolder(target);
        });
        folders.checkSource(job.source);
    }
    const JobFolderLooks::State destination = folders.destination(job);
    // A drive without the job's copy may still be chosen for one: the run asks first.
    const bool destAvailable =
        destination == JobFolderLooks::State::present || destination == JobFolderLooks::State::asks;
    const bool destKnownAbsent = destination == JobFolderLooks::State::absent;

    // The icon by the kind of what is at the source (a folder until the first answer), so that
    // drawing it never touches the disk; the root's drive icon when nothing is there.
    static QFileIconProvider provider;
    const JobFolderLooks::Source source = folders.source(job.source);
    const bool sourceThere = source != JobFolderLooks::Source::absent;
    const QString iconPath = sourceThere ? pathText(job.source) : QStringLiteral("/");
    const auto iconType = !sourceThere                              ? QAbstractFileIconProvider::Drive
                          : source == JobFolderLooks::Source::other ? QAbstractFileIconProvider::File
                                                                    : QAbstractFileIconProvider::Folder;
    const QIcon icon = sourceThere ? provider.icon(iconType) : style::icon({"drive-harddisk"}, "drive");
    icon_->setPixmap(filling(icon, icon_->size()));
    icon_->setProperty("iconPath", iconPath);

    name_->setText(qs(job.name()));
    // A screen reader names the card, and each of its buttons, after the job: a list of "Back up now"
    // alone does not say which one.
    const std::string jobName = job.name();
    setAccessibleName(qs(jobName));
    paths_->setPaths(displayPath(job.source, context_.homePath), displayPath(job.target(), context_.homePath));

    buildStatus(job, running, destKnownAbsent);

    if (running) {
        action_->setText(qL("Dừng"));
        action_->setAccessibleName(qL("Dừng sao lưu: %@", jobName));
        action_->setEnabled(true);
        action_->setToolTip({});
    } else if (controller_.waitingForRestore() == id_) {
        // Asked for while a restore reads the copy: it starts by itself when the restore ends.
        action_->setText(qL("Sao lưu ngay"));
        action_->setEnabled(false);
        action_->setToolTip(
            qL("Lần sao lưu của việc này sẽ bắt đầu khi khôi phục xong, để nó không thay bản sao đang được đọc."));
    } else {
        action_->setText(qL("Sao lưu ngay"));
        action_->setAccessibleName(qL("Sao lưu ngay: %@", jobName));
        action_->setEnabled(!controller_.isRunning() && destAvailable);
        action_->setToolTip(destKnownAbsent ? qL("Chưa thấy nơi lưu, hãy cắm ổ ngoài") : QString());
    }

    // Whenever there is a copy to read, whatever the schedule; during a run the window waits for its end.
    const bool copyThere = folders.realFolder(job.target()) == JobFolderLooks::State::present;
    restore_->setText(qL("Khôi phục…"));
    restore_->setAccessibleName(qL("Khôi phục từ %@", jobName));
    restore_->setEnabled(copyThere);
    restore_->setToolTip(copyThere ? qL("Lấy lại file từ bản sao hoặc phiên bản cũ")
                                   : qL("Chưa có bản sao để khôi phục"));

    scheduleTitle_->setText(qL("Lịch"));
    schedule_->setAccessibleName(qL("Lịch: %@", jobName));
    {
        const QSignalBlocker blocker(schedule_);
        schedule_->clear();
        for (Schedule s : kAllSchedules) schedule_->addItem(qs(scheduleTitle(s)));
        const auto at = std::find(kAllSchedules.begin(), kAllSchedules.end(), job.schedule);
        schedule_->setCurrentIndex(static_cast<int>(at - kAllSchedules.begin()));
    }
    {
        const QSignalBlocker blocker(mirror_);
        mirror_->setText(qL("Xoá theo bản gốc"));
        mirror_->setToolTip(qL("Tắt (mặc định): bản sao giữ cả những file bạn đã xoá ở bản gốc."));
        mirror_->setChecked(job.mirrorDeletions);
    }
    {
        const QSignalBlocker blocker(keepVersions_);
        keepVersions_->setText(qL("Giữ phiên bản cũ"));
        keepVersions_->setToolTip(
            qL("Bật (mặc định): bản sao bị thay bằng bản mới hơn được giữ lại trong thư mục .vekbackup-versions ở "
               "nơi lưu; những bản cũ nhất được xoá khi cần chỗ."));
        keepVersions_->setChecked(job.keepVersions);
    }
    // The count of patterns, comments and blank lines aside; a list is checked before it is stored.
    const auto rules = LeaveOut::parse(job.leaveOut.value_or(std::vector<std::string>{}));
    const std::int64_t patterns = rules ? static_cast<std::int64_t>(rules->size()) : 0;
    leaveOut_->setText(patterns > 0 ? qs(LN("Bỏ qua (%d)…", patterns)) : qL("Bỏ qua…"));
    leaveOut_->setAccessibleName(qL("Bỏ qua: %@", jobName));
    // The patterns themselves under the explanation: the suggestions a new home job starts from
    // are seen without opening the dialog.
    QStringList written;
    for (std::size_t i = 0; rules && i < rules->size(); ++i) written << qs(rules->text(i));
    if (job.leaveOutLargerThan) written << qL("File lớn hơn %@", formatBytes(*job.leaveOutLargerThan));
    leaveOut_->setToolTip(
        qL("Những gì bản sao không chép: bộ nhớ đệm, thư mục dựng, file tạm… Thư mục có CACHEDIR.TAG luôn được "
           "bỏ qua.") +
        (written.isEmpty() ? QString() : QStringLiteral("\n\n") + written.join(QLatin1Char('\n'))));
    openCopy_->setToolTip(qL("Mở bản sao trong Finder"));
    openCopy_->setAccessibleName(qL("Mở bản sao của %@", jobName));
    openCopy_->setEnabled(destAvailable);
    remove_->setToolTip(qL("Bỏ việc sao lưu này"));
    remove_->setAccessibleName(qL("Bỏ việc sao lưu: %@", jobName));
    remove_->setEnabled(!running);
}

void JobCard::focusFirstControl() {
    for (QWidget* control : std::initializer_list<QWidget*>{action_, restore_, leaveOut_, schedule_}) {
        if (control->isEnabled() && control->isVisibleTo(this)) {
            control->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void JobCard::refreshRunningInfo() {
    if (controller_.runningID() != id_) return;
    runningInfo_->setText(controller_.runningInfo());
    runningProgress_->setText(controller_.runningProgress());
    runningProgress_->setVisible(!controller_.runningProgress().isEmpty());
}

void JobCard::buildStatus(const BackupJob& job, bool running, bool destAbsent) {
    JobHistory* history = controller_.history();
    runningRow_->setVisible(running);
    statusRow_->setVisible(!running);
    if (running) {
        refreshRunningInfo();
    } else if (!job.lastRun) {
        statusIcon_->hide();
        statusIcon_->setProperty("iconName", QString());
        statusText_->setFullText(qL("Chưa sao lưu lần nào"));
        style::setTone(statusText_, "secondary");
    } else {
        const bool failed = job.lastSuccess == false;
        const int size = QFontMetrics(style::caption()).height();
        if (failed)
            setIcon(statusIcon_, style::icon({"dialog-warning"}, "warning"), QStringLiteral("dialog-warning"), size);
        else
            setIcon(statusIcon_, style::icon({"emblem-ok", "dialog-ok"}, "check"), QStringLiteral("emblem-ok"), size);
        statusIcon_->show();
        const auto now = context_.now ? context_.now() : Clock::now();
        const std::string when = relativeTime(*job.lastRun, now, Lang::shared().locale(), TextPlace::lineStart);
        // Written again in the language in effect where the history still holds the run's counts.
        const std::optional<std::string> current = history ? history->lastResultNow(job) : std::nullopt;
        statusText_->setFullText(qL("%@: %@", when, current ? *current : job.lastResult.value_or(std::string())));
        style::setTone(statusText_, failed ? "orange" : "green");
    }
    // While waiting for its drive a job says so, unless its last run failed, which says enough. Before
    // the first answer about the drive it says nothing either way.
    const bool hint = !running && destAbsent && job.lastSuccess != false;
    hint_->setVisible(hint);
    // What will happen once the drive is back: a job on a schedule runs by itself, one kept for the
    // button waits for it.
    const QString hintText = job.schedule == Schedule::manual
                                 ? qL("Nơi lưu chưa sẵn sàng: cắm ổ ngoài rồi bấm “Sao lưu ngay”.")
                                 : qL("Nơi lưu chưa sẵn sàng: cắm ổ ngoài là VekBackup tự sao lưu nếu đến hạn.");
    hint_->setText(hint ? hintText : QString());

    const bool hasHistory = !running && history && history->hasRuns(job.id);
    details_->setVisible(hasHistory);
    details_->setText(hasHistory ? qL("Chi tiết…") : QString());
    details_->setAccessibleName(qL("Chi tiết: %@", job.name()));
    std::optional<Overdue> late;
    if (!running && history) late = history->overdue(job, context_.now ? context_.now() : Clock::now(), !destAbsent);
    overdue_->setVisible(late.has_value());
    overdue_->setText(late ? overdueText(*late) : QString());

    // What the drive held after the last backup; it stays true while a run is in progress.
    const std::optional<VersionsReport> versions = history ? history->latestVersions(job.id) : std::nullopt;
    const QString held = versions ? heldVersionsText(*versions) : QString();
    versions_->setVisible(!held.isEmpty());
    versions_->setText(held);
    const auto top = history ? history->latestTopLeftOut(job.id) : std::nullopt;
    const QString share = top ? topLeftOutText(top->first, top->second) : QString();
    leftOutShare_->setVisible(!share.isEmpty());
    leftOutShare_->setText(share);
    // Told after the run that first found it, until the next run: the details of every run keep saying it.
    const bool lost = !running && job.permissionsLostAt && job.lastRun == job.permissionsLostAt;
    permissionsLost_->setVisible(lost);
    permissionsLost_->setText(
        lost ? qL("Ổ này không giữ quyền truy cập của file: ai đọc được ổ đều đọc được các file này.") : QString());
}

}  // namespace vek
