// SPDX-License-Identifier: GPL-3.0-or-later
// The update checker against a real HTTP server on loopback, with feeds signed at test time.
#include <gtest/gtest.h>

#include <QNetworkProxy>
#include <QSignalSpy>

#include "app/updater/BuildInfo.h"
#include "app/updater/UpdateChecker.h"
#include "core/lang/Lang.h"
#include "support-qt/HttpTestServer.h"
#include "support/FeedSigning.h"
#include "support/ScopedLanguage.h"
#include "support/TempDir.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using Answer = test::HttpTestServer::Answer;

// Runs UpdateChecker against a local HTTP server that publishes a feed and its detached signature
// from a temporary folder. Most tests publish a signed feed, run a check to its end through
// finishCheck, then change what the server offers and check again. The outcome is read from the
// offered update, the message and the number of requests the server counted, which shows how far a
// check went. The last tests need no server: they look at the values the checker derives from its
// BuildInfo.
const QString feedPath = QStringLiteral("/updates/feed.json");
const QString sigPath = QStringLiteral("/updates/feed.json.sig");

const QString noAddress = QStringLiteral("Chưa cấu hình địa chỉ kiểm tra cập nhật.");
const QString notSigned = QStringLiteral("Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua.");
const QString noVersions = QStringLiteral("Không tìm thấy thông tin phiên bản.");
// The 1.0 in this text is the version infoWith passes in, so the two must change together.
const QString upToDate = QStringLiteral("Bạn đang dùng bản mới nhất (1.0).");
// The trailing colon and space matter: the outcome table takes a message ending that way as a
// prefix to match.
const QString failedPrefix = QStringLiteral("Không kiểm tra được cập nhật: ");

// Builds a feed with one version. For build 5 it offers version 1.5 with one note in Vietnamese
// and one in English. The running build is 1, so a build of 1 means up to date and a higher one is
// an update.
std::string feedOffering(std::int64_t build, const std::string& id = "vekbackup") {
    return R"({"apps":[{"id":")" + id + R"(","versions":[{"version":"1.)" + std::to_string(build) + R"(","build":)" +
           std::to_string(build) + R"(,"notes":["Nhanh hơn."],"notes_en":["Faster."]}]}]})";
}

// The order follows BuildInfo's fields: name, version, build, feed address, public key.
BuildInfo infoWith(const QString& feedURL, const QString& publicKey) {
    return {QStringLiteral("VekBackup"), QStringLiteral("1.0"), QStringLiteral("1"), feedURL, publicKey};
}

// Waits for the next check of `checker` to finish; checks that end at once are seen too.
bool finishCheck(UpdateChecker& checker, bool manual) {
    // The spy must be attached before check() is called: a check that ends at once emits during
    // the call, and waiting afterwards would miss that signal. Such a check is found by the spy no
    // longer being empty.
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.check(manual);
    return !finished.isEmpty() || finished.wait(30000);
}

// A web site publishing a signed feed at /updates/feed.json.
struct Site {
    // Publishes `feed` with a correct signature file (ending in a newline, as editors write it).
    void publish(const std::string& feed) {
        test::writeFile(dir / "updates/feed.json", feed);
        // The signature covers the exact bytes of the feed, so the two files must be written from
        // the same string. The newline is added after signing and must not make the signature
        // fail.
        test::writeFile(dir / "updates/feed.json.sig", signer.sign(feed) + "\n");
    }
    // Carries this site's own public key, so a signature made by another FeedSigner is rejected.
    BuildInfo info() const { return infoWith(server.url(feedPath), QString::fromStdString(signer.publicKeyBase64())); }

    // The order of these members matters: server is built from dir.path(), so dir has to come
    // first, and it is destroyed only after the server.
    test::TempDir dir;
    test::HttpTestServer server{dir.path()};
    test::FeedSigner signer;
};

std::unique_ptr<UpdateChecker> makeChecker(BuildInfo info, std::chrono::milliseconds timeout = 15000ms) {
    UpdateCheckerOptions options;
    options.transferTimeout = timeout;
    // A check must not open the browser by itself, so a call here fails the test that caused it.
    options.openUrl = [](const QUrl& url) { ADD_FAILURE() << "unexpected browser: " << url.toString().toStdString(); };
    return std::make_unique<UpdateChecker>(std::move(info), options);
}

class UpdateCheckerTest : public ::testing::Test {
protected:
    // Requests must go straight to the loopback server, whatever proxy the machine is set up to
    // use.
    void SetUp() override { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
};

TEST_F(UpdateCheckerTest, FindsAnUpdateWithdrawsItWhenUnsignedAndKeepsItWhenUnreachable) {
    Site site;
    site.publish(feedOffering(5));
    auto checker = makeChecker(site.info());
    // Counts changes of the offer: one when build 5 appears and a second when it is withdrawn.
    QSignalSpy availableChanges(checker.get(), &UpdateChecker::availableChanged);

    ASSERT_TRUE(finishCheck(*checker, true));
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(*checker->available(), (Available{"1.5", 5, {"Nhanh hơn."}}));
    EXPECT_FALSE(checker->message()) << "the banner is the report of a found update";
    EXPECT_EQ(availableChanges.size(), 1);

    // Someone replaces the signature file: the update on offer is no longer vouched for.
    test::writeFile(site.dir / "updates/feed.json.sig", test::FeedSigner().sign(feedOffering(5)));
    // The check is automatic, so the offer disappears without a word to the user.
    ASSERT_TRUE(finishCheck(*checker, false));
    EXPECT_FALSE(checker->available());
    EXPECT_FALSE(checker->message());
    EXPECT_EQ(availableChanges.size(), 2);

    // Signs again with the site's own key, which brings the offer back, so the next step has
    // something to lose.
    site.publish(feedOffering(6));
    ASSERT_TRUE(finishCheck(*checker, false));
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(checker->available()->build, 6);

    // A feed that is merely out of reach takes nothing back.
    site.server.close();
    // Manual this time, because only then does a failure leave a message to look at.
    ASSERT_TRUE(finishCheck(*checker, true));
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(checker->available()->build, 6);
    ASSERT_TRUE(checker->message());
    EXPECT_TRUE(checker->message()->startsWith(failedPrefix)) << checker->message()->toStdString();
    EXPECT_GT(checker->message()->size(), failedPrefix.size()) << "the failure is described";
}

TEST_F(UpdateCheckerTest, UpToDateThenAnUpdateLeavesTheEarlierMessage) {
    Site site;
    site.publish(feedOffering(1));
    auto checker = makeChecker(site.info());
    ASSERT_TRUE(finishCheck(*checker, true));
    EXPECT_FALSE(checker->available());
    EXPECT_EQ(checker->message(), upToDate);

    site.publish(feedOffering(2));
    // Attached after the first message was set, so it counts only what happens from here on.
    QSignalSpy messageChanges(checker.get(), &UpdateChecker::messageChanged);
    ASSERT_TRUE(finishCheck(*checker, true));
    EXPECT_TRUE(checker->available());
    // A manual check that finds an update neither replaces nor clears the earlier text, so the
    // message can still say up to date while an update is on offer. It goes away only through
    // clearMessage().
    EXPECT_EQ(checker->message(), upToDate);
    EXPECT_TRUE(messageChanges.isEmpty());

    checker->clearMessage();
    EXPECT_FALSE(checker->message());
    EXPECT_EQ(messageChanges.size(), 1);
    site.publish(feedOffering(1));
    ASSERT_TRUE(finishCheck(*checker, true));
    EXPECT_FALSE(checker->available());
    EXPECT_EQ(checker->message(), upToDate) << "the same outcome reports again once the message was seen";
}

// Each way a check can go wrong, met first by an automatic check (which never says anything) and
// then by a manual one, with an update already on offer.
TEST_F(UpdateCheckerTest, ReportsEachOutcomeOnlyWhenAskedAndWithdrawsOnlyWhenItShould) {
    struct Case {
        const char* name;
        std::function<void(Site&)> breakIt;
        QString message;  // a prefix when it ends in ": "
        // Whether the update offered before the fault is gone after the checks that meet it.
        bool withdrawn;
        // Whether the signature was fetched after the fault. A feed that cannot be fetched ends
        // the check before that point.
        bool signatureRequested;
        bool silent = false;  // waits for the transfer time-out
    };
    // An offer is withdrawn when the server answers but the signature does not hold, or when a
    // validly signed feed has nothing newer. It stays when a file cannot be fetched in time, or
    // when a signed feed is malformed or lacks this app's entry. So a signature that answers 404
    // counts as unsigned and withdraws, while one that never answers is a failed transfer and does
    // not. The app id is compared with case: VekBackup does not match vekbackup.
    const Case cases[] = {
        {"feed answers 404", [](Site& s) { s.server.setAnswer(feedPath, Answer::notFound); },
         failedPrefix + QStringLiteral("Máy chủ trả lời không hợp lệ (mã 404)."), false, false},
        {"feed never answers", [](Site& s) { s.server.setAnswer(feedPath, Answer::silent); },
         failedPrefix + QStringLiteral("Máy chủ không trả lời kịp."), false, false, true},
        {"nothing listens", [](Site& s) { s.server.close(); }, failedPrefix, false, false},
        {"signature never answers", [](Site& s) { s.server.setAnswer(sigPath, Answer::silent); },
         failedPrefix + QStringLiteral("Máy chủ không trả lời kịp."), false, true, true},
        {"signature answers 404", [](Site& s) { s.server.setAnswer(sigPath, Answer::notFound); }, notSigned, true,
         true},
        {"signature of another feed",
         [](Site& s) { test::writeFile(s.dir / "updates/feed.json.sig", s.signer.sign("{}")); }, notSigned, true, true},
        {"feed changed after signing",
         [](Site& s) { test::writeFile(s.dir / "updates/feed.json", feedOffering(5) + "\n"); }, notSigned, true, true},
        {"line break inside the signature",
         [](Site& s) {
             // The signature belongs to the published feed and is broken only by the newline after
             // its 30th character. A newline at the end is accepted, as publish() shows.
             std::string sig = s.signer.sign(feedOffering(5));
             test::writeFile(s.dir / "updates/feed.json.sig", sig.substr(0, 30) + "\n" + sig.substr(30));
         },
         notSigned, true, true},
        {"signed feed with a build in quotes",
         [](Site& s) { s.publish(R"({"apps":[{"id":"vekbackup","versions":[{"version":"9","build":"9"}]}]})"); },
         failedPrefix + QStringLiteral("Thông tin cập nhật sai cấu trúc tại apps[0].versions[0].build."), false, true},
        {"signed feed that is not JSON", [](Site& s) { s.publish("<html>"); },
         failedPrefix + QStringLiteral("Thông tin cập nhật không phải JSON hợp lệ."), false, true},
        {"entry spelled in another case", [](Site& s) { s.publish(feedOffering(9, "VekBackup")); }, noVersions, false,
         true},
        {"newest build is the running one", [](Site& s) { s.publish(feedOffering(1)); }, upToDate, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new site for each row keeps one row's fault and request counts out of the next.
        Site site;
        site.publish(feedOffering(5));
        // Rows with a silent server sit out the transfer time-out in both checks below, so they
        // get a short one. The others keep the long one, so that a slow machine is not taken for a
        // failure.
        auto checker = makeChecker(site.info(), c.silent ? 500ms : 15000ms);
        ASSERT_TRUE(finishCheck(*checker, false));
        ASSERT_TRUE(checker->available());
        // The first check has already fetched the signature, so the count is taken here and
        // compared with the one after the fault.
        const int signatureRequests = site.server.requests(sigPath);

        c.breakIt(site);
        // First the automatic check: it may withdraw the offer, but it must leave no message even
        // when it fails.
        ASSERT_TRUE(finishCheck(*checker, false));
        EXPECT_FALSE(checker->message());
        EXPECT_EQ(checker->available().has_value(), !c.withdrawn);

        // The same fault again, now met by a manual check. The offer must end up as it did before,
        // and this time the outcome is reported.
        ASSERT_TRUE(finishCheck(*checker, true));
        EXPECT_EQ(checker->available().has_value(), !c.withdrawn);
        ASSERT_TRUE(checker->message());
        if (c.message.endsWith(QLatin1String(": ")))
            EXPECT_TRUE(checker->message()->startsWith(c.message)) << checker->message()->toStdString();
        else
            EXPECT_EQ(*checker->message(), c.message);
        EXPECT_EQ(site.server.requests(sigPath) > signatureRequests, c.signatureRequested);
    }
}

TEST_F(UpdateCheckerTest, WithoutAUsableKeyTheSignatureIsNeverFetched) {
    // A build configured without a key has an empty one.
    const std::pair<const char*, QString> keys[] = {
        {"empty", QString()},
        {"not base64", QStringLiteral("not a key")},
        {"31 bytes", QString::fromStdString(test::toBase64(std::string(31, 'k')))},
    };
    for (const auto& [name, key] : keys) {
        SCOPED_TRACE(name);
        Site site;
        site.publish(feedOffering(5));
        BuildInfo info = site.info();
        // Only the key is spoiled; the feed and its signature stay correct, so the refusal can
        // come from nothing else.
        info.publicKey = key;
        auto checker = makeChecker(info);
        ASSERT_TRUE(finishCheck(*checker, true));
        EXPECT_EQ(checker->message(), notSigned);
        EXPECT_FALSE(checker->available());
        // The feed is still fetched once, but without a key to verify with the check ends there,
        // with the same message as for a bad signature.
        EXPECT_EQ(site.server.requests(feedPath), 1);
        EXPECT_EQ(site.server.requests(sigPath), 0);
    }
}

TEST_F(UpdateCheckerTest, WithoutAFeedAddressNothingIsFetched) {
    auto checker = makeChecker(infoWith(QString(), QString()));
    // Without an address start() has nothing to repeat, so no loop begins.
    checker->start();
    EXPECT_FALSE(checker->isLoopRunning());

    ASSERT_TRUE(finishCheck(*checker, false));
    EXPECT_FALSE(checker->message());
    ASSERT_TRUE(finishCheck(*checker, true));
    EXPECT_EQ(checker->message(), noAddress);
    checker->openDownloadPage();  // the browser stub fails the test if it is called
}

TEST_F(UpdateCheckerTest, StartingTwiceRunsOneLoopThatRepeatsAfterEachCheck) {
    Site site;
    site.publish(feedOffering(5));
    UpdateCheckerOptions options;
    // A short pause between checks, so that three passes are soon over.
    options.checkInterval = 50ms;
    UpdateChecker checker(site.info(), options);
    QSignalSpy finished(&checker, &UpdateChecker::checkFinished);
    checker.start();
    checker.start();
    EXPECT_TRUE(checker.isLoopRunning());

    while (finished.size() < 3) ASSERT_TRUE(finished.wait(30000));
    // One check at a time: each pass starts only after the previous one finished.
    EXPECT_EQ(site.server.requests(feedPath), finished.size());
    // The loop runs automatic checks, so each one reports false here, and finding an update leaves
    // no message.
    for (const auto& arguments : finished) EXPECT_FALSE(arguments.at(0).toBool());
    EXPECT_TRUE(checker.available());
    EXPECT_FALSE(checker.message());
}

TEST_F(UpdateCheckerTest, ReleaseNotesFollowTheLanguageInEffect) {
    Site site;
    site.publish(feedOffering(5));
    auto checker = makeChecker(site.info());
    // The English setting lasts only until the lambda returns, and the notes are read after that.
    // They must therefore be chosen while the check runs and kept, not looked up again on reading.
    const bool finished = [&] {
        test::ScopedLanguage english("en", {});
        return finishCheck(*checker, false);
    }();
    ASSERT_TRUE(finished);
    ASSERT_TRUE(checker->available());
    EXPECT_EQ(checker->available()->notes, std::vector<std::string>{"Faster."});
}

TEST(UpdateCheckerInfoTest, DerivesItsValuesFromTheBuildInfo) {
    const std::pair<QString, std::optional<QString>> feeds[] = {
        {QStringLiteral("https://example.com/updates/feed.json"),
         QStringLiteral("https://example.com/updates/feed.json")},
        {QStringLiteral("HTTPS://Example.COM/feed.json"), QStringLiteral("https://example.com/feed.json")},
        {QStringLiteral("http://LOCALHOST:8080/feed.json"), QStringLiteral("http://localhost:8080/feed.json")},
        {QStringLiteral("http://127.0.0.1/feed.json"), QStringLiteral("http://127.0.0.1/feed.json")},
        {QStringLiteral("http://example.com/feed.json"), std::nullopt},
        {QStringLiteral("http://127.0.0.2/feed.json"), std::nullopt},
        {QStringLiteral("ftp://example.com/feed.json"), std::nullopt},
        {QStringLiteral("https:/feed.json"), std::nullopt},
        {QStringLiteral("/updates/feed.json"), std::nullopt},
        {QStringLiteral("https://exa mple.com/feed.json"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [text, expected] : feeds) {
        UpdateChecker checker(infoWith(text, QString()));
        auto url = checker.feedURL();
        EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, expected) << text.toStdString();
    }

    // The download page is derived from the feed address: feed.json gives way to apps/vekbackup/,
    // the feed's own query is dropped, and installed=vekbackup:1.4 is added from the app id and
    // version.
    BuildInfo info = infoWith(QStringLiteral("https://example.com/updates/feed.json?channel=beta"), QString());
    info.version = QStringLiteral("1.4");
    UpdateChecker checker(info);
    EXPECT_EQ(checker.appName(), QStringLiteral("VekBackup"));
    EXPECT_EQ(checker.appID(), QStringLiteral("vekbackup"));
    ASSERT_TRUE(checker.downloadPageURL());
    EXPECT_EQ(checker.downloadPageURL()->toString(QUrl::FullyEncoded),
              QStringLiteral("https://example.com/updates/apps/vekbackup/?installed=vekbackup:1.4"));

    // With nothing filled in, the name falls back to VekBackup, the version to 0 and the build to
    // 0, and there are no addresses.
    UpdateChecker bare{BuildInfo{}};
    EXPECT_EQ(bare.appName(), QStringLiteral("VekBackup"));
    EXPECT_EQ(bare.appID(), QStringLiteral("vekbackup"));
    EXPECT_EQ(bare.currentVersion(), QStringLiteral("0"));
    EXPECT_EQ(bare.currentBuild(), 0);
    EXPECT_FALSE(bare.feedURL());
    EXPECT_FALSE(bare.downloadPageURL());

    // The whole text must be an integer that fits in 64 bits, and a minus sign is allowed.
    // Anything else counts as 0: 1.2 and 12a are not cut down to their leading digits, and the
    // twenty nines overflow.
    const std::pair<QString, qint64> builds[] = {
        {QStringLiteral("12"), 12}, {QStringLiteral("-3"), -3}, {QStringLiteral("1.2"), 0},
        {QStringLiteral("12a"), 0}, {QStringLiteral(""), 0},    {QStringLiteral("99999999999999999999"), 0},
    };
    for (const auto& [value, expected] : builds) {
        BuildInfo numbered;
        numbered.build = value;
        UpdateChecker c{numbered};
        EXPECT_EQ(c.currentBuild(), expected) << value.toStdString();
    }
}

TEST(UpdateCheckerInfoTest, OpensTheDownloadPageWithTheInjectedOpener) {
    QList<QUrl> opened;
    UpdateCheckerOptions options;
    options.openUrl = [&](const QUrl& url) { opened.append(url); };
    UpdateChecker checker(infoWith(QStringLiteral("https://example.com/updates/feed.json"), QString()), options);
    checker.openDownloadPage();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front(), checker.downloadPageURL());
}

TEST(UpdateCheckerInfoTest, TheBuildsOwnInfoNamesThisApplication) {
    const BuildInfo info = buildInfo();
    UpdateChecker checker(info);
    EXPECT_EQ(info.name, QStringLiteral("VekBackup"));
    EXPECT_EQ(checker.appName(), QStringLiteral("VekBackup"));
    // 0 is the fallback for a missing version or build, so these two checks show that the build
    // really supplied both.
    EXPECT_NE(checker.currentVersion(), QStringLiteral("0"));
    EXPECT_GE(checker.currentBuild(), 1);
}

}  // namespace
}  // namespace vek
