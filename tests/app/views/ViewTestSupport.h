// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>

#include <deque>
#include <memory>

#include "app/model/BackupController.h"
#include "app/model/LanguageChoice.h"
#include "app/model/QtText.h"
#include "app/platform/LoginItem.h"
#include "app/updater/UpdateChecker.h"
#include "app/views/BackupView.h"
#include "app/views/JobCard.h"
#include "support-qt/ControlledFileSystem.h"
#include "support-qt/RecordingNotifier.h"
#include "support-qt/WaitUntil.h"
#include "support/RestedEngine.h"
#include "support/TempDir.h"

namespace vek::test {

namespace fs = std::filesystem;

// A job of the given folders with every other field at its default.
inline BackupJob job(const fs::path& source, const fs::path& destination) {
    BackupJob j;
    j.source = source;
    j.destination = destination;
    return j;
}

// A window's worth of real parts over temporary folders: job list, settings, autostart folder.
// Vietnamese is in effect at the start, as the system's language.
class ViewFixture {
public:
    ViewFixture() : lang(*settings, [] { return QStringList{QStringLiteral("vi")}; }) {}
    ~ViewFixture() {
        files.openGate();
        view.reset();
        model.reset();
        updater.reset();
        lang.setChoice(AppLanguage::vi);
    }

    fs::path folder(const std::string& name) {
        fs::create_directories(root / name);
        return root / name;
    }

    BackupView& show(const std::vector<BackupJob>& jobs = {}) {
        if (!jobs.empty()) JobListFile(root / "data").save(jobs);
        model = std::make_unique<BackupController>(JobListFile(root / "data"), restedEngine(files), notifier,
                                                   [this] { return now; });
        model->folderLooks().looks().setClock([this] { return lookClock; });
        BackupViewOptions options;
        options.homePath = QString::fromStdString(root.path().string());
        options.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        options.now = [this] { return now; };
        options.pickFolder = [this](const QString& title, const QString& prompt) -> std::optional<fs::path> {
            pickerTitles.push_back(title);
            pickerPrompts.push_back(prompt);
            if (pickerAnswers.empty()) return std::nullopt;
            auto answer = pickerAnswers.front();
            pickerAnswers.pop_front();
            return answer;
        };
        if (!updater)
            updater = std::make_unique<UpdateChecker>(
                BuildInfo{QStringLiteral("VekBackup"), QStringLiteral("1.0"), {}, {}, {}});
        view = std::make_unique<BackupView>(*model, lang, *updater, login, nullptr, options);
        view->resize(640, 460);
        view->show();
        QCoreApplication::processEvents();
        settle();
        return *view;
    }

    // Waits until every look at the disk in flight has answered (or fallen silent): the cards then
    // show what the disk said.
    void settle() {
        waitUntil([this] { return !model->folderLooks().looks().busy(); });
        QCoreApplication::processEvents();
    }

    // The card of this job that is on screen (a replaced card may linger until deleted).
    JobCard* card(const Uuid& id) const {
        for (JobCard* c : view->findChildren<JobCard*>())
            if (c->jobID() == id && !c->isHidden()) return c;
        return nullptr;
    }
    template <class T>
    T* in(const Uuid& id, const char* name) const {
        JobCard* c = card(id);
        return c ? c->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // The open dialog of this name, if any.
    QMessageBox* dialog(const char* name) const {
        for (QMessageBox* box : view->findChildren<QMessageBox*>(QString::fromLatin1(name)))
            if (box->isVisible()) return box;
        return nullptr;
    }
    static void press(QMessageBox* box, const char* button) {
        box->findChild<QAbstractButton*>(QString::fromLatin1(button))->click();
        QCoreApplication::processEvents();
    }

    TempDir root;
    std::unique_ptr<QSettings> settings = openSettingsFile(QString::fromStdString((root / "settings.ini").string()));
    LanguageChoice lang;
    ControlledFileSystem files;
    RecordingNotifier notifier;
    // Made by show() unless a test hands in its own before: a build without a feed address.
    std::unique_ptr<UpdateChecker> updater;
    // Before show(): a build that has a feed address, on loopback where nothing answers, so the
    // footer offers the check and the background check fails without a word.
    void giveFeedAddress() {
        updater = std::make_unique<UpdateChecker>(BuildInfo{QStringLiteral("VekBackup"),
                                                            QStringLiteral("1.0"),
                                                            {},
                                                            QStringLiteral("http://127.0.0.1:9/feed.json"),
                                                            {}});
    }
    LoginItem login{QString::fromStdString((root / "autostart").string()), QStringLiteral("vekbackup")};
    TimePoint now = TimePoint(std::chrono::seconds(1'750'000'000));
    // The clock of the looks at the disk: it stands still unless a test moves it, so a look never
    // falls silent however slow the machine is, only one that a test lets time out.
    std::chrono::steady_clock::time_point lookClock;
    // Moves the looks' clock past their timeout, and lets the looks in flight notice.
    void letLooksTimeOut() {
        lookClock += std::chrono::seconds(3);
        model->folderLooks().looks().checkTimeouts();
    }
    // What the folder chooser was asked, and what it answers in turn (none once they run out).
    std::vector<QString> pickerTitles;
    std::vector<QString> pickerPrompts;
    std::deque<std::optional<fs::path>> pickerAnswers;
    std::vector<QUrl> opened;
    std::unique_ptr<BackupController> model;
    std::unique_ptr<BackupView> view;
};

}  // namespace vek::test
