#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>

#include "app/platform/DesktopEntry.h"
#include "app/platform/LoginItem.h"
#include "support/TempDir.h"

namespace {

using vek::LoginItem;
using vek::test::readFile;
using vek::test::TempDir;
using vek::test::writeFile;

QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// How a desktop's launcher reads one quoted Exec argument back, after the value's own unescaping.
QString unquoteExecArgument(const QString& value) {
    QString out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        // A backslash escapes the next character; "%%" is one percent sign.
        if (value[i] == QLatin1Char('\\') || value[i] == QLatin1Char('%')) ++i;
        out += value[i];
    }
    return out;
}

TEST(LoginItem, SwitchingOnAndOffFollowsTheEntry) {
    TempDir home;
    LoginItem item(q(home / "config/autostart"), QStringLiteral("/opt/Vek Backup/bin/vekbackup"));
    EXPECT_FALSE(item.isEnabled());

    EXPECT_EQ(item.set(true), std::nullopt);  // makes the missing folders
    EXPECT_TRUE(item.isEnabled());
    const std::string entry = readFile(home / "config/autostart/vekbackup.desktop");
    EXPECT_NE(entry.find("Exec=\"/opt/Vek Backup/bin/vekbackup\"\n"), std::string::npos) << entry;

    EXPECT_EQ(item.set(true), std::nullopt);  // again: still one entry, still on
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.set(false), std::nullopt);
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.set(false), std::nullopt);  // nothing to remove is no failure
}

TEST(LoginItem, FailureIsDescribedAndChangesNothing) {
    TempDir home;
    // The autostart "folder" is a file: nothing can be written into it.
    writeFile(home / "autostart", "not a folder");
    LoginItem blocked(q(home / "autostart"), QStringLiteral("/usr/bin/vekbackup"));
    auto failure = blocked.set(true);
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
    EXPECT_FALSE(blocked.isEnabled());
    EXPECT_EQ(readFile(home / "autostart"), "not a folder");

    // Switching off fails when the entry cannot be removed; it stays on.
    LoginItem on(q(home / "on"), QStringLiteral("/usr/bin/vekbackup"));
    ASSERT_EQ(on.set(true), std::nullopt);
    std::filesystem::remove(home / "on/vekbackup.desktop");
    writeFile(home / "on/vekbackup.desktop/keep", "x");  // a folder in the entry's place
    EXPECT_TRUE(on.set(false).has_value());
    EXPECT_TRUE(std::filesystem::exists(home / "on/vekbackup.desktop/keep"));
}

TEST(LoginItem, EntriesSwitchedOffOrNotOursAreNotEnabled) {
    struct Case {
        const char* name;
        const char* content;
        bool enabled;
    };
    const Case cases[] = {
        {"plain entry", "[Desktop Entry]\nType=Application\nName=VekBackup\nExec=vekbackup\n", true},
        {"comments and spaces", "# autostart\n\n[Desktop Entry]\nType = Application\nExec= \"/a b/vek\"\n", true},
        {"hidden", "[Desktop Entry]\nType=Application\nExec=vekbackup\nHidden=true\n", false},
        {"switched off in the desktop's settings",
         "[Desktop Entry]\nType=Application\nExec=vekbackup\nX-GNOME-Autostart-enabled=false\n", false},
        {"no Exec", "[Desktop Entry]\nType=Application\nName=VekBackup\n", false},
        {"a link, not an application", "[Desktop Entry]\nType=Link\nURL=https://example.org\n", false},
        {"another group first", "[Other]\nType=Application\n[Desktop Entry]\nType=Application\nExec=v\n", false},
        {"not a desktop entry", "Exec=vekbackup\n", false},
        {"empty", "", false},
        {"Hidden only in a later group",
         "[Desktop Entry]\nType=Application\nExec=vekbackup\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir / "vekbackup.desktop", c.content);
        EXPECT_EQ(LoginItem(q(dir.path()), QStringLiteral("/x")).isEnabled(), c.enabled) << c.name;
    }
}

TEST(DesktopEntry, ExecArgumentSurvivesAnyPath) {
    struct Case {
        QString path;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("/usr/bin/vekbackup"), QStringLiteral("\"/usr/bin/vekbackup\"")},
        {QStringLiteral("/home/an/Ứng dụng/vek"), QStringLiteral("\"/home/an/Ứng dụng/vek\"")},
        {QStringLiteral("/a\"b`c$d"), QStringLiteral("\"/a\\\\\"b\\\\`c\\\\$d\"")},
        {QStringLiteral("/a\\b"), QStringLiteral("\"/a\\\\\\\\b\"")},
        {QStringLiteral("/100%/vek"), QStringLiteral("\"/100%%/vek\"")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vek::execArgument(c.path), c.written) << c.path.toStdString();
        // Read back as a value, the quoting layer is what remains.
        auto entry = vek::readDesktopEntry(QStringLiteral("[Desktop Entry]\nExec=%1\n").arg(c.written).toUtf8());
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(unquoteExecArgument(entry->value(QStringLiteral("Exec"))), c.path);
    }
}

}  // namespace
