// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/base/ReservedNames.h"
#include "core/job/TargetMarker.h"
#include "support/EngineFixture.h"
#include "support/RestedEngine.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

TEST(TargetMarker, ParsesTokens) {
    const std::string id = "6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b";
    struct Case {
        const char* name;
        std::string text;
        bool present;
        bool shared;
    };
    // Tokens are split at Unicode white space, so U+2003 before the id and U+00A0 after it both
    // separate. The first token must be a UUID; "shared" may stand anywhere after it, in lower
    // case only. A single bad byte voids the whole text, even behind a valid id.
    const Case cases[] = {
        {"lower-case id, two line breaks", id + "\n\n", true, false},
        {"shared", id + "\nshared", true, true},
        {"unicode white space and other tokens", "\u2003" + id + "\u00a0extra shared\t", true, true},
        {"Shared with a capital is not shared", id + " Shared\n", true, false},
        {"first token not a UUID", "owner " + id, false, false},
        {"empty", "", false, false},
        {"only white space", " \n\t", false, false},
        {"not UTF-8", id + " \xff", false, false},
    };
    for (const auto& c : cases) {
        auto marker = TargetMarker::parse(c.text);
        EXPECT_EQ(marker.has_value(), c.present) << c.name;
        if (marker) {
            EXPECT_EQ(marker->shared, c.shared) << c.name;
        }
    }
}

class Stamping : public EngineFixture {};

TEST_F(Stamping, FirstRunStampsByWhatTheFolderHolds) {
    struct Case {
        const char* name;
        std::vector<std::string> existing;  // names already in the copy folder; none: no folder
        bool shared;
    };
    // A list with one blank name is not an empty list: the folder is made, but the name is skipped
    // below, which gives an existing folder with nothing in it. The foreign file must come last,
    // since the check after the loop builds on the shared marker it leaves.
    const Case cases[] = {
        {"new folder", {}, false},
        {"empty existing folder", {""}, false},
        {"only .DS_Store", {".DS_Store"}, false},
        {"foreign file", {"old.txt"}, true},
    };
    for (const auto& c : cases) {
        // Otherwise the marker of the round before would remain and this would not be a first run.
        fs::remove_all(target());
        if (!c.existing.empty()) fs::create_directories(target());
        for (const auto& n : c.existing)
            if (!n.empty()) writeFile(target() / n, "x");
        run();
        EXPECT_EQ(readFile(target() / ".vekbackup-id"), job.id.toString() + (c.shared ? " shared\n" : "\n")) << c.name;
    }
    // Once shared, always shared: later runs leave the marker as it is.
    run();
    EXPECT_EQ(readFile(target() / ".vekbackup-id"), job.id.toString() + " shared\n");
}

TEST_F(Stamping, UnreadableMarkerIsStampedAnew) {
    fs::create_directories(target());
    writeFile(target() / ".vekbackup-id", "garbage");
    run();
    // The folder held only its (invalid) marker: not foreign.
    EXPECT_EQ(readFile(target() / ".vekbackup-id"), job.id.toString() + "\n");
}

class Checks : public EngineFixture {
protected:
    // Turns the check into text a table can hold: the message of the error, or an empty string
    // when the job is accepted. It uses the job as it stands at the call. Other exceptions pass
    // through and fail the test.
    std::string refusal() {
        try {
            BackupEngine().validate(job);
        } catch (const BackupError& e) {
            return e.message();
        }
        return "";
    }
};

TEST_F(Checks, RefusesFolderPairsThatCannotWork) {
    const std::string nested = "Nơi lưu không được nằm bên trong thư mục cần sao lưu.";
    const std::string inside = "Thư mục cần sao lưu không được nằm trong nơi lưu.";
    fs::create_directories(dir / "Doc");
    fs::create_directories(dir / "Doc2");
    fs::create_directories(dir / "Photos" / "Trip");
    // With dir as destination the copy goes to dir/Trip, which holds the source dir/Trip/x/Trip;
    // hence the same name twice.
    fs::create_directories(dir / "Trip" / "x" / "Trip");
    // "Tríp" composed in lower case holding "TRÍP" decomposed in capitals.
    fs::create_directories(dir / "Tr\xc3\xadp" / "x" / "TRI\xcc\x81P");
    fs::create_symlink(dir / "Photos", dir / "photo-link");
    struct Case {
        const char* name;
        fs::path source, destination;
        std::string message;
    };
    // Where both folders are missing, only the source is named. In the row with the link,
    // photo-link/Trip is really Photos/Trip, inside the source, though the paths as written do not
    // show it.
    const Case cases[] = {
        {"fine", source(), destination(), ""},
        {"missing source first", dir / "nope", dir / "nothing", "Không thấy thư mục gốc " + (dir / "nope").string()},
        {"missing destination", source(), dir / "usb", "Chưa thấy nơi lưu usb. Nếu là ổ ngoài, hãy cắm ổ vào."},
        {"destination is the source's parent", source(), source().parent_path(), nested},
        {"destination inside the source", dir / "Photos", dir / "Photos" / "Trip", nested},
        {"source inside the target", dir / "Trip" / "x" / "Trip", dir.path(), inside},
        {"case and accents ignored", dir / "Tr\xc3\xadp" / "x" / "TRI\xcc\x81P", dir.path(), inside},
        {"through a link", dir / "Photos", dir / "photo-link" / "Trip", nested},
        {"Doc beside Doc2", dir / "Doc", dir / "Doc2", ""},
    };
    for (const auto& c : cases) {
        job.source = c.source;
        job.destination = c.destination;
        EXPECT_EQ(refusal(), c.message) << c.name;
    }
}

TEST_F(Checks, ATargetOwnedByAnotherJobIsRefused) {
    fs::create_directories(target());
    writeFile(target() / ".vekbackup-id", Uuid::random().toString() + "\n");
    EXPECT_EQ(refusal(), "Nơi lưu này đang được dùng cho một việc sao lưu khác.");
    // The run itself refuses as well, so leaving out validate does not let a job into the folder
    // of another.
    EXPECT_THROW(run(), BackupError);
    writeFile(target() / ".vekbackup-id", job.id.toString() + " shared\n");
    EXPECT_EQ(refusal(), "");
}

class Temps : public EngineFixture {};

TEST_F(Temps, NamesAndCleanUp) {
    const std::string uuid = "6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b";
    struct Case {
        std::string name;
        bool temp;
    };
    // A temporary name is ".vekbackup-", at most one "tmp-", then a UUID up to the very end. After
    // one "tmp-" the third name still has another before its id, and the last has an "x" behind
    // it, so neither counts.
    const Case cases[] = {
        {".vekbackup-tmp-" + uuid, true},       {".vekbackup-" + uuid, true}, {".vekbackup-tmp-tmp-" + uuid, false},
        {".vekbackup-tmp-nope", false},         {".vekbackup-id", false},     {"vekbackup-" + uuid, false},
        {".vekbackup-tmp-" + uuid + "x", false}};
    for (const auto& c : cases) EXPECT_EQ(reserved::isTempName(c.name), c.temp) << c.name;

    // The job's own marker makes this a known folder; without it a/kept.txt would count as foreign
    // and the stamp would be a shared one.
    writeFile(target() / ".vekbackup-id", job.id.toString() + "\n");
    // Clean-up reaches folders the source does not have and takes only the temporary entry: a/b/c
    // stays, now empty.
    writeFile(target() / "a" / "b" / "c" / (".vekbackup-tmp-" + uuid), "left over");
    writeFile(target() / (".vekbackup-" + uuid) / "inside", "a whole temporary folder");
    writeFile(target() / ".vekbackup-tmp-nope", "kept");
    writeFile(target() / "a" / "kept.txt", "kept");
    writeFile(source() / (".vekbackup-tmp-" + uuid), "never touched in the source");
    run();
    EXPECT_EQ(listTree(target()),
              (std::set<std::string>{".vekbackup-id", ".vekbackup-tmp-nope", "a", "a/b", "a/b/c", "a/kept.txt"}));
    EXPECT_TRUE(fs::exists(source() / (".vekbackup-tmp-" + uuid)));
}

TEST_F(Temps, CancelledRunLeavesItsTemporaryFileUntilTheNextCompleteRun) {
    writeFile(source() / "a.txt", "a");
    writeFile(source() / "b.txt", "b");
    run();
    // Capital hex digits count as a UUID too, otherwise the last run would leave this file.
    writeFile(target() / ".vekbackup-tmp-6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B", "half");
    int entries = 0;
    // The callback returns false at its first call (1 > 1) and true at the second (2 > 1), so the
    // run is already under way when it is cancelled and ends with an error.
    EXPECT_THROW(restedEngine().run(job, [&] { return ++entries > 1; }), BackupError);
    EXPECT_TRUE(hasTempFile(target()));
    run();
    EXPECT_FALSE(hasTempFile(target()));
}

TEST_F(Checks, FolderKeysTellTheSameFolderHoweverItIsWritten) {
    fs::create_directories(dir / "Tài liệu" / "Doc");
    fs::create_directories(dir / "Tài liệu" / "Doc2");
    fs::create_directory_symlink(dir / "Tài liệu", dir / "link");
    const std::string decomposed = "Ta\xcc\x80i lie\xcc\xa3\xcc\x82u";  // the same name, accents apart
    struct Case {
        fs::path a, b;
        bool same;
    };
    // Letter case, accent composition and links do not change the key. Nor do parts undone by
    // "..": "x" and "not yet made" are never created, so the key cannot depend on every part
    // existing.
    const Case cases[] = {
        {dir / "Tài liệu" / "Doc", dir / "tài LIỆU" / "doc", true},
        {dir / "Tài liệu" / "Doc", dir / decomposed / "Doc", true},
        {dir / "Tài liệu" / "Doc", dir / "link" / "Doc", true},
        {dir / "Tài liệu" / "Doc", dir / "Tài liệu" / "x" / ".." / "Doc" / ".", true},
        {dir / "Tài liệu" / "Doc", dir / "link" / "Doc" / "not yet made" / "..", true},
        {dir / "Tài liệu" / "Doc", dir / "Tài liệu" / "Doc2", false},
    };
    // Keys must also work as prefixes. As plain text a path ending in Doc2 starts with the one
    // ending in Doc, so a key has to mark where its last name ends.
    BackupEngine engine;
    for (const auto& c : cases) {
        EXPECT_EQ(engine.folderKey(c.a) == engine.folderKey(c.b), c.same) << c.a << " / " << c.b;
    }
    // "Doc" is no folder above "Doc2".
    EXPECT_FALSE(engine.folderKey(dir / "Tài liệu" / "Doc2").starts_with(engine.folderKey(dir / "Tài liệu" / "Doc")));
}
