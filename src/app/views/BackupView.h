#pragma once

#include <QWidget>

namespace vek {

class BackupModel;
class LanguageChoice;
class UpdateChecker;
class LoginItem;

// The window's one view: update banner, the job cards (or the empty state) and the footer.
class BackupView : public QWidget {
    Q_OBJECT

public:
    BackupView(BackupModel& model, LanguageChoice& lang, UpdateChecker& updater, LoginItem& login,
               QWidget* parent = nullptr);
    ~BackupView() override;

private:
    BackupModel& model_;
    LanguageChoice& lang_;
    UpdateChecker& updater_;
    LoginItem& login_;
};

}  // namespace vek
