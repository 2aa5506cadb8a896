// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

#include "app/views/SmallWidgets.h"
#include "core/job/BackupJob.h"

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace vek {

class BackupController;
class ClampedLabel;
class PathPairLabel;

// What the cards need from outside that tests replace: where home is, how a folder is opened, the clock.
struct CardContext {
    QString homePath;
    std::function<void(const QUrl&)> openUrl;
    std::function<TimePoint()> now;
};

// `path` with every occurrence of `home` written as "~".
QString displayPath(const std::filesystem::path& path, const QString& home);

// One job as a framed card: what is copied where, how the last run went or what runs now, and the
// job's controls. It keeps nothing but the job's id: refresh() reads the job and the controller
// afresh and asks for fresh looks at its folders; their answers come later, off the window's thread,
// and the containing view redraws the card when they change.
class JobCard : public RoundedFrame {
    Q_OBJECT

public:
    JobCard(BackupController& controller, const CardContext& context, Uuid id, QWidget* parent = nullptr);

    const Uuid& jobID() const { return id_; }
    // Redraws from the controller, in the language in effect; nothing when the job is gone. With
    // `lookAgain`, also asks for fresh looks at the job's source and destination.
    void refresh(bool lookAgain = true);
    // Focuses the first of the card's controls that can take the focus now.
    void focusFirstControl();
    // Only the progress line, for the frequent updates of a run.
    void refreshRunningInfo();

Q_SIGNALS:
    // What the user asked of the card that the containing view answers: it holds the confirmations
    // and opens the job's windows. Each carries the job as it is at the click.
    // The user ticked the mirror box; it stays off until the view's confirmation switches it on.
    void mirrorRequested(const vek::BackupJob& job);
    void removeRequested(const vek::BackupJob& job);
    // The job's run details (offered when the job has history).
    void detailsRequested(const vek::BackupJob& job);
    // The window that gets files back out of the job's copy.
    void restoreRequested(const vek::BackupJob& job);
    // The job's list of what its copy leaves out.
    void leaveOutRequested(const vek::BackupJob& job);

private:
    // The card's two rows, built once, refresh() filling them in: the summary (icon, name, folders,
    // with its running line and status line below the folders) and the controls.
    QHBoxLayout* buildSummaryRow();
    QWidget* buildRunningRow();
    QWidget* buildStatusRow();
    QHBoxLayout* buildControlsRow();
    void connectControls();
    void buildStatus(const BackupJob& job, bool running, bool destAbsent);

    BackupController& controller_;
    const CardContext& context_;
    Uuid id_;

    QLabel* icon_;
    QLabel* name_;
    PathPairLabel* paths_;
    QWidget* runningRow_;
    ElidedLabel* runningInfo_;
    ElidedLabel* runningProgress_;
    QLabel* statusIcon_;
    ClampedLabel* statusText_;
    QWidget* statusRow_;
    QLabel* hint_;
    QPushButton* details_;
    QLabel* overdue_;
    QLabel* versions_;
    QLabel* leftOutShare_;
    QLabel* permissionsLost_;
    QPushButton* action_;
    QPushButton* restore_;
    QLabel* scheduleTitle_;
    QComboBox* schedule_;
    QCheckBox* mirror_;
    QCheckBox* keepVersions_;
    QPushButton* leaveOut_;
    QToolButton* openCopy_;
    QToolButton* remove_;
};

}  // namespace vek
