// SPDX-License-Identifier: GPL-3.0-or-later
// The update banner, check button and alert against a real checker reading a signed feed on loopback.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QNetworkProxy>
#include <QPushButton>
#include <QSignalSpy>

#include "ViewTestSupport.h"
#include "app/views/UpdateViews.h"
#include "support-qt/HttpTestServer.h"
#include "support/FeedSigning.h"

namespace vek {
namespace {

namespace fs = std::filesystem;

// A site publishing a signed feed that offers `build` with these notes.
struct Site {
    // `notes` is pasted into the feed as it stands, so it must already be the text of a JSON
    // array. The members below are built before this body runs, which is why it can write into
    // `dir` and sign with `signer`.
    explicit Site(std::int64_t build, const std::string& notes = R"(["Một"])") {
        // This holds for the whole process and stays set after the Site is gone; without it a
        // proxy configured on the machine could catch the requests to loopback.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
        // The build number also makes the version: 5 gives version "1.5" with build 5.
        const std::string feed = R"({"apps":[{"id":"vekbackup","versions":[{"version":"1.)" + std::to_string(build) +
                                 R"(","build":)" + std::to_string(build) + R"(,"notes":)" + notes + "}]}]}";
        test::writeFile(dir / "feed.json", feed);
        // The signature covers exactly the bytes written to feed.json, so a change to `feed` has
        // to come before both writes.
        test::writeFile(dir / "feed.json.sig", signer.sign(feed));
    }
    // The checker runs as version 1.0, build 1, and verifies with this site's own key. It keeps
    // the bare pointer `opened`, so that vector must outlive it; with null, opened addresses are
    // dropped.
    std::unique_ptr<UpdateChecker> checker(std::vector<QUrl>* opened = nullptr) {
        UpdateCheckerOptions options;
        options.openUrl = [opened](const QUrl& url) {
            if (opened) opened->push_back(url);
        };
        return std::make_unique<UpdateChecker>(
            BuildInfo{QStringLiteral("VekBackup"), QStringLiteral("1.0"), QStringLiteral("1"),
                      server.url(QStringLiteral("/feed.json")), QString::fromStdString(signer.publicKeyBase64())},
            options);
    }
    test::TempDir dir;
    // Declared after `dir` because it is initialised from its path; destruction runs in reverse,
    // so the server goes before its folder does.
    test::HttpTestServer server{dir.path()};
    test::FeedSigner signer;
};

// Runs one check to its end and returns false if no answer came within 30 seconds. True means only
// that the check finished, not that it found an update.
bool check(UpdateChecker& checker, bool manual) {
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.check(manual);
    // wait() counts only signals emitted after it starts, so one already emitted inside check()
    // has to be looked for first.
    return !finished.isEmpty() || finished.wait(30000);
}

QStringList notesOf(QWidget& banner) {
    QStringList notes;
    for (QLabel* label : banner.findChildren<QLabel*>(QStringLiteral("updateNote"))) notes << label->text();
    return notes;
}

TEST(UpdateViews, BannerShowsTheOfferFullWithFourNotesCompactWithNone) {
    test::ViewFixture f;
    Site site(5, R"(["n1","n2","n3","n4","n5"])");
    std::vector<QUrl> opened;
    auto checker = site.checker(&opened);
    UpdateBanner full(*checker, f.lang, false);
    UpdateBanner compact(*checker, f.lang, true);
    EXPECT_TRUE(full.isHidden());
    EXPECT_TRUE(compact.isHidden());

    ASSERT_TRUE(check(*checker, false));
    ASSERT_TRUE(checker->available());
    EXPECT_FALSE(full.isHidden());
    EXPECT_EQ(full.findChild<QLabel*>(QStringLiteral("updateHeadline"))->text(), QStringLiteral("Đã có VekBackup 1.5"));
    EXPECT_EQ(full.findChild<QLabel*>(QStringLiteral("updateCurrent"))->text(),
              QStringLiteral("Bạn đang dùng bản 1.0."));
    // The feed has five notes; the full banner keeps the first four in feed order and drops "n5".
    EXPECT_EQ(notesOf(full), (QStringList{QStringLiteral("• n1"), QStringLiteral("• n2"), QStringLiteral("• n3"),
                                          QStringLiteral("• n4")}));
    EXPECT_FALSE(compact.isHidden());
    EXPECT_TRUE(notesOf(compact).isEmpty());

    auto* download = compact.findChild<QPushButton*>(QStringLiteral("downloadButton"));
    EXPECT_EQ(download->text(), QStringLiteral("Tải bản mới"));
    download->click();
    EXPECT_EQ(opened.size(), 1u);

    // The labels are read straight after this call, with no turn of the event loop between, so the
    // banner has to retranslate during the call itself.
    f.lang.setChoice(AppLanguage::en);
    EXPECT_EQ(full.findChild<QLabel*>(QStringLiteral("updateHeadline"))->text(),
              QStringLiteral("VekBackup 1.5 is available"));
    EXPECT_EQ(notesOf(full).size(), 4) << "the notes stay as published";
}

TEST(UpdateViews, ShowingTheViewStartsTheLoopAndAManualAnswerComesAsAnAlert) {
    test::ViewFixture f;
    // The feed says version 1.1 but build 1, the same build as the running 1.0: the build number
    // decides, so no update is offered.
    Site site(1);  // the running build: up to date
    // Set before show(), which makes a checker without a feed address only when none is there.
    f.updater = site.checker();
    BackupView& view = f.show();
    EXPECT_TRUE(f.updater->isLoopRunning());
    EXPECT_TRUE(view.findChild<QWidget*>(QStringLiteral("compactUpdateBanner"))->isHidden());

    // The second round shows that a dismissed answer does not keep the next manual check from
    // raising its alert.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QSignalSpy finished(f.updater.get(), &UpdateChecker::checkFinished);
        view.findChild<QPushButton*>(QStringLiteral("updateCheckButton"))->click();
        // The loop started by show() may finish a background check at any moment, so the wait
        // passes over signals whose flag is false.
        ASSERT_TRUE(test::waitUntil([&] {
            for (const auto& args : finished)
                if (args.at(0).toBool()) return true;
            return false;
        }));
        QMessageBox* alert = f.dialog("updateAlert");
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->windowTitle(), QStringLiteral("Cập nhật"));
        EXPECT_EQ(alert->text(), QStringLiteral("Bạn đang dùng bản mới nhất (1.0)."));
        test::ViewFixture::press(alert, "okButton");
        // Pressing OK must clear the checker's message as well as close the alert.
        EXPECT_FALSE(f.updater->message());
        EXPECT_FALSE(f.dialog("updateAlert"));
    }
}

// The two alerts the window raises on its own, the controller's message and the update checker's
// answer, keep their buttons (and the update alert its title) in the language in effect, whichever
// of them is open when the language changes. "OK" reads the same in both languages, so each button is
// given another text first: the switch must write it anew.
TEST(UpdateViews, BothAlertsFollowTheLanguage) {
    test::ViewFixture f;
    Site site(1);
    f.updater = site.checker();
    // A file where the autostart folder should be: switching on fails with a message.
    test::writeFile(f.root / "autostart", "not a folder");
    BackupView& view = f.show();
    const auto okOf = [](QMessageBox* alert) { return alert->findChild<QAbstractButton*>(QStringLiteral("okButton")); };
    const auto switchTo = [&](AppLanguage language, std::initializer_list<QMessageBox*> open) {
        for (QMessageBox* alert : open) okOf(alert)->setText(QStringLiteral("stale"));
        f.lang.setChoice(language);
        for (QMessageBox* alert : open)
            EXPECT_EQ(okOf(alert)->text(), QStringLiteral("OK")) << alert->objectName().toStdString();
    };

    view.findChild<QCheckBox*>(QStringLiteral("openAtLogin"))->click();
    QMessageBox* message = f.dialog("messageAlert");
    ASSERT_TRUE(message);
    switchTo(AppLanguage::en, {message});
    EXPECT_EQ(message->windowTitle(), QStringLiteral("VekBackup"));

    view.findChild<QPushButton*>(QStringLiteral("updateCheckButton"))->click();
    ASSERT_TRUE(test::waitUntil([&] { return f.dialog("updateAlert") != nullptr; }));
    QMessageBox* update = f.dialog("updateAlert");
    EXPECT_EQ(update->windowTitle(), QStringLiteral("Software update"));
    EXPECT_EQ(okOf(update)->text(), QStringLiteral("OK"));
    ASSERT_EQ(f.dialog("messageAlert"), message) << "both are open at once";

    switchTo(AppLanguage::vi, {message, update});
    EXPECT_EQ(update->windowTitle(), QStringLiteral("Cập nhật"));
    EXPECT_EQ(message->windowTitle(), QStringLiteral("VekBackup"));
    switchTo(AppLanguage::en, {message, update});
    EXPECT_EQ(update->windowTitle(), QStringLiteral("Software update"));

    test::ViewFixture::press(update, "okButton");
    test::ViewFixture::press(message, "okButton");
    EXPECT_FALSE(f.updater->message());
    EXPECT_FALSE(f.model->hasMessage());
}

// A build offers the check only where it has a feed it may read: without one the only answer would be
// that none is configured.
TEST(UpdateViews, CheckButtonOnlyWhereTheBuildHasAFeedAddress) {
    Site site(1);
    const struct {
        const char* what;
        QString feed;
        bool offered;
    } cases[] = {
        {"no address", QString(), false},
        {"plain http to another host", QStringLiteral("http://updates.example.org/feed.json"), false},
        {"a served feed", site.server.url(QStringLiteral("/feed.json")), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ViewFixture f;
        // The public key is left empty in all three cases, so the address alone decides whether
        // the button is offered.
        f.updater = std::make_unique<UpdateChecker>(
            BuildInfo{QStringLiteral("VekBackup"), QStringLiteral("1.0"), QStringLiteral("1"), c.feed, {}});
        BackupView& view = f.show();
        auto* button = view.findChild<QPushButton*>(QStringLiteral("updateCheckButton"));
        ASSERT_TRUE(button);
        EXPECT_EQ(button->isVisible(), c.offered);
        // Hidden, it stays hidden when the language changes and the footer is laid out anew.
        f.lang.setChoice(AppLanguage::en);
        ASSERT_TRUE(test::waitUntil([&] { return f.lang.choice() == AppLanguage::en; }));
        EXPECT_EQ(button->isVisible(), c.offered);
        if (c.offered) {
            EXPECT_EQ(button->text(), QStringLiteral("Check for updates…"));
        }
    }
}

}  // namespace
}  // namespace vek
