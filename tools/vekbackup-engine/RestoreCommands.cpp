// SPDX-License-Identifier: GPL-3.0-or-later
#include "RestoreCommands.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/base/NumberedName.h"
#include "core/base/ReservedNames.h"
#include "core/fs/PosixFileSystem.h"
#include "core/fs/UserDataDir.h"
#include "core/lang/Lang.h"
#include "core/lang/Translate.h"
#include "core/restore/CopyCatalog.h"
#include "core/restore/Restorer.h"
#include "core/versions/RunFolderName.h"

namespace vek::tool {

namespace {

using Json = nlohmann::ordered_json;

// Repeats the last three commands of the text in main.cpp, so a changed option has to be edited in
// both, as well as in the parsing below.
constexpr const char* kUsage =
    "usage: vekbackup-engine runs COPY\n"
    "       vekbackup-engine versions COPY PATH\n"
    "       vekbackup-engine restore COPY [PATH] (--into DIR | --to-place SOURCE) [--as-of RUN] [--job-id UUID]\n"
    "                                             [--lang vi|en]\n";

// Goes to standard error, so that standard output holds nothing but JSON. The commands return this
// before they have printed anything.
int usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

// An indent of -1 puts the whole object on one line. Paths on Linux may hold bytes that are not
// UTF-8: with the replace handler they come out as U+FFFD, where the default handler would throw.
void print(const Json& j) { std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n"; }

// "x/../copy/" given in /home becomes "/home/copy/", and the loop then drops the empty last
// component to give "/home/copy". Without that, filename() would be empty where restoreCommand
// names a folder after its source. "/" has no relative part and stays as it is.
std::filesystem::path folderArgument(const std::string& text) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(text, ec).lexically_normal();
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// "2026-11-13T08:00:00.123456789Z"
std::string isoTime(const struct timespec& at) {
    std::tm utc{};
    const std::time_t seconds = at.tv_sec;
    ::gmtime_r(&seconds, &utc);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 10 print as 2026-11. The nanoseconds
    // are padded to nine digits, 5 as 000000005, or they would read as another fraction.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(at.tv_nsec));
    return text;
}

// Only whole seconds are carried over, so the fraction is always nine zeros.
std::string isoTime(TimePoint at) { return isoTime({Clock::to_time_t(at), 0}); }

// A path below the copy as given: "/" between components, none at either end.
std::string relativeArgument(std::string text) {
    while (text.starts_with('/')) text.erase(0, 1);
    while (text.ends_with('/')) text.pop_back();
    // "/docs/a.txt/" gives "docs/a.txt". "/" gives an empty text, which restoreCommand takes for
    // the whole copy.
    return text;
}

// The table is installed in the shared Lang, so it holds for every message made afterwards, the
// report's summary included. A code without a built-in table gets an empty one.
bool installLanguage(const std::string& code) {
    if (code != "vi" && code != "en") return false;
    Lang::shared().install(code, builtinTable(code).value_or(TranslationTable{}));
    return true;
}

Json reportJson(const RestoreReport& report) {
    Json out;
    out["restored"] = report.restored;
    out["restoredBytes"] = report.restoredBytes;
    out["unchanged"] = report.unchanged;
    out["trashed"] = report.trashed;
    // ordered_json keeps its members in a vector, so this reference holds only until another key
    // is added to the object. The array has to be filled before "written" is set.
    auto& failed = out["failed"] = Json::array();
    for (const FailedItem& item : report.failed) failed.push_back(item.text());
    out["written"] = report.written.empty() ? Json(nullptr) : Json(report.written.string());
    out["cancelled"] = report.cancelled;
    out["summary"] = report.summary();
    return out;
}

// The name of the new folder a folder comes back in beside its original, as the window names it.
std::string restoredName(const std::string& name, std::optional<TimePoint> asOf) {
    // Without a run the name takes today's date. The day is the local one, unlike the UTC times in
    // the JSON, so near midnight the two can differ.
    const std::time_t seconds = Clock::to_time_t(asOf.value_or(Clock::now()));
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char day[48];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // Measures the bytes that the words and the date take, by translating with an empty name. The
    // Vietnamese text with a ten-character date takes 26 bytes, as its accented letters need two
    // or three each, which leaves kNameMaxBytes - 26 for the name. Measuring the translated text
    // keeps this right in each language.
    const std::size_t words = L("%@ (khôi phục %@)", std::string(), std::string(day)).size();
    // The sizes are unsigned: without the comparison, words longer than the limit would wrap round
    // to a huge allowance instead of 0.
    return L("%@ (khôi phục %@)", shortenedName(name, kNameMaxBytes > words ? kNameMaxBytes - words : 0),
             std::string(day));
}

}  // namespace

int runsCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) return usage();
    const std::filesystem::path copy = folderArgument(args[0]);
    if (!CopyCatalog::isCopyFolder(systemFileSystem(), copy)) {
        print({{"error", L("%@ không phải một bản sao do VekBackup tạo.", copy.string())}});
        return 1;
    }
    Json out;
    out["copy"] = copy.string();
    // The last key added to out, which keeps the reference valid through the loop.
    auto& runs = out["runs"] = Json::array();
    const std::filesystem::path lists = copy / std::string(reserved::runListsName);
    for (const std::string& run : CopyCatalog(systemFileSystem(), copy).runs()) {
        std::error_code ec;
        const auto at = parseRunFolderName(run);
        // A run whose name does not parse is still listed, with a null time. An error while
        // looking for its list counts as no list, as exists() then returns false.
        runs.push_back({{"run", run},
                        {"time", at ? Json(isoTime(*at)) : Json(nullptr)},
                        {"listsWhatItFound", std::filesystem::exists(lists / run, ec)}});
    }
    print(out);
    return 0;
}

int versionsCommand(const std::vector<std::string>& args) {
    if (args.size() != 2) return usage();
    const std::filesystem::path copy = folderArgument(args[0]);
    const std::string path = relativeArgument(args[1]);
    if (!CopyCatalog::isCopyFolder(systemFileSystem(), copy)) {
        print({{"error", L("%@ không phải một bản sao do VekBackup tạo.", copy.string())}});
        return 1;
    }
    Json out;
    out["copy"] = copy.string();
    out["path"] = path;
    auto& list = out["versions"] = Json::array();
    for (const FileVersion& v : CopyCatalog(systemFileSystem(), copy).versions(path))
        list.push_back({{"run", v.run ? Json(*v.run) : Json(nullptr)},
                        {"replacedAt", v.replacedAt ? Json(isoTime(*v.replacedAt)) : Json(nullptr)},
                        {"size", v.size},
                        {"modified", isoTime(v.modified)}});
    print(out);
    // An empty list is printed like any other, but the status is 1, so a script can tell that the
    // path has no versions without reading the JSON.
    return list.empty() ? 1 : 0;
}

int restoreCommand(const std::vector<std::string>& args) {
    std::vector<std::string> positional;
    std::optional<std::filesystem::path> into, toPlace;
    std::optional<std::string> asOf;
    std::optional<Uuid> jobId;
    // Options and positional arguments may come in any order. The check on `valued` comes before
    // the branches, so each ++i below has a value to step onto; a new option with a value must be
    // added to it.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool valued = a == "--into" || a == "--to-place" || a == "--as-of" || a == "--job-id" || a == "--lang";
        if (valued && i + 1 >= args.size()) return usage();
        if (a == "--into") {
            into = folderArgument(args[++i]);
        } else if (a == "--to-place") {
            toPlace = folderArgument(args[++i]);
        } else if (a == "--as-of") {
            asOf = args[++i];
            // Parsed only to refuse a malformed run early: the text itself is what the restorer
            // gets.
            if (!parseRunFolderName(*asOf)) return usage();
        } else if (a == "--job-id") {
            jobId = Uuid::parse(args[++i]);
            if (!jobId) return usage();
        } else if (a == "--lang") {
            if (!installLanguage(args[++i])) return usage();
        } else if (a.starts_with("--")) {
            return usage();
        } else {
            positional.push_back(a);
        }
    }
    // The two has_value() are equal when both targets are given or neither is, so past this line
    // exactly one is set.
    if (positional.empty() || positional.size() > 2 || into.has_value() == toPlace.has_value()) return usage();
    const std::filesystem::path copy = folderArgument(positional[0]);
    const std::string path = positional.size() == 2 ? relativeArgument(positional[1]) : std::string();

    // A restore to its place checks the copy's marker against --job-id: without one, nothing goes there.
    Restorer restorer(systemFileSystem(), copy, toPlace.value_or(std::filesystem::path()), userDataDir(), ::getuid(),
                      jobId);
    // A folder is one the copy or some older version lists as one.
    const bool folder = path.empty() || CopyCatalog(systemFileSystem(), copy).list(path).has_value();
    RestoreItem item{path, std::nullopt};
    if (asOf && !folder) {
        // The version that holds the file as that run found it.
        const auto found = restorer.asFound(path, *asOf);
        if (!found) {
            // A report with a single failure gives this case the same JSON keys as a finished
            // restore.
            RestoreReport none;
            none.failed.push_back({path, L("Lịch sử phiên bản không còn giữ file này như lúc đó")});
            print(reportJson(none));
            return 1;
        }
        item = *found;
    } else if (asOf) {
        // Only into() reads the run from the item; folderAsOf() below is given asOf itself.
        item.run = asOf;
    }
    RestoreReport report;
    if (into) {
        report = restorer.into({item}, *into);
    } else if (!folder) {
        report = restorer.toPlace(item);
    } else {
        // A folder is never merged into what is there: it comes back beside it, as the window does.
        const std::string name = path.empty() ? toPlace->filename().string() : path.substr(path.rfind('/') + 1);
        report = restorer.folderAsOf(path, asOf, restoredName(name, asOf ? parseRunFolderName(*asOf) : std::nullopt));
    }
    print(reportJson(report));
    // A cancelled restore exits with 1 even when no item failed.
    return report.failed.empty() && !report.cancelled ? 0 : 1;
}

}  // namespace vek::tool
