// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/model/OffThread.h"
#include "core/fs/FileSystem.h"
#include "core/fs/PosixFileSystem.h"
#include "core/job/BackupJob.h"
#include "core/leaveout/LeaveOutPreview.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTimer;
class QTreeWidget;

namespace vek {

class BackupController;

// What varies between the window and the tests.
struct LeaveOutDialogOptions {
    QString homePath;
    // Where the preview walks the source; it must outlive every count, which may end after the dialog.
    FileSystem* files = &systemFileSystem();
    // How long typing must pause before the preview counts again.
    std::chrono::milliseconds settleTime{300};
    // The user's data folder, whose Trash takes what is taken out of the copy; the desktop's when empty.
    std::filesystem::path dataHome;
};

// One job's "Leave out" list: the patterns in an editor, checked as they are typed, the suggestions
// for a home folder as boxes that add or take out their line, and a preview of what each pattern
// leaves out, counted away from the window's thread. Nothing is stored until Save, and a list with
// a line that cannot be understood cannot be saved.
class LeaveOutDialog : public QDialog {
    Q_OBJECT

public:
    LeaveOutDialog(BackupController& controller, const BackupJob& job, LeaveOutDialogOptions options,
                   QWidget* parent = nullptr);

    // Shows the job's dialog, a child of `parent`: the one already open for the job is brought forward.
    static LeaveOutDialog* open(BackupController& controller, const BackupJob& job, LeaveOutDialogOptions options,
                                QWidget* parent);

Q_SIGNALS:
    // A count finished and is shown (or the source could not be read).
    void previewShown();

private:
    void textEdited();
    void showTicks(const std::vector<std::string>& lines);
    // Says which line holds blanks that are part of its pattern, if one does.
    void showBlanks(const std::vector<std::string>& lines);
    void suggestionClicked(QCheckBox* box, bool on);
    void startCount();
    void save();
    // The size limit as chosen, in bytes; none when off.
    std::optional<std::int64_t> limit() const;

    BackupController& controller_;
    BackupJob job_;
    LeaveOutDialogOptions options_;

    QPlainTextEdit* editor_;
    QGroupBox* suggestions_ = nullptr;
    std::vector<QCheckBox*> suggestionBoxes_;
    QCheckBox* largerThan_;
    QSpinBox* largerThanSize_;
    QLabel* problem_;
    QLabel* blanks_;
    QLabel* previewState_;
    QTreeWidget* preview_;
    QPushButton* save_;
    QTimer* settle_;
    OffThread<LeaveOutPreview> count_{this};
};

}  // namespace vek
