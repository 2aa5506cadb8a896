// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bench.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>

#include "BenchSupport.h"
#include "CountingFileSystem.h"
#include "SlowDrive.h"
#include "ThrottledDrive.h"
#include "core/fs/PosixFileSystem.h"
#include "core/run/BackupEngine.h"

namespace vek::bench {

namespace {

namespace fs = std::filesystem;

// Times the backup engine against cp, rsync and a plain attribute walk over generated trees, and
// prints one table of medians, ratios and goals. benchCommand reads the options, makes a scratch
// folder and hands it to Bench::runAll, whose scenarios build their trees, pass pairs of untimed
// and timed steps to measure, and append rows for print. The order of scenarios matters: the
// small-file step leaves a source tree and its copies on disk, which the mirror step then uses up
// and deletes. A failed check throws, which ends the whole benchmark without a table, and
// benchCommand then removes the scratch folder and returns 1.
constexpr const char* kUsage =
    "usage: vekbackup-engine bench [--dir DIR] [--files N] [--runs R] [--large-bytes BYTES] [--memory-dir DIR]\n"
    "                              [--million]\n"
    "  --files N        files of the small-file tree (default 100000, in N/200 folders)\n"
    "  --runs R         counted runs of each side after one warm-up (default 5)\n"
    "  --large-bytes B  total size of the large-file tree (default 2 GiB, scaled down with --files)\n"
    "  --memory-dir D   where the memory trees (N and 10 N empty files) are built (default /dev/shm when it is "
    "tmpfs)\n"
    "  --million        also the no-op re-run of 10 N empty files (1 000 000 by default) against rsync, with\n"
    "                   our run's peak resident memory; building that tree takes minutes\n";

constexpr std::int64_t kReferenceFiles = 100000;
constexpr std::int64_t kReferenceLargeBytes = std::int64_t{2} << 30;
constexpr int kLargeFiles = 64;
// The throttled drive's rate, each way: an external hard disk's. A fixed rate, so that the row takes
// time in proportion to the tree, as the others do (2 GiB: about 20 s a side).
constexpr std::int64_t kDriveBytesPerSecond = std::int64_t{100} << 20;
// The slow drive's tree: a tenth of S1's files, but enough that its folders are not all there is.
constexpr std::int64_t kSlowDriveMinFiles = 500;

// An empty `dir` falls back to TMPDIR or /tmp in benchCommand, and an empty `memoryDir` lets
// memory() choose. The -1 in `largeBytes` marks a size that was not given, which parse replaces
// once the number of files is known.
struct Options {
    fs::path dir;
    std::int64_t files = kReferenceFiles;
    int runs = 5;
    std::int64_t largeBytes = -1;
    fs::path memoryDir;
    bool million = false;
};

// Returns nothing for arguments it cannot use, and the caller then prints the usage text. The
// default size of the large files is worked out after the loop, so --files has its effect wherever
// it stands on the command line.
std::optional<Options> parse(const std::vector<std::string>& args) {
    Options o;
    try {
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--million") {
                o.million = true;
                continue;
            }
            // From here on a flag needs a value, so one that comes last is refused before `args`
            // is read past its end. An unknown word in last place is refused here too.
            if (i + 1 >= args.size()) return std::nullopt;
            const std::string& v = args[++i];
            if (a == "--dir")
                o.dir = v;
            else if (a == "--files")
                o.files = std::stoll(v);
            else if (a == "--runs")
                o.runs = std::stoi(v);
            else if (a == "--large-bytes")
                o.largeBytes = std::stoll(v);
            else if (a == "--memory-dir")
                o.memoryDir = v;
            else
                return std::nullopt;
        }
    } catch (const std::exception&) {
        // std::stoll and std::stoi throw on text that is no number and on numbers out of range;
        // both count as wrong usage.
        return std::nullopt;
    }
    // The rest relies on both being at least one: median needs a counted time, and the
    // changed-files step takes a remainder by the number of files.
    if (o.files < 1 || o.runs < 1) return std::nullopt;
    // Scales down with the tree but not up: --files 10000 gives a tenth of 2 GiB, 214748364 bytes,
    // while 1000000 files still give 2 GiB. Capping before the multiplication also keeps the
    // product near 2.1e14, well inside 64 bits.
    if (o.largeBytes < 0) o.largeBytes = kReferenceLargeBytes * std::min(o.files, kReferenceFiles) / kReferenceFiles;
    return o;
}

// mkdtemp replaces the X's in the string itself, which is why it gets the writable buffer and why
// `pattern` is the real name afterwards. The name is new at each call, so two benchmarks running
// at once do not share a folder.
fs::path freshFolder(const fs::path& parent, const char* stem) {
    fs::create_directories(parent);
    std::string pattern = (parent / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a folder in " + parent.string());
    return pattern;
}

// Checks stand inside the timed steps as well, so that a run which was quick because it left work
// out ends the benchmark and never becomes a row.
void require(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what);
}

// Progress goes to stderr, so that stdout holds the report alone and can be redirected to a file.
void say(const char* text) { std::fprintf(stderr, "bench: %s\n", text); }

// Takes a copy because it sorts. Five times give the third smallest; four give the mean of the
// second and third. The list must not be empty, since the even case reads the item before the
// middle.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One side of a comparison: `prepare` is not timed, `timed` is.
struct Side {
    std::string name;
    // May be left empty when a side needs no setting up; measure tests for that before calling it.
    std::function<void()> prepare;
    std::function<void()> timed;
};

// A row whose peer was not timed has `theirs` at 0, and print then shows a ratio of 0. Rows for
// scenarios that could not run have both times at 0, with the reason in `peer`.
struct Row {
    std::string scenario;
    std::string peer;
    double ours = 0, theirs = 0;
    double goal = 0;  // the ratio to stay at or below; 0 for none
};

// Holds what the scenarios share: the options, the scratch root, the shape and paths of the
// small-file tree, and the results collected for print. The scenarios run once each, in the order
// runAll gives.
class Bench {
public:
    Bench(const Options& options, fs::path root, std::string self)
        : o_(options), root_(std::move(root)), self_(std::move(self)), jobId_(Uuid::random()) {
        shape_.files = o_.files;
        // About 200 files to a folder, and never fewer than four folders: 100000 files give 500,
        // while 400 files give 4 and not 2.
        shape_.folders = std::max<std::int64_t>(4, o_.files / 200);
        shape_.maxSize = 2048;
        rsync_ = versionOf("rsync");
        cp_ = versionOf("cp");
        // cp is the peer for the initial copies and also puts the removed files back in the mirror
        // step, so nothing runs without it. An empty rsync version only drops the rsync rows or
        // marks them as missing.
        require(!cp_.empty(), "cp is missing");
    }

    // smallFiles must come before mirror, which takes over `source_`, `oursDst_` and `rsyncDst_`
    // in the state they were left in and deletes them at the end. largeFiles works in folders of
    // its own, so it can stand between them.
    void runAll() {
        // The peaks first: a child is forked from this process, and its peak counts the pages it shared
        // with it until it ran the engine, which grow with every run made here in-process.
        memory();
        if (o_.million) millionFiles();
        smallFiles();
        largeFiles();
        mirror();
        print();
    }

private:
    // Times each side once per round, A B A B …: one warm-up round, then the counted ones.
    std::vector<double> measure(std::vector<Side> sides) {
        // One list of times per side, in the order the sides were given; callers pick their
        // medians out by that position. Taking turns within a round spreads a slow spell of the
        // machine over all sides, where timing one side after the other would charge it to one.
        std::vector<std::vector<double>> times(sides.size());
        for (int round = 0; round <= o_.runs; ++round) {
            for (std::size_t s = 0; s < sides.size(); ++s) {
                if (sides[s].prepare) sides[s].prepare();
                auto start = std::chrono::steady_clock::now();
                sides[s].timed();
                std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                // Round 0 is the warm-up and its time is dropped, so --runs 5 makes six rounds and
                // keeps five times a side. The steps of round 0 still change the disk: later
                // rounds start from what it left.
                if (round > 0) times[s].push_back(took.count());
            }
        }
        std::vector<double> medians;
        for (auto& t : times) medians.push_back(median(t));
        return medians;
    }

    BackupReport ours(const fs::path& source, const fs::path& destination, bool mirror,
                      FileSystem& fs = systemFileSystem(), bool leaveOut = false) {
        BackupJob job;
        // Ten patterns of the kinds users write, none of which matches the tree: what matching costs.
        if (leaveOut)
            job.leaveOut = {{"*.tmp", "*.swp", "*.o", "Thumbs.db", "node_modules/", "__pycache__/", "/.cache/",
                             "/Downloads/", "**/target/", "build/**"}};
        // The same id for each in-process run, and peakOfRun passes it to the child processes too,
        // so repeated runs over a pair of folders count as the same job and not as new ones.
        job.id = jobId_;
        job.source = source;
        job.destination = destination;
        job.mirrorDeletions = mirror;
        // Starts at 0, so that the check below also holds for a run that copies nothing and makes
        // no progress call.
        std::int64_t lastProgress = 0;
        BackupReport report =
            BackupEngine(fs).run(job, {}, [&](std::int64_t n, const std::string&) { lastProgress = n; });
        // The message is put together before `require` looks at the condition, so the inner test
        // is needed: front() on an empty list would be undefined on each run that went well.
        require(report.failed.empty(),
                "our run failed on " + (report.failed.empty() ? "" : report.failed.front().text()));
        require(lastProgress == report.copied, "progress out of step");
        return report;
    }

    // For peers and helpers alike: any exit status other than 0 ends the benchmark, with the
    // program's name as the reason.
    void program(const std::vector<std::string>& argv) { require(runProgram(argv) == 0, argv.front() + " failed"); }

    // The sync comes before the clock starts, so that writing out the deletion and what the side
    // before left behind is not charged to the next timed copy.
    void fresh(const fs::path& folder) {
        removeTree(folder);
        syncAll();
        fs::create_directories(folder);
    }

    void add(std::string scenario, std::string peer, double ours, double theirs, double goal) {
        rows_.push_back({std::move(scenario), std::move(peer), ours, theirs, goal});
    }

    // Each step starts from what the one before left: the last initial copies are what the no-op
    // runs compare with, and those same copies then take the 1 % and the 10 % changes. Moving a
    // step changes what the later ones measure, and the no-op steps have to come before the first
    // change.
    void smallFiles() {
        say("building the small-file tree");
        source_ = root_ / "src" / "tree";
        buildTree(source_, shape_, 42);
        syncAll();
        oursDst_ = root_ / "ours";
        rsyncDst_ = root_ / "rsync";
        const fs::path cpDst = root_ / "cp";
        const fs::path patternsDst = root_ / "ours-patterns";
        const std::string src = source_.string();

        say("S1 initial copy");
        std::vector<Side> sides{
            {"ours", [&] { fresh(oursDst_); },
             [&] { require(ours(source_, oursDst_, false).copied == shape_.files, "our copy is incomplete"); }},
            {"cp -a", [&] { fresh(cpDst); },
             [&] {
                 program({"cp", "-a", src, cpDst.string() + "/"});
                 // cp returns while its data may still be in the page cache. Syncing the file
                 // system that holds the copy puts the writing out inside the timed part, which
                 // the comparison of initial copies counts on.
                 program({"sync", "-f", cpDst.string()});
             }}};
        if (hasRsync())
            sides.push_back({"rsync -a", [&] { fresh(rsyncDst_); },
                             [&] {
                                 program({"rsync", "-a", src, rsyncDst_.string() + "/"});
                                 program({"sync", "-f", rsyncDst_.string()});
                             }});
        // Where the side with patterns will stand: 3 with rsync, 2 without it. A fixed index would
        // read the wrong median on a machine that lacks rsync.
        const std::size_t withPatterns = sides.size();
        sides.push_back({"ours, 10 patterns", [&] { fresh(patternsDst); },
                         [&] {
                             require(ours(source_, patternsDst, false, systemFileSystem(), true).copied == shape_.files,
                                     "our copy with patterns is incomplete");
                         }});
        auto initial = measure(sides);
        removeTree(cpDst);
        // The goal is a ratio: at 0.75, a copy that takes cp 4 s must take ours 3 s or less.
        add("S1 initial copy", "cp -a && sync -f", initial[0], initial[1], 0.75);
        if (hasRsync()) add("S1 initial copy", "rsync -a && sync -f", initial[0], initial[2], 0.6);
        add("S1 initial copy, 10 patterns", "cp -a && sync -f", initial[withPatterns], initial[1], 0.75);

        say("S1 no-op re-run");
        // Folders count as well, because their attributes are read too: 100000 files in 500
        // folders make 100500 entries. The floor walk must visit exactly this many, while
        // `scanned` in our report is checked against the files alone.
        const std::int64_t entries = shape_.files + shape_.folders;
        sides = {{"ours",
                  {},
                  [&] {
                      auto r = ours(source_, oursDst_, false);
                      require(r.copied == 0 && r.scanned == shape_.files, "the no-op run copied");
                  }},
                 {"floor", {}, [&] { require(statFloor(source_, oursDst_ / "tree") == entries, "floor walk"); }}};
        // rsync has to be the third side here: the busy and cold-cache steps below take it as
        // `sides[2]`. The side with patterns goes in after it and is read with back().
        if (hasRsync())
            sides.push_back({"rsync -a", {}, [&] { program({"rsync", "-a", src, rsyncDst_.string() + "/"}); }});
        sides.push_back({"ours, 10 patterns", {}, [&] {
                             auto r = ours(source_, patternsDst, false, systemFileSystem(), true);
                             require(r.copied == 0 && r.scanned == shape_.files, "the no-op run with patterns copied");
                         }});
        auto noop = measure(sides);
        add("S1 no-op re-run", "floor (fstatat x2, 1 thread)", noop[0], noop[1], 0.8);
        if (hasRsync()) {
            add("S1 no-op re-run", "rsync -a", noop[0], noop[2], 0.45);
            add("S1 no-op re-run, 10 patterns", "rsync -a", noop.back(), noop[2], 0.45);
        }
        removeTree(patternsDst);

        // A desktop is rarely idle: the same runs with two processes beside them that keep both cores
        // busy at the same priority as ours.
        if (hasRsync()) {
            say("S1 no-op re-run beside two busy processes");
            BusyProcesses busy(2);
            // Uses the timed steps of the no-op comparison again. The index 2 is rsync only
            // because this block runs when rsync is present; without it, that place belongs to the
            // side with patterns.
            auto contended = measure({sides[0], sides[2]});
            busy.stop();
            add("S1 no-op re-run, 2 busy processes beside", "rsync -a", contended[0], contended[1], 0.7);
        }

        // A daily job usually meets a cold cache: the machine slept, or hours passed since the last
        // run. Each side starts with every clean page and inode dropped (root only).
        if (hasRsync()) {
            // This first call finds out whether caches can be dropped at all. Each side drops them
            // again before each of its runs, because the run before has just warmed them.
            if (dropCaches()) {
                say("S1 no-op re-run, cold cache");
                auto cold = measure({{"ours", [&] { require(dropCaches(), "drop caches"); }, sides[0].timed},
                                     {"rsync -a", [&] { require(dropCaches(), "drop caches"); }, sides[2].timed}});
                add("S1 no-op re-run, cold cache", "rsync -a, cold cache", cold[0], cold[1], 0.6);
            } else {
                add("S1 no-op re-run, cold cache", "(needs root to drop caches)", 0, 0, 0);
            }
            slowDrive();
        }

        // Attribute reads of one no-op run, per entry of each tree.
        CountingFileSystem counting(source_, oursDst_);
        (void)ours(source_, oursDst_, false, counting);
        // A ratio of 1.000 means one attribute read for each file and folder; an engine that read
        // each entry twice would show 2.000.
        sourceReads_ = double(counting.sourceReads) / double(entries);
        copyReads_ = double(counting.copyReads) / double(entries);
        byFullPath_ = counting.byFullPath;

        say("S1 re-run after 1 % changed");
        // At least one file, so that a tree of fewer than 100 still has something to copy.
        const std::int64_t changes = std::max<std::int64_t>(1, shape_.files / 100);
        int round = 0;
        // Rewrites `count` files spread over the tree (every `stride`-th), others at each round.
        auto change = [&](std::int64_t count, std::int64_t stride, std::uint64_t salt) {
            for (std::int64_t j = 0; j < count; ++j) {
                // Picks files a stride apart and moves on by one each round: with 100000 files and
                // a stride of 100, round 0 takes 0, 100, 200 and round 1 takes 1, 101, 201. Within
                // a round no file comes up twice, since count times stride stays within the number
                // of files, so the exact check on `copied` holds.
                fs::path p = source_ / filePath(shape_, (j * stride + round) % shape_.files);
                auto size = static_cast<std::int64_t>(fs::file_size(p));
                // The new size always differs from the old one and stays between 0 and the largest
                // size: 700 becomes 701, and 2048 becomes 0. So a change shows in the size even
                // where the times are too close to tell apart.
                rewriteFile(p, size == shape_.maxSize ? 0 : size + 1, salt + round * 1000003 + j);
            }
            ++round;
            syncAll();
        };
        // Only our side changes files, and rsync then copies the same changes in the same round.
        // Our side therefore has to stay first, and rsync must not get a `prepare` that changes
        // files: our copy would then miss a round and find twice the work in the next.
        sides = {{"ours", [&] { change(changes, 100, 7); },
                  [&] { require(ours(source_, oursDst_, false).copied == changes, "1 % run copied too few"); }}};
        if (hasRsync())
            sides.push_back({"rsync -a", {}, [&] { program({"rsync", "-a", src, rsyncDst_.string() + "/"}); }});
        auto changed = measure(sides);
        if (hasRsync())
            add("S1 1 % changed", "rsync -a", changed[0], changed[1], 0.8);
        else
            add("S1 1 % changed", "(rsync missing)", changed[0], 0, 0);

        // The copies a run replaces are kept as older versions; the peer keeps its replaced files the
        // same way, in a folder of their own per run.
        say("S1 re-run after 10 % changed, older versions kept");
        const std::int64_t many = std::max<std::int64_t>(1, shape_.files / 10);
        // The rounds start again at 0 for the wider change. The side below names its backup
        // folders by this number too.
        round = 0;
        sides = {{"ours", [&] { change(many, 10, 11); },
                  [&] {
                      auto r = ours(source_, oursDst_, false);
                      // A changed file replaces a copy that was already there, so the number of
                      // kept versions must equal the number copied. Fewer would mean that an old
                      // copy was lost.
                      require(r.copied == many && r.versions.kept == many, "10 % run kept too few versions");
                  }}};
        const fs::path rsyncVersions = root_ / "rsync-versions";
        if (hasRsync())
            sides.push_back({"rsync -a --backup", {}, [&] {
                                 // `round` has already been raised by our side's `prepare`, so the
                                 // first folder is run-1, and each round gets one of its own.
                                 const fs::path dir = rsyncVersions / ("run-" + std::to_string(round));
                                 program({"rsync", "-a", "--backup", "--backup-dir=" + dir.string(), src,
                                          rsyncDst_.string() + "/"});
                             }});
        auto tenth = measure(sides);
        removeTree(rsyncVersions);
        if (hasRsync())
            add("S1 10 % changed, versions kept", "rsync -a --backup --backup-dir", tenth[0], tenth[1], 0.8);
        else
            add("S1 10 % changed, versions kept", "(rsync missing)", tenth[0], 0, 0);
    }

    bool hasRsync() const { return !rsync_.empty(); }

    // A source on a network share: each request for a name, attributes or a listing waits for a
    // round trip, so a no-op run is paced by how many of them it keeps in flight at once. Both sides
    // copy from the drive's path, so that they compare the same names. The drive needs root.
    void slowDrive() {
        const char* scenario = "S1 no-op re-run, slow network drive";
        if (::geteuid() != 0) {
            add(scenario, "(needs root for a FUSE drive)", 0, 0, 0);
            return;
        }
        // A tenth of the tree with a lower limit: 100000 files give 10000, while 1000 files give
        // 500 and not 100.
        const std::int64_t files = std::max(kSlowDriveMinFiles, shape_.files / 10);
        const TreeShape shape{files, std::max<std::int64_t>(4, files / 200), shape_.maxSize};
        const fs::path shown = root_ / "slow-src", oursDst = root_ / "slow-ours", rsyncDst = root_ / "slow-rsync";
        say("building the slow drive's tree");
        buildTree(shown / "tree", shape, 5);
        syncAll();
        {
            std::optional<SlowDrive> drive;
            try {
                // Built inside the try but kept in an optional, so that it outlives the try block.
                // A drive that cannot be set up becomes a row with its reason; other errors still
                // end the benchmark.
                drive.emplace(shown, root_ / "slow-drive");
            } catch (const SlowDrive::Unavailable& e) {
                add(scenario, std::string("(") + e.what() + ")", 0, 0, 0);
                removeTree(shown);
                return;
            }
            const fs::path source = drive->mountPoint() / "tree";
            say("first copies from the slow drive");
            fs::create_directories(oursDst);
            fs::create_directories(rsyncDst);
            // Neither first copy is timed. They only give both sides a finished copy to compare
            // with, and the count shows that ours really is complete.
            require(ours(source, oursDst, false).copied == files, "our copy from the slow drive is incomplete");
            program({"rsync", "-a", source.string(), rsyncDst.string() + "/"});
            syncAll();
            say("S1 no-op re-run from the slow drive");
            auto times =
                measure({{"ours",
                          {},
                          [&] {
                              auto r = ours(source, oursDst, false);
                              require(r.copied == 0 && r.scanned == files, "the no-op run from the slow drive copied");
                          }},
                         {"rsync -a", {}, [&] {
                              program({"rsync", "-a", source.string(), rsyncDst.string() + "/"});
                          }}});
            add(scenario, "rsync -a", times[0], times[1], 0.6);
            driveNotes_.push_back("slow network drive: " + std::to_string(files) +
                                  " files, read-only FUSE drive of this process; look-ups, attribute reads, "
                                  "listings and opens answer after " +
                                  std::to_string(SlowDrive::kRoundTrip.count()) + " µs, up to " +
                                  std::to_string(SlowDrive::kMaxThreads) + " at once, names kept but no attributes");
        }
        // Comes after the inner block on purpose: the drive is destroyed at that brace, before the
        // folder it shows is deleted.
        removeTree(shown);
        removeTree(oursDst);
        removeTree(rsyncDst);
    }

    void mirror() {
        say("S3 mirror");
        // One folder in fifty and one file in fifty, at least one of each: the default tree gives
        // 10 folders and 2000 files.
        const std::int64_t folders = std::max<std::int64_t>(1, shape_.folders / 50);
        const std::int64_t files = std::max<std::int64_t>(1, shape_.files / 50);
        const fs::path removed = root_ / "removed" / "tree";
        fs::create_directories(removed);
        std::vector<bool> folderGone(static_cast<std::size_t>(shape_.folders));
        for (std::int64_t k = 0; k < folders; ++k) {
            // Spreads the folders evenly and takes the middle of each stretch: with 500 folders
            // and 10 to remove, these are 25, 75, 125 and so on up to 475.
            std::int64_t f = (shape_.folders / folders) * k + shape_.folders / folders / 2;
            folderGone[static_cast<std::size_t>(f)] = true;
            // Moved aside and not deleted, because `restore` needs them again for each run.
            fs::rename(source_ / folderName(f), removed / folderName(f));
        }
        std::int64_t moved = 0;
        const std::int64_t stride = std::max<std::int64_t>(1, shape_.files / files);
        for (std::int64_t i = 1; moved < files && i < shape_.files; i += stride) {
            // The remainder is the file's folder. A file whose folder has been moved out is no
            // longer in the source, so renaming it would fail.
            if (folderGone[static_cast<std::size_t>(i % shape_.folders)]) continue;
            const std::string rel = filePath(shape_, i);
            fs::create_directories((removed / rel).parent_path());
            fs::rename(source_ / rel, removed / rel);
            ++moved;
        }
        // The mirror counts files: each one moved out, and each one inside the folders moved out.
        std::int64_t extras = moved;
        // Adds 1 for each file whose folder went. By default that is 10 folders of 200 files each,
        // and with the 2000 single files it makes 4000 extras.
        for (std::int64_t i = 0; i < shape_.files; ++i)
            extras += folderGone[static_cast<std::size_t>(i % shape_.folders)];
        const fs::path trash = root_ / "data" / "Trash";
        // A mirror run takes the extras away, so each round has to put them back into the copy
        // first; the source lacks them, which makes them extras again. Emptying the trash as well
        // keeps our side from starting with more in it each round.
        auto restore = [&](const fs::path& copy) {
            program({"cp", "-a", removed.string() + "/.", (copy / "tree").string() + "/"});
            removeTree(trash);
            syncAll();
        };
        std::vector<Side> sides{{"ours", [&] { restore(oursDst_); },
                                 [&] {
                                     auto r = ours(source_, oursDst_, true);
                                     // All three have to hold: mirroring was not skipped, the
                                     // number removed is exactly the one worked out above, and no
                                     // item stayed behind because it could not be trashed.
                                     require(!r.mirrorSkip && r.removed == extras && r.keptNotTrashed == 0,
                                             "the mirror run did not trash every extra item");
                                 }}};
        if (hasRsync())
            sides.push_back({"rsync -a --delete", [&] { restore(rsyncDst_); },
                             [&] {
                                 program({"rsync", "-a", "--delete", source_.string(), rsyncDst_.string() + "/"});
                             }});
        auto times = measure(sides);
        mirrorNote_ = std::to_string(moved) + " files and " + std::to_string(folders) + " folders removed";
        if (hasRsync())
            add("S3 mirror (" + mirrorNote_ + ")", "rsync -a --delete", times[0], times[1], 0.7);
        else
            add("S3 mirror (" + mirrorNote_ + ")", "(rsync missing)", times[0], 0, 0);
        removeTree(root_ / "removed");
        removeTree(rsyncDst_);
        removeTree(oursDst_);
        removeTree(root_ / "src");
        removeTree(trash);
    }

    void largeFiles() {
        // Up to 64 files, but fewer when they would come out below 64 KiB each: 2 GiB makes 64
        // files of 32 MiB, and 1 MiB makes 16 of 64 KiB. The lower limit of 1 keeps the division
        // below from dividing by zero.
        const int count = static_cast<int>(std::clamp<std::int64_t>(o_.largeBytes / (64 << 10), 1, kLargeFiles));
        const std::int64_t each = o_.largeBytes / count;
        // States the total really written, which can be a few bytes below the option because
        // `each` is rounded down.
        largeNote_ = std::to_string(each * count) + " bytes in " + std::to_string(count) + " files";
        say("S2 building the large files");
        const fs::path source = root_ / "large" / "tree";
        buildLargeFiles(source, count, each);
        syncAll();
        const fs::path oursDst = root_ / "large-ours", cpDst = root_ / "large-cp";
        say("S2 initial copy of large files");
        auto times = measure(largeCopies(source, count, oursDst, cpDst));
        add("S2 initial copy (" + largeNote_ + ")", "cp -a && sync -f", times[0], times[1], 0.9);
        removeTree(oursDst);
        removeTree(cpDst);
        throttledDrive(source, count);
        removeTree(root_ / "large");
    }

    // The first copy of the large files, ours and cp's, into folders made anew before each run.
    std::vector<Side> largeCopies(const fs::path& source, int count, const fs::path& oursDst, const fs::path& cpDst) {
        // The steps are called after this function has returned, so they hold copies of the paths
        // and the count. Captured by reference, `count` would be gone by then.
        return {{"ours", [=, this] { fresh(oursDst); },
                 [=, this] { require(ours(source, oursDst, false).copied == count, "large copy incomplete"); }},
                {"cp -a", [=, this] { fresh(cpDst); },
                 [=, this] {
                     program({"cp", "-a", source.string(), cpDst.string() + "/"});
                     program({"sync", "-f", cpDst.string()});
                 }}};
    }

    // A backup usually goes to an external drive slower than the disk it reads: there the drive sets
    // the pace, and a copy can at best keep it busy all the time, as cp and the kernel's writeback do.
    // The loop device and its throttle rule need root.
    void throttledDrive(const fs::path& source, int count) {
        const char* scenario = "S2 initial copy, throttled drive";
        if (::geteuid() != 0) {
            add(scenario, "(needs root for a loop device)", 0, 0, 0);
            return;
        }
        // Room for both copies at once: each side's copy stays until its next run.
        const std::int64_t room = 2 * o_.largeBytes + (std::int64_t{256} << 20);
        std::optional<ThrottledDrive> drive;
        try {
            drive.emplace(root_ / "drive.img", root_ / "drive", room, kDriveBytesPerSecond);
        } catch (const ThrottledDrive::Unavailable& e) {
            add(scenario, std::string("(") + e.what() + ")", 0, 0, 0);
            return;
        }
        say("S2 initial copy onto a throttled drive");
        const fs::path& mounted = drive->mountPoint();
        auto times = measure(largeCopies(source, count, mounted / "ours", mounted / "cp"));
        add(scenario, "cp -a && sync -f", times[0], times[1], 1.0);
        driveNotes_.push_back("throttled drive: ext4 on a loop device, " + std::to_string(kDriveBytesPerSecond >> 20) +
                              " MiB/s each way (root blkio cgroup)");
    }

    // The no-op re-run at ten times the tree's size, both sides whole processes; empty files, so the
    // tree is all names and attributes. Our side's peak resident memory is kept too.
    void millionFiles() {
        const std::int64_t n = o_.files * 10;
        say(("building the tree of " + std::to_string(n) + " empty files").c_str());
        // A largest size of 0 makes each file empty. At the default, 1000000 files lie in 5000
        // folders.
        const TreeShape shape{n, std::max<std::int64_t>(4, n / 200), 0};
        const fs::path source = root_ / "million" / "tree", oursDst = root_ / "million-ours",
                       rsyncDst = root_ / "million-rsync";
        buildTree(source, shape, 3);
        fs::create_directories(oursDst);
        fs::create_directories(rsyncDst);
        say("first copies of the big tree");
        (void)peakOfRun(source, oursDst, false);
        if (hasRsync()) program({"rsync", "-a", source.string(), rsyncDst.string() + "/"});
        syncAll();
        say("big tree no-op re-run");
        long peak = 0;
        // Our side runs as a child process, so that it pays for starting up as rsync does. The
        // peak is the highest of all rounds, the warm-up included.
        std::vector<Side> sides{{"ours", {}, [&] { peak = std::max(peak, peakOfRun(source, oursDst, false)); }}};
        if (hasRsync())
            sides.push_back({"rsync -a", {}, [&] {
                                 program({"rsync", "-a", source.string(), rsyncDst.string() + "/"});
                             }});
        auto times = measure(sides);
        millionPeak_ = peak;
        millionNote_ = std::to_string(n) + " files no-op (empty, " + std::to_string(shape.folders) + " folders)";
        if (hasRsync())
            add(millionNote_, "rsync -a", times[0], times[1], 0.45);
        else
            add(millionNote_, "(rsync missing)", times[0], 0, 0);
        removeTree(root_ / "million");
        removeTree(oursDst);
        removeTree(rsyncDst);
    }

    // Peak resident memory of a no-op run in a child process, in bytes.
    long peakOfRun(const fs::path& source, const fs::path& destination, bool mirror) {
        std::vector<std::string> argv{
            self_, "run", source.string(), destination.string(), "--job-id", jobId_.toString()};
        if (mirror) argv.push_back("--mirror");
        struct rusage usage {};
        std::string out;
        require(runProgram(argv, &usage, &out) == 0, "engine run failed: " + out);
        // Linux gives ru_maxrss in KiB, so 20480 becomes 20971520 bytes, or 20 MiB.
        return usage.ru_maxrss * 1024L;
    }

    void memory() {
        fs::path parent = o_.memoryDir;
        if (parent.empty())
            parent =
                fileSystemName("/dev/shm") == "tmpfs" && ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : root_;
        // This folder can lie outside the scratch root, which benchCommand would not clean up, so
        // this function removes it on success and on failure alike.
        const fs::path where = freshFolder(parent, "vekbackup-bench-mem");
        memoryWhere_ = where.string() + " (" + fileSystemName(where) + ")";
        try {
            // Two sizes, ten times apart, so that print can tell what grows with the tree from
            // what any run needs. Each tree is removed before the next is built.
            for (std::int64_t n : {o_.files, o_.files * 10}) {
                say(("memory at " + std::to_string(n) + " files").c_str());
                TreeShape shape{n, std::max<std::int64_t>(4, n / 200), 0};
                const fs::path source = where / "src" / "tree", destination = where / "dst";
                buildTree(source, shape, 1);
                fs::create_directories(destination);
                (void)peakOfRun(source, destination, false);  // the first run makes the copy
                // Braces evaluate from left to right, so the run without mirroring comes first.
                // Both find the copy up to date, and the one with mirroring has nothing to remove.
                Memory m{n, peakOfRun(source, destination, false), peakOfRun(source, destination, true)};
                memory_.push_back(m);
                removeTree(where / "src");
                removeTree(destination);
            }
        } catch (...) {
            removeTree(where);
            throw;
        }
        removeTree(where);
    }

    void print() const {
        std::printf("VekBackup engine benchmark\n");
        std::printf("  machine: %ld cores; trees in %s (%s)\n", ::sysconf(_SC_NPROCESSORS_ONLN), root_.c_str(),
                    fileSystemName(root_).c_str());
        std::printf("  S1: %lld files of 0 to %lld bytes in %lld folders; S2: %s; S3: S1 with %s\n",
                    static_cast<long long>(shape_.files), static_cast<long long>(shape_.maxSize),
                    static_cast<long long>(shape_.folders), largeNote_.c_str(), mirrorNote_.c_str());
        std::printf("  peers: %s; %s\n", hasRsync() ? rsync_.c_str() : "rsync not installed", cp_.c_str());
        std::printf("  warm page cache: every tree is read once before the counted runs, nothing is dropped\n");
        std::printf("  sides alternate A B A B, 1 warm-up round then %d counted; median wall-clock seconds;\n",
                    o_.runs);
        std::printf("  ratio = ours / peer. Initial copies end with a sync on both sides.\n\n");
        std::printf("%-46s %-30s %9s %9s %7s %8s\n", "scenario", "peer", "ours s", "peer s", "ratio", "goal");
        for (const auto& r : rows_) {
            // Avoids dividing by zero for a row without a peer.
            const double ratio = r.theirs > 0 ? r.ours / r.theirs : 0;
            char goal[32] = "";
            if (r.goal > 0) std::snprintf(goal, sizeof goal, "<= %.2f %s", r.goal, ratio <= r.goal ? "met" : "MISSED");
            std::printf("%-46s %-30s %9.3f %9.3f %7.2f %s\n", r.scenario.c_str(), r.peer.c_str(), r.ours, r.theirs,
                        ratio, goal);
        }
        if (millionPeak_ > 0)
            std::printf("%-46s peak resident memory of our no-op run: %.1f MiB\n", "", millionPeak_ / 1048576.0);
        for (const auto& note : driveNotes_) std::printf("%-46s %s\n", "", note.c_str());
        // The 5 % leaves room for a few reads beyond one per entry: 100500 entries allow 105525 on
        // either side. A single read by full path misses the goal.
        const bool syscallsMet = sourceReads_ <= 1.05 && copyReads_ <= 1.05 && byFullPath_ == 0;
        std::printf(
            "\nSyscalls (S1 no-op run): attribute reads per entry: source %.3f, copy %.3f; by full path: %lld"
            "   goal <= 1.05, none by path: %s\n",
            sourceReads_, copyReads_, static_cast<long long>(byFullPath_), syscallsMet ? "met" : "MISSED");
        std::printf(
            "\nMemory: peak resident memory of a no-op run (child process, ru_maxrss), trees of empty files in %s\n",
            memoryWhere_.c_str());
        std::printf("  %10s %22s %22s\n", "files", "without mirroring", "with mirroring");
        for (const auto& m : memory_)
            std::printf("  %10lld %16.1f MiB %16.1f MiB\n", static_cast<long long>(m.files), m.plain / 1048576.0,
                        m.mirror / 1048576.0);
        // The difference between the two sizes cancels the memory a run needs whatever the tree.
        // From 100000 to 1000000 files, a growth of 9000000 bytes is 10 bytes a file. Less than
        // one byte a file counts as no growth, which allows for small swings between runs.
        if (memory_.size() == 2) {
            const double files = double(memory_[1].files - memory_[0].files);
            const double plain = double(memory_[1].plain - memory_[0].plain) / files;
            const double mirror = double(memory_[1].mirror - memory_[0].mirror) / files;
            std::printf(
                "  growth per source file from %lld to %lld files: without mirroring %.1f bytes, with "
                "mirroring %.1f bytes   goal: none without, <= 24 with: %s\n",
                static_cast<long long>(memory_[0].files), static_cast<long long>(memory_[1].files), plain, mirror,
                plain < 1.0 && mirror <= 24.0 ? "met" : "MISSED");
        }
    }

    // One tree size of the memory step, with the peaks in bytes of a no-op run without and with
    // mirroring.
    struct Memory {
        std::int64_t files;
        long plain, mirror;
    };

    Options o_;
    fs::path root_;
    std::string self_;
    Uuid jobId_;
    TreeShape shape_;
    std::string rsync_, cp_;
    // Set by smallFiles and empty until then; mirror reads them.
    fs::path source_, oursDst_, rsyncDst_;
    std::vector<Row> rows_;
    double sourceReads_ = 0, copyReads_ = 0;
    std::int64_t byFullPath_ = 0;
    std::string mirrorNote_, largeNote_, memoryWhere_, millionNote_;
    std::vector<std::string> driveNotes_;
    // Stays 0 unless the million-file step ran, and print then leaves its line out.
    long millionPeak_ = 0;
    std::vector<Memory> memory_;
};

}  // namespace

// Returns 2 for wrong arguments, 1 when the benchmark could not finish, and 0 otherwise. A missed
// goal is only printed and does not change the result.
int benchCommand(const std::vector<std::string>& args, const std::string& selfPath) {
    auto options = parse(args);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    fs::path parent = options->dir;
    if (parent.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as not set.
        parent = tmp && *tmp ? tmp : "/tmp";
    }
    // Declared outside the try so that the handler can remove it. It is still empty when making
    // the folder was what failed, and then there is nothing to remove.
    fs::path root;
    try {
        root = freshFolder(parent, "vekbackup-bench");
        // Our trash goes to a scratch data folder on the trees' file system: the engine finds the home
        // Trash through XDG_DATA_HOME, as trash tools do.
        fs::create_directories(root / "data");
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        Bench(*options, root, selfPath).runAll();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        if (!root.empty()) removeTree(root);
        return 1;
    }
    removeTree(root);
    return 0;
}

}  // namespace vek::bench
