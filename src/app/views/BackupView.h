#pragma once
#include <QWidget>
#include "model/BackupModel.h"
#include "model/LanguageChoice.h"
#include "system/LoginItem.h"
#include "updater/UpdateChecker.h"
namespace vek {
class BackupView : public QWidget {
public:
    BackupView(BackupModel&, LanguageChoice&, UpdateChecker&, LoginItem&, QWidget* parent = nullptr) : QWidget(parent) {}
};
}
