// SPDX-License-Identifier: GPL-3.0-or-later
// Developer tool: runs the backup engine once on real folders and prints the report as JSON; lists a
// copy's runs and a file's versions, and restores out of a copy, printing JSON too.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Bench.h"
#include "RestoreCommands.h"
#include "core/copy/CopyWorkers.h"
#include "core/fs/PosixFileSystem.h"
#include "core/lang/Lang.h"
#include "core/run/BackupEngine.h"
#include "core/versions/RunFolderName.h"

namespace {

// The runs, versions and restore lines stand in RestoreCommands.cpp as well, which prints its own
// text for a wrong call to one of those.
constexpr const char* kUsage =
    "usage: vekbackup-engine run SOURCE DESTINATION [--mirror] [--no-versions] [--leave-out PATTERN]...\n"
    "                                                  [--job-id UUID] [--lang vi|en] [--copy-workers 1-8]\n"
    "                                                  [--new-copy-here]\n"
    "       vekbackup-engine bench [--dir DIR] [--files N] [--runs R] [--large-bytes BYTES] [--memory-dir DIR]\n"
    "       vekbackup-engine runs COPY\n"
    "       vekbackup-engine versions COPY PATH\n"
    "       vekbackup-engine restore COPY [PATH] (--into DIR | --to-place SOURCE) [--as-of RUN] [--job-id UUID]\n"
    "                                             [--lang vi|en]\n";

// The JSON type varies with the kind: null for no skip, an object such as {"tooMany": 12} where a
// count matters, a plain string otherwise. A reader has to accept all three.
nlohmann::ordered_json mirrorSkipJson(const std::optional<vek::MirrorSkip>& skip) {
    if (!skip) return nullptr;
    switch (skip->kind) {
        case vek::MirrorSkip::Kind::tooMany: return {{"tooMany", skip->count}};
        case vek::MirrorSkip::Kind::unreadable: return "unreadable";
        case vek::MirrorSkip::Kind::sharedTarget: return "sharedTarget";
        case vek::MirrorSkip::Kind::emptySource: return "emptySource";
    }
    // Reached only by a kind without a case above. It would look like no skip at all, so a new
    // kind needs its own case.
    return nullptr;
}

// One line of JSON. Bytes that are not UTF-8, as file names may hold, are replaced instead of
// making dump() throw, which matters most in the catch handlers of runCommand, where nothing would
// catch it.
std::string dump(const nlohmann::ordered_json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// Reads the options into a job, runs the engine once and prints one JSON object. Progress goes to
// standard error, so standard output can be parsed as it is. The status is 2 for a wrong call and
// 1 when the engine throws.
int runCommand(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    vek::BackupJob job;
    // The default for this process, replaced when --copy-workers is given.
    unsigned copyWorkers = vek::CopyWorkers::forThisProcess();
    auto newCopy = vek::BackupEngine::NewCopy::askFirst;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--mirror") {
            job.mirrorDeletions = true;
        } else if (args[i] == "--no-versions") {
            job.keepVersions = false;
        } else if (args[i] == "--new-copy-here") {
            // The tool cannot ask: a copy into a folder that looks like an unplugged drive's is refused
            // unless this says the folder is meant.
            newCopy = vek::BackupEngine::NewCopy::allowed;
        } else if (args[i] == "--leave-out") {
            if (i + 1 >= args.size()) return usage();
            // leaveOut is optional: the first pattern creates the list and later ones are added to
            // it, so giving the option twice keeps both patterns. Without the option the job's own
            // default stands.
            if (!job.leaveOut) job.leaveOut.emplace();
            job.leaveOut->push_back(args[++i]);
        } else if (args[i] == "--job-id") {
            if (i + 1 >= args.size()) return usage();
            // Parsed into a local first, so the job's id changes only for a valid UUID.
            auto id = vek::Uuid::parse(args[++i]);
            if (!id) return usage();
            job.id = *id;
        } else if (args[i] == "--lang") {
            if (i + 1 >= args.size()) return usage();
            const std::string& code = args[++i];
            if (code != "vi" && code != "en") return usage();
            // Messages and the summary come out in this language; without a table they stay Vietnamese.
            vek::Lang::shared().install(code, vek::builtinTable(code).value_or(vek::TranslationTable{}));
        } else if (args[i] == "--copy-workers") {
            if (i + 1 >= args.size()) return usage();
            const std::string& count = args[++i];
            // Exactly one digit from 1 to 8, so "0", "10" and "04" are all refused. This is what
            // lets the next line convert by subtraction: '4' - '0' is 4.
            if (count.size() != 1 || count[0] < '1' || count[0] > '8') return usage();
            copyWorkers = static_cast<unsigned>(count[0] - '0');
        } else if (args[i].starts_with("--")) {
            return usage();
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) return usage();
    std::error_code ec;
    // Normalised as text alone: "a/../b" becomes "b" without a look at the disk, even if "a" is a
    // symbolic link.
    job.source = std::filesystem::absolute(positional[0], ec).lexically_normal();
    job.destination = std::filesystem::absolute(positional[1], ec).lexically_normal();
    // A folder given with a closing "/" is the same folder.
    for (auto* p : {&job.source, &job.destination})
        while (p->has_relative_path() && p->filename().empty()) *p = p->parent_path();

    vek::BackupEngine engine(vek::systemFileSystem(), vek::systemMountTable(), &vek::Clock::now, copyWorkers);
    try {
        auto progress = [](std::int64_t n, const std::string& path) {
            // The line is built whole and written by one call, so output from another thread to
            // the same stream cannot land in the middle of it.
            std::string line = std::to_string(n) + " " + path + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        };
        vek::BackupReport report = engine.run(job, {}, progress, nullptr, newCopy);
        nlohmann::ordered_json out;
        out["scanned"] = report.scanned;
        out["copied"] = report.copied;
        out["copiedBytes"] = report.copiedBytes;
        out["removed"] = report.removed;
        // The reference points into out, whose members lie in a vector: it must not be used once
        // "mirrorSkip" has been added.
        auto& failed = out["failed"] = nlohmann::ordered_json::array();
        for (const vek::FailedItem& item : report.failed) failed.push_back(item.text());
        out["mirrorSkip"] = mirrorSkipJson(report.mirrorSkip);
        out["keptNotTrashed"] = report.keptNotTrashed;
        out["keptNoTrash"] = report.keptNoTrash;
        out["leftOut"] = report.leftOut;
        const vek::VersionsReport& v = report.versions;
        // "oldest" is written as a run folder name, or null when there is none.
        out["versions"] = {{"kept", v.kept},
                           {"keptBytes", v.keptBytes},
                           {"removedRuns", v.removedRuns},
                           {"removedBytes", v.removedBytes},
                           {"movedExtras", v.movedExtras},
                           {"heldBytes", v.heldBytes},
                           {"heldFiles", v.heldFiles},
                           {"oldest", v.oldest ? nlohmann::ordered_json(vek::runFolderName(*v.oldest)) : nullptr}};
        const vek::DriveShortfalls& drive = report.driveShortfalls;
        // The first two are negated, as the report records what the drive lacks: modes being true
        // gives "keepsModes": false. cachesWrites is passed on as it is.
        out["drive"] = {
            {"keepsModes", !drive.modes}, {"keepsTimes", !drive.times}, {"cachesWrites", drive.cachesWrites}};
        out["summary"] = report.summary();
        std::cout << dump(out) << "\n";
        // 0 means that the engine came back with a report. Items that could not be copied are told
        // only by "failed", so a script has to look there too.
        return 0;
    } catch (const vek::DriveQuestion& e) {
        // Handlers are tried in order, so the specific one stands before the general one. Its
        // answer also names the option that lets the same call through.
        std::cout << dump({{"error", e.what()}, {"unlessGiven", "--new-copy-here"}}) << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cout << dump({{"error", e.what()}}) << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    // A copy, not a reference: the erase below moves the remaining arguments forward, and a
    // reference would then name the next one.
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "run") return runCommand(args);
    if (command == "runs") return vek::tool::runsCommand(args);
    if (command == "versions") return vek::tool::versionsCommand(args);
    if (command == "restore") return vek::tool::restoreCommand(args);
    // The link in /proc leads to the running program itself, however it was called: argv[0] may be
    // relative or a bare name found through PATH.
    if (command == "bench") return vek::bench::benchCommand(args, std::filesystem::read_symlink("/proc/self/exe"));
    return usage();
}
