#include "views/BackupView.h"

#include "model/BackupModel.h"
#include "model/LanguageChoice.h"
#include "system/LoginItem.h"
#include "updater/UpdateChecker.h"

namespace vek {

BackupView::BackupView(BackupModel& model, LanguageChoice& lang, UpdateChecker& updater, LoginItem& login,
                       QWidget* parent)
    : QWidget(parent), model_(model), lang_(lang), updater_(updater), login_(login) {}

BackupView::~BackupView() = default;

}  // namespace vek
