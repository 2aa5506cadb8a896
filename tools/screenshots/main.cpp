// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window over fixture jobs to PNG files, for the README:
//   vekbackup-screenshots OUTPUT_DIR
// Everything lives in a temporary folder (job list, settings, folders); the desktop is not touched.
// The jobs reach their states through real runs; one run is held part-way so it shows as running.
// Started at twice the scale (QT_SCALE_FACTOR=2) it renders only the smallest window, as "*@2x.png".
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QThread>
#include <QTreeView>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/model/BackupController.h"
#include "app/model/LanguageChoice.h"
#include "app/platform/LoginItem.h"
#include "app/platform/TrayIcon.h"
#include "app/updater/UpdateChecker.h"
#include "app/views/BackupView.h"
#include "app/views/CopyTreeModel.h"
#include "app/views/LeaveOutDialog.h"
#include "app/views/RestoreWindow.h"
#include "app/views/RunDetailsDialog.h"
#include "core/fs/ForwardingFileSystem.h"
#include "core/lang/Translate.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Holds copies of files named "held-*" from the third on until released (the first two go through,
// so a held run shows how far it got), and fails reading files named "broken-*".
class StagedFileSystem : public vek::ForwardingFileSystem {
public:
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int openForReading(int dirfd, const char* name) override {
        if (std::string_view(name).starts_with("broken-")) return -EIO;
        lastOpened_ = name;
        return ForwardingFileSystem::openForReading(dirfd, name);
    }
    int copyContent(int from, int to, std::int64_t length) override {
        if (lastOpened_.starts_with("held-")) {
            std::unique_lock lock(mutex_);
            if (++heldSeen_ > 2) changed_.wait(lock, [this] { return released_; });
        }
        return ForwardingFileSystem::copyContent(from, to, length);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    int heldSeen_ = 0;
    std::string lastOpened_;  // only the worker thread touches it
};

class SilentNotifier : public vek::Notifier {
public:
    void send(const QString&, const QString&, bool, const vek::NoticeSubject&) override {}
};

void writeFile(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

fs::path folder(const fs::path& root, const std::string& name, std::initializer_list<const char*> files = {}) {
    fs::create_directories(root / name);
    for (const char* f : files) writeFile(root / name / f, 2048);
    return root / name;
}

void settle(int ms = 150) {
    for (int i = 0; i < ms / 10; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

bool waitIdle(vek::BackupController& model) {
    for (int i = 0; i < 3000 && model.isRunning(); ++i) settle(10);
    return !model.isRunning();
}

bool save(QWidget& view, const QString& dir, const char* name) {
    settle();
    const QString path = dir + QLatin1Char('/') + QString::fromLatin1(name);
    const bool ok = view.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
}

// A released build, which has a feed and so offers the update check; nothing answers at its address,
// and the background check fails without a word.
vek::BuildInfo appInfo() {
    return {QStringLiteral("VekBackup"),
            QStringLiteral("1.0"),
            QStringLiteral("1"),
            QStringLiteral("http://127.0.0.1:9/feed.json"),
            {}};
}

// One scene in one language: an empty window, then five jobs in their states, then the banner.
bool renderScene(const QString& out, const fs::path& root, vek::AppLanguage language, const char* suffix) {
    auto settings = vek::openSettingsFile(QString::fromStdString((root / "settings.ini").string()));
    vek::LanguageChoice lang(*settings, [] { return QStringList{QStringLiteral("vi")}; });
    lang.setChoice(language);

    StagedFileSystem files;
    SilentNotifier notifier;
    vek::BackupController model(vek::JobListFile(root / "data"), vek::BackupEngine(files), notifier);
    vek::UpdateChecker updater(appInfo());
    vek::LoginItem login(QString::fromStdString((root / "autostart").string()), QStringLiteral("vekbackup"));

    // The home folder of the pictures is the fixture root, so paths read "~/…" as they would for a user.
    vek::BackupViewOptions options;
    options.homePath = QString::fromStdString(root.string());
    options.openUrl = [](const QUrl&) {};
    vek::BackupView view(model, lang, updater, login, nullptr, options);
    view.resize(640, 460);
    view.show();
    bool ok = true;
    if (language == vek::AppLanguage::vi) ok &= save(view, out, "empty.png");

    const fs::path usb = root / "media/USB";
    const fs::path cloud = folder(root, "Sync");
    const fs::path drive = root / "media/Backup";
    fs::create_directories(usb);
    fs::create_directories(drive);

    std::vector<vek::BackupJob> fixture;
    auto add = [&](const fs::path& source, const fs::path& destination, vek::Schedule schedule) {
        vek::BackupJob job;
        job.source = source;
        job.destination = destination;
        job.schedule = schedule;
        // Written as the job list file, as adding a job leaves it, without the folder pickers.
        fixture.push_back(job);
        vek::JobListFile(root / "data").save(fixture);
        return job.id;
    };
    const auto documents =
        add(folder(root, "Documents", {"report.odt", "budget.ods", "notes.txt"}), usb, vek::Schedule::daily);
    const auto photos =
        add(folder(root, "Pictures", {"beach.jpg", "broken-1.jpg", "broken-2.jpg"}), cloud, vek::Schedule::hourly);
    const auto work = add(folder(root, "Work", {"plan.odt"}), drive, vek::Schedule::daily);
    const auto projects = add(folder(root, "Projects", {"held-a.txt", "held-b.txt", "held-c.bin", "held-d.txt"}), cloud,
                              vek::Schedule::daily);
    add(folder(root, "Music", {"song.flac"}), usb, vek::Schedule::weekly);
    // The controller reads the list when it is made: a second one takes the fixture list.
    // Its clock is moved on while the run is held, so that the run has gone long enough to tell
    // the time left.
    std::chrono::seconds ahead{0};
    // One copy at a time, in the walk's order, so that the held run has copied the same files each time.
    vek::BackupController jobsModel(vek::JobListFile(root / "data"),
                                    vek::BackupEngine(files, vek::systemMountTable(), &vek::Clock::now, 1), notifier,
                                    [&ahead] { return vek::Clock::now() + ahead; });
    vek::JobHistory history(vek::RunHistory(root / "state" / "history"));
    jobsModel.setHistory(&history);
    view.hide();
    vek::BackupView jobsView(jobsModel, lang, updater, login, nullptr, options);
    jobsView.resize(640, 460);
    jobsView.show();

    // Jobs that never ran are due, so one run chains into the next until the held copy in
    // "Projects" stops the chain; "Music" stays never run.
    jobsModel.run(documents);
    for (int i = 0; i < 3000 && jobsModel.runningID() != projects; ++i) settle(10);
    ok &= jobsModel.runningID() == projects;
    fs::rename(drive, root / "media/Backup-unplugged");  // the drive of "Work" is unplugged
    const auto now = vek::Clock::now();
    jobsModel.mutate(documents, [&](vek::BackupJob& j) { j.lastRun = now - 3h; });
    jobsModel.mutate(photos, [&](vek::BackupJob& j) { j.lastRun = now - 26h; });
    jobsModel.mutate(work, [&](vek::BackupJob& j) { j.lastRun = now - 24h * 9; });
    // As if its last backup came before the history began: nine days, so it is overdue.
    history.forget(work);
    jobsModel.mutate(work, [](vek::BackupJob&) {});
    ahead = 2min;
    settle(1200);  // past the next tick of the progress line
    ok &= save(jobsView, out, (std::string("jobs") + suffix + ".png").c_str());
    // Every state at once, in a taller window ("Work" has gone nine days without a backup, "Projects"
    // is half copied).
    jobsView.resize(640, 980);
    ok &= save(jobsView, out, (std::string("jobs-all") + suffix + ".png").c_str());
    jobsView.resize(640, 460);
    if (language == vek::AppLanguage::vi) {
        // The failed files of "Pictures", from its card's details link.
        if (const vek::BackupJob* job = jobsModel.job(photos)) {
            auto* details = vek::RunDetailsDialog::open(history, *job, &jobsView, [](const QUrl&) {});
            details->resize(720, 440);
            ok &= save(*details, out, "details.png");
            details->close();
        }
        // The tray icon's menu, as a right click on the icon opens it.
        vek::TrayIcon tray;
        tray.retranslate();
        tray.menu().adjustSize();
        ok &= save(tray.menu(), out, "tray-menu.png");
    }

    updater.showAvailableForPreview(vek::Available{"1.2", 12, {"Nhanh hơn khi sao lưu nhiều file nhỏ."}});
    settle();
    if (language == vek::AppLanguage::vi) ok &= save(jobsView, out, "update-banner.png");

    files.release();
    ok &= waitIdle(jobsModel);
    return ok;
}

// The smallest window over the cards with the longest texts: long paths on a run that failed for
// some files, whose line wraps; a drive that is away on a job nine days without a backup.
bool renderSmallest(const QString& out, const fs::path& root, vek::AppLanguage language, const std::string& name) {
    auto settings = vek::openSettingsFile(QString::fromStdString((root / "settings.ini").string()));
    vek::LanguageChoice lang(*settings, [] { return QStringList{QStringLiteral("vi")}; });
    lang.setChoice(language);

    const fs::path office = root / "media/Office backup drive/Daily copies";
    const fs::path drive = root / "media/Backup";
    fs::create_directories(office);
    fs::create_directories(drive);
    std::vector<vek::BackupJob> fixture(2);
    fixture[0].source = folder(root, "Documents/Customers/2024/Quarterly reports of the northern branch",
                               {"report.odt", "broken-1.odt", "broken-2.odt"});
    fixture[0].destination = office;
    fixture[1].source = folder(root, "Work", {"plan.odt"});
    fixture[1].destination = drive;
    vek::JobListFile(root / "data").save(fixture);
    const vek::Uuid reports = fixture[0].id, work = fixture[1].id;

    StagedFileSystem files;
    SilentNotifier notifier;
    vek::BackupController model(vek::JobListFile(root / "data"), vek::BackupEngine(files), notifier);
    vek::JobHistory history(vek::RunHistory(root / "state" / "history"));
    model.setHistory(&history);
    vek::UpdateChecker updater(appInfo());
    vek::LoginItem login(QString::fromStdString((root / "autostart").string()), QStringLiteral("vekbackup"));
    vek::BackupViewOptions options;
    options.homePath = QString::fromStdString(root.string());
    options.openUrl = [](const QUrl&) {};
    vek::BackupView view(model, lang, updater, login, nullptr, options);
    // The window's minimum size.
    view.resize(560, 380);
    view.show();

    // Both never ran, so both are due: the first run chains into the second.
    model.run(reports);
    for (int i = 0; i < 3000 && !(model.job(work) && model.job(work)->lastRun); ++i) settle(10);
    bool ok = waitIdle(model);
    fs::rename(drive, root / "media/Backup-unplugged");
    const auto now = vek::Clock::now();
    model.mutate(reports, [&](vek::BackupJob& j) { j.lastRun = now - 26h; });
    model.mutate(work, [&](vek::BackupJob& j) { j.lastRun = now - 24h * 9; });
    // As if its last backup came before the history began: nine days, so it is overdue.
    history.forget(work);
    model.mutate(work, [](vek::BackupJob&) {});
    settle(400);
    // A fresh look at the drives, as after a drive goes: the first look may have come before it went.
    view.recheck();
    settle(400);
    ok &= save(view, out, name.c_str());
    return ok;
}

// The restore window over a copy backed up twice, a report changed in between: a folder opened, the
// report's versions listed.
bool renderRestore(const QString& out, const fs::path& root, vek::AppLanguage language, const std::string& name) {
    auto settings = vek::openSettingsFile(QString::fromStdString((root / "settings.ini").string()));
    vek::LanguageChoice lang(*settings, [] { return QStringList{QStringLiteral("vi")}; });
    lang.setChoice(language);

    const fs::path usb = root / "media/USB";
    fs::create_directories(usb);
    std::vector<vek::BackupJob> fixture(1);
    fixture[0].source = folder(root, "Documents", {"report.odt", "budget.ods", "notes 2.txt", "notes 10.txt"});
    folder(root, "Documents/Invoices", {"2026-01.pdf", "2026-02.pdf"});
    folder(root, "Documents/Letters", {"bank.odt"});
    fixture[0].destination = usb;
    vek::JobListFile(root / "data").save(fixture);
    const vek::BackupJob job = fixture[0];

    // Files at rest, as a user's are: the report written three days ago.
    const auto hoursAgo = [](int hours) { return fs::file_time_type::clock::now() - std::chrono::hours(hours); };
    for (const auto& entry : fs::recursive_directory_iterator(job.source))
        if (entry.is_regular_file()) fs::last_write_time(entry.path(), hoursAgo(24 * 5));
    fs::last_write_time(job.source / "report.odt", hoursAgo(24 * 3));

    vek::ForwardingFileSystem files;
    SilentNotifier notifier;
    vek::BackupController model(vek::JobListFile(root / "data"), vek::BackupEngine(files), notifier);
    model.run(job.id);
    bool ok = waitIdle(model);
    // A second run a moment later replaces the changed report and keeps the one before.
    QThread::sleep(1);
    writeFile(job.source / "report.odt", 4096);
    fs::last_write_time(job.source / "report.odt", hoursAgo(2));
    model.run(job.id);
    ok &= waitIdle(model);

    vek::RestoreWindowOptions options;
    options.pickFolder = [](const QString&, const QString&) { return std::nullopt; };
    options.homePath = QString::fromStdString(root.string());
    vek::RestoreWindow window(
        model, vek::CopyPlace{job.id, QString::fromStdString(job.name()), job.target(), job.source}, options);
    window.resize(760, 500);
    window.show();
    vek::CopyTreeModel& tree = window.tree();
    for (int i = 0; i < 300 && tree.rowCount() == 0; ++i) settle(10);
    auto* view = window.findChild<QTreeView*>(QStringLiteral("copyTree"));
    for (int row = 0; row < tree.rowCount(); ++row) {
        const QModelIndex index = tree.index(row, 0);
        if (index.data().toString() == QStringLiteral("Invoices")) view->expand(index);
        if (index.data().toString() == QStringLiteral("report.odt")) view->setCurrentIndex(index);
    }
    settle(400);
    ok &= save(window, out, name.c_str());
    return ok;
}

// The "Leave out" dialog of a job that backs up the home folder: the suggestions ticked, two patterns
// of the user's own, and the finished preview over a fixture home with caches, a Trash, a project's
// dependencies and a folder tagged as a cache.
bool renderLeaveOut(const QString& out, const fs::path& root, vek::AppLanguage language, const std::string& name) {
    auto settings = vek::openSettingsFile(QString::fromStdString((root / "settings.ini").string()));
    vek::LanguageChoice lang(*settings, [] { return QStringList{QStringLiteral("vi")}; });
    lang.setChoice(language);

    const fs::path home = root / "home";
    writeFile(home / "Documents/report.odt", 48'000);
    writeFile(home / ".cache/mozilla/firefox/cache2/entries/4F1A", 1'800'000);
    writeFile(home / ".cache/mozilla/firefox/cache2/entries/9C0D", 700'000);
    writeFile(home / ".cache/fontconfig/ab12-le64.cache-8", 120'000);
    writeFile(home / ".local/share/Trash/files/old draft.odt", 350'000);
    writeFile(home / ".local/share/Trash/info/old draft.odt.trashinfo", 80);
    writeFile(home / "Projects/site/node_modules/react/index.js", 90'000);
    writeFile(home / "Projects/site/node_modules/react/cjs/react.development.js", 400'000);
    writeFile(home / "Projects/site/index.html", 4'000);
    writeFile(home / "Downloads/debian-13-amd64-netinst.iso", 3'000'000);
    writeFile(home / "Projects/app/target/debug/app", 2'200'000);
    std::ofstream(home / "Projects/app/target/CACHEDIR.TAG") << "Signature: 8a477f597d28d172789f06886806bc55\n";

    std::vector<vek::BackupJob> fixture(1);
    fixture[0].source = home;
    fixture[0].destination = root / "media/USB";
    fs::create_directories(fixture[0].destination);
    vek::JobListFile(root / "data").save(fixture);
    vek::ForwardingFileSystem files;
    SilentNotifier notifier;
    vek::BackupController model(vek::JobListFile(root / "data"), vek::BackupEngine(files), notifier);

    vek::LeaveOutDialogOptions options;
    options.homePath = QString::fromStdString(home.string());
    vek::LeaveOutDialog dialog(model, fixture[0], options);
    bool shown = false;
    QObject::connect(&dialog, &vek::LeaveOutDialog::previewShown, &dialog, [&shown] { shown = true; });
    auto* editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("patterns"));
    editor->setPlainText(editor->toPlainText() + QStringLiteral("\nnode_modules/\n*.iso"));
    dialog.resize(680, 760);
    dialog.show();
    for (int i = 0; i < 3000 && !shown; ++i) settle(10);
    return shown && save(dialog, out, name.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir temp;
    // Settings and data of this run stay in the temporary folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(temp.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(temp.filePath(QStringLiteral("data"))));
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans")))
        QApplication::setFont(QFont(QStringLiteral("Noto Sans"), 10));
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(out);

    const fs::path base = fs::canonical(temp.path().toStdString());
    bool ok = true;
    const bool doubled = app.devicePixelRatio() >= 2;
    if (!doubled) {
        ok &= renderScene(out, base / "vi", vek::AppLanguage::vi, "");
        ok &= renderScene(out, base / "en", vek::AppLanguage::en, "-en");
    }
    if (!doubled) {
        ok &= renderRestore(out, base / "restore-vi", vek::AppLanguage::vi, "restore.png");
        ok &= renderRestore(out, base / "restore-en", vek::AppLanguage::en, "restore-en.png");
        ok &= renderLeaveOut(out, base / "leave-out-vi", vek::AppLanguage::vi, "leave-out.png");
        ok &= renderLeaveOut(out, base / "leave-out-en", vek::AppLanguage::en, "leave-out-en.png");
    }
    const std::string scale = doubled ? "@2x" : "";
    ok &= renderSmallest(out, base / "small-vi", vek::AppLanguage::vi, "small" + scale + ".png");
    ok &= renderSmallest(out, base / "small-en", vek::AppLanguage::en, "small-en" + scale + ".png");
    return ok ? 0 : 1;
}
