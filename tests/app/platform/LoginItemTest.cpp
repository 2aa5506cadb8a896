// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <QFile>

#include <filesystem>
#include <optional>
#include <string>

#include "app/model/QtText.h"
#include "app/platform/DesktopEntry.h"
#include "app/platform/LoginItem.h"
#include "core/fs/ErrorText.h"
#include "support/TempDir.h"

namespace {

using vek::LoginItem;
using vek::test::readFile;
using vek::test::TempDir;
using vek::test::writeFile;

// The path's bytes pass through std::string, and QString::fromStdString reads them as UTF-8, so
// folder names outside ASCII survive.
QString q(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Done, or the failure's description in the test's output.
::testing::AssertionResult worked(const vek::LoginItemResult& result) {
    // A result that tests true is a success; error() is read below only after that is ruled out.
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.error().toStdString();
}

// How a desktop's launcher reads one quoted Exec argument back, after the value's own unescaping.
QString unquoteExecArgument(const QString& value) {
    // The surrounding quotes are assumed, not checked: the loop starts at index 1 and stops before
    // the last character, so a value shorter than two characters gives an empty string. For
    // "/100%%/vek" in quotes, the first percent sign is skipped and the second kept, which gives
    // /100%/vek.
    QString out;
    for (qsizetype i = 1; i + 1 < value.size(); ++i) {
        // A backslash escapes the next character; "%%" is one percent sign.
        if (value[i] == QLatin1Char('\\') || value[i] == QLatin1Char('%')) ++i;
        // The index is still in range after the skip, because the loop condition left at least one
        // character after it.
        out += value[i];
    }
    return out;
}

// One item is taken through on, on again, off and off again, so both calls are shown to be
// repeatable. The program's path holds a space on purpose, to show which keys of the entry need
// quotes.
TEST(LoginItem, SwitchingOnAndOffFollowsTheEntry) {
    TempDir home;
    LoginItem item(q(home / "config/autostart"), QStringLiteral("/opt/Vek Backup/bin/vekbackup"));
    EXPECT_FALSE(item.isEnabled());

    EXPECT_TRUE(worked(item.set(true)));  // makes the missing folders
    EXPECT_TRUE(item.isEnabled());
    const std::string entry = readFile(home / "config/autostart/org.vekbackup.VekBackup.desktop");
    // Started at login, the program knows it by the option.
    EXPECT_NE(entry.find("Exec=\"/opt/Vek Backup/bin/vekbackup\" --autostart\n"), std::string::npos) << entry;
    // TryExec holds a bare path rather than a command line, so the space stays unquoted here while
    // Exec needs its quotes.
    EXPECT_NE(entry.find("TryExec=/opt/Vek Backup/bin/vekbackup\n"), std::string::npos) << entry;

    EXPECT_TRUE(worked(item.set(true)));  // again: still one entry, still on
    EXPECT_TRUE(item.isEnabled());
    EXPECT_TRUE(worked(item.set(false)));
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(worked(item.set(false)));  // nothing to remove is no failure
}

// Both directions are made to fail through the kind of file found on disk, not through
// permissions, which would not stop a test run as root.
TEST(LoginItem, FailureIsDescribedAndChangesNothing) {
    TempDir home;
    // The autostart "folder" is a file: nothing can be written into it.
    writeFile(home / "autostart", "not a folder");
    LoginItem blocked(q(home / "autostart"), QStringLiteral("/usr/bin/vekbackup"));
    // The result is kept because both its state and its text are checked; the assertion on the
    // state has to come before error() is read.
    auto failure = blocked.set(true);
    ASSERT_FALSE(failure);
    EXPECT_FALSE(failure.error().isEmpty());
    EXPECT_FALSE(blocked.isEnabled());
    EXPECT_EQ(readFile(home / "autostart"), "not a folder");

    // Switching off fails when the entry cannot be removed; it stays on.
    LoginItem on(q(home / "on"), QStringLiteral("/usr/bin/vekbackup"));
    // The rest of the test replaces this entry, so it has to exist before going on.
    ASSERT_TRUE(worked(on.set(true)));
    // The regular file must go first, since a folder of the same name cannot be created while it
    // is there.
    std::filesystem::remove(home / "on/org.vekbackup.VekBackup.desktop");
    // The file inside keeps the folder from being empty, so removing an empty directory would not
    // succeed either. On Linux, unlinking a directory gives EISDIR, the reason expected below.
    writeFile(home / "on/org.vekbackup.VekBackup.desktop/keep", "x");  // a folder in the entry's place
    const auto off = on.set(false);
    ASSERT_FALSE(off);
    // The system's reason, in the program's words (Qt's own are English only).
    EXPECT_EQ(off.error(),
              q(home / "on/org.vekbackup.VekBackup.desktop") + QStringLiteral(": ") + vek::qs(vek::errorText(EISDIR)));
    // A failed switch-off must not have deleted the folder's content on the way.
    EXPECT_TRUE(std::filesystem::exists(home / "on/org.vekbackup.VekBackup.desktop/keep"));
}

// Each row changes one thing about an entry. To count as enabled, it has to open with the Desktop
// Entry group, be of type Application, have an Exec, and be switched off neither by Hidden=true
// nor by the desktop's own key. Keys in a later group do not count, as the last row shows.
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
        // A new folder for each row keeps one row's entry from deciding the next.
        TempDir dir;
        writeFile(dir / "org.vekbackup.VekBackup.desktop", c.content);
        // The program given here, /x, is in no row's Exec, so the answer rests on the entry alone
        // and not on which program it starts.
        EXPECT_EQ(LoginItem(q(dir.path()), QStringLiteral("/x")).isEnabled(), c.enabled) << c.name;
    }
}

// The bare name is chosen when the running program and the one found on the PATH are the same
// file; otherwise the running program's full path is kept, so that a build folder's copy is not
// swapped for the installed one.
TEST(LoginItem, AnInstalledProgramIsStartedByName) {
    TempDir root;
    writeFile(root / "usr/bin/vekbackup", "program");
    writeFile(root / "build/src/app/vekbackup", "program built here");
    // With this link, bin/vekbackup and usr/bin/vekbackup are two paths to one file. Comparing the
    // path texts would call them different; the second row expects them to match.
    std::filesystem::create_directory_symlink(root / "usr/bin", root / "bin");  // a merged /usr
    const QString installed = q(root / "usr/bin/vekbackup");
    const QString built = q(root / "build/src/app/vekbackup");
    struct Case {
        const char* name;
        QString running;
        // An empty string stands for a PATH on which no such program was found.
        QString onPath;
        QString started;
    };
    const Case cases[] = {
        {"installed, found on the PATH", installed, installed, QStringLiteral("vekbackup")},
        {"installed, found through a linked folder", installed, q(root / "bin/vekbackup"), QStringLiteral("vekbackup")},
        {"run from the build folder, installed as well", built, installed, built},
        {"run from the build folder, nothing on the PATH", built, QString(), built},
        {"installed where the PATH does not lead", installed, QString(), installed},
    };
    for (const Case& c : cases) EXPECT_EQ(LoginItem::programToStart(c.running, c.onPath), c.started) << c.name;

    // By name, the entry starts whatever the PATH holds at login; the desktop skips it once no
    // program of that name is left.
    LoginItem byName(q(root / "autostart"), QStringLiteral("vekbackup"));
    ASSERT_TRUE(worked(byName.set(true)));
    const std::string entry = readFile(root / "autostart/org.vekbackup.VekBackup.desktop");
    // The leading newline ties the match to a whole line, so the bare name is shown to be written
    // without quotes and the text cannot be found inside another key.
    EXPECT_NE(entry.find("\nExec=vekbackup --autostart\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nTryExec=vekbackup\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nIcon=org.vekbackup.VekBackup\n"), std::string::npos) << entry;
}

// The entry is carried over by file name, not written anew: the first row's Exec names
// /opt/vek/vekbackup while the item is made for vekbackup, and the text must still come out
// unchanged. When both files exist, the current one decides, even if it is switched off and the
// former one is on.
TEST(LoginItem, AnEntryUnderTheFormerNameIsTakenOver) {
    const std::string former = "[Desktop Entry]\nType=Application\nExec=\"/opt/vek/vekbackup\"\n";
    const std::string switchedOff = "[Desktop Entry]\nType=Application\nExec=vekbackup\nHidden=true\n";
    struct Case {
        const char* name;
        // No value means the file is not there: not created before the call, or, for currentAfter,
        // not expected after it.
        std::optional<std::string> formerEntry;
        std::optional<std::string> currentEntry;
        bool enabledAfter;
        std::optional<std::string> currentAfter;
    };
    const Case cases[] = {
        {"on under the former name: moved as it is, still on", former, std::nullopt, true, former},
        {"switched off by the desktop: moved, still off", switchedOff, std::nullopt, false, switchedOff},
        {"both names: the current one wins", former, switchedOff, false, switchedOff},
        {"nothing to take over", std::nullopt, std::nullopt, false, std::nullopt},
        {"only the current name", std::nullopt, former, true, former},
    };
    for (const Case& c : cases) {
        TempDir dir;
        if (c.formerEntry) writeFile(dir / "vekbackup.desktop", *c.formerEntry);
        if (c.currentEntry) writeFile(dir / "org.vekbackup.VekBackup.desktop", *c.currentEntry);
        LoginItem item(q(dir.path()), QStringLiteral("vekbackup"));
        EXPECT_TRUE(worked(item.adoptFormerEntry())) << c.name;
        // The former file must be gone in every row, also where the current entry won; left
        // behind, it would be a second autostart entry.
        EXPECT_FALSE(std::filesystem::exists(dir / "vekbackup.desktop")) << c.name;
        EXPECT_EQ(item.isEnabled(), c.enabledAfter) << c.name;
        if (c.currentAfter)
            EXPECT_EQ(readFile(dir / "org.vekbackup.VekBackup.desktop"), *c.currentAfter) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(dir / "org.vekbackup.VekBackup.desktop")) << c.name;
        EXPECT_TRUE(worked(item.adoptFormerEntry())) << c.name << ": a second start finds nothing to do";
    }
}

// The option is added where the entry is exactly the text built below for the item's own program.
// An entry that differs, by another program, a Hidden line or extra options, has to stay byte for
// byte as it was.
TEST(LoginItem, AnEntryAnEarlierVersionWroteGainsTheLoginOption) {
    // What versions before the option wrote, for a program by name and for one by path.
    const auto earlier = [](const std::string& tryExec, const std::string& exec) {
        // TryExec and Exec are passed separately because a path with a space is quoted in Exec
        // alone, as byPath shows.
        return "[Desktop Entry]\nType=Application\nName=VekBackup\nIcon=org.vekbackup.VekBackup\nTryExec=" + tryExec +
               "\nExec=" + exec + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    };
    const std::string byName = earlier("vekbackup", "vekbackup");
    const std::string byPath = earlier("/opt/Vek Backup/vekbackup", "\"/opt/Vek Backup/vekbackup\"");
    // The added line still falls in the Desktop Entry group, so it switches the entry off although
    // the line before it says true.
    const std::string switchedOff = byName + "Hidden=true\n";
    const std::string ownOptions = earlier("vekbackup", "vekbackup -platform xcb");
    struct Case {
        const char* name;
        QString program;
        std::optional<std::string> entry;
        bool rewritten;
    };
    const Case cases[] = {
        {"by name, as written", QStringLiteral("vekbackup"), byName, true},
        {"by path, as written", QStringLiteral("/opt/Vek Backup/vekbackup"), byPath, true},
        {"written for another copy of the program", QStringLiteral("/home/an/build/vekbackup"), byName, false},
        {"switched off since", QStringLiteral("vekbackup"), switchedOff, false},
        {"options of the user's own", QStringLiteral("vekbackup"), ownOptions, false},
        {"no entry", QStringLiteral("vekbackup"), std::nullopt, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto path = dir / "org.vekbackup.VekBackup.desktop";
        if (c.entry) writeFile(path, *c.entry);
        LoginItem item(q(dir.path()), c.program);
        // Read before the call because some rows start on and others off; adding the option may
        // change neither state.
        const bool enabledBefore = item.isEnabled();
        EXPECT_TRUE(worked(item.addAutostartOption())) << c.name;
        EXPECT_EQ(item.isEnabled(), enabledBefore) << c.name;
        // With no entry there is nothing to extend, and creating one would switch on starting at
        // login unasked.
        if (!c.entry) {
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
            continue;
        }
        const std::string after = readFile(path);
        if (!c.rewritten) {
            EXPECT_EQ(after, *c.entry) << c.name;
            continue;
        }
        // The same entry as switching on writes now.
        TempDir fresh;
        // The expected text comes from set(true) in a second folder, not from a literal, so both
        // ways of writing the entry are held to the same result.
        ASSERT_TRUE(worked(LoginItem(q(fresh.path()), c.program).set(true)));
        EXPECT_EQ(after, readFile(fresh / "org.vekbackup.VekBackup.desktop")) << c.name;
        // Comparing the two texts would also pass if both lacked the option, so its presence is
        // checked separately.
        EXPECT_NE(after.find(" --autostart\n"), std::string::npos) << c.name;
        EXPECT_TRUE(worked(item.addAutostartOption())) << c.name;
        EXPECT_EQ(readFile(path), after) << c.name << ": the option is added once";
    }
}

// Two layers of escaping are stacked. Quoting puts a backslash before a quote, backtick, dollar
// sign or backslash, then the value's own escaping doubles each backslash. One backslash in a path
// thus becomes two and then four, while a quote ends up behind two. A percent sign is doubled,
// since a single one would begin a field code.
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
        // The optional is dereferenced next, so a text that could not be read has to end the test
        // here.
        ASSERT_TRUE(entry.has_value());
        // Reading undoes the value's layer and the helper undoes the quoting: four backslashes
        // become two, then one. This catches a mistake that the written form and its expected text
        // might share.
        EXPECT_EQ(unquoteExecArgument(entry->value(QStringLiteral("Exec"))), c.path);
    }
}

}  // namespace
