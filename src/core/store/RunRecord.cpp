// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/RunRecord.h"

#include <algorithm>
#include <initializer_list>

#include "core/base/Hex.h"
#include "core/base/Utf8.h"
#include "core/job/Summary.h"
#include "core/store/JsonFields.h"

namespace vek {

namespace {

using Json = nlohmann::ordered_json;

// A path under `key` as text, or, when it is not UTF-8, its bytes in hexadecimal under key + "Bytes".
void putPath(Json& object, const char* key, const std::string& path) {
    // The key tells the reader which form it gets: plain text under `key`, or hexadecimal under
    // key + "Bytes". One of the two is written, and getPath looks for them in the same order.
    if (isUtf8(path)) {
        object[key] = path;
        return;
    }
    // JSON text has to be UTF-8, and encodeRunRecord swaps bad bytes for a replacement character
    // when it writes the line. A path changed that way would no longer name its file, so its bytes
    // go in as hexadecimal digits: "/a" followed by the byte 0xff becomes "2f61ff".
    std::string hex;
    // Where char is signed, the byte 0xff is held as -1; the cast makes it 255 before it is turned
    // into digits.
    for (char c : path) appendHex(hex, static_cast<unsigned char>(c), true);
    object[std::string(key) + "Bytes"] = hex;
}

// The reverse of putPath. A plain key that is present decides the outcome: when its value cannot
// be read as a string the entry fails, without a second try at the "Bytes" key. Problems in the
// hexadecimal form are reported under the "Bytes" name.
Field<std::string> getPath(const nlohmann::json& entry, const char* key) {
    if (entry.contains(key)) return requiredField(entry, key, key, readString);
    const std::string bytesKey = std::string(key) + "Bytes";
    auto hex = requiredField(entry, bytesKey.c_str(), bytesKey, readString);
    if (!hex) return hex;
    // Written in lower case, and read only so.
    if (hex->size() % 2 != 0 || hex->find_first_of("ABCDEF") != std::string::npos)
        return Unexpected(FieldProblem{bytesKey, false});
    std::string bytes;
    // The even length was checked above, so i + 1 stays inside the text. Empty text passes the
    // checks too and gives an empty path.
    for (std::size_t i = 0; i < hex->size(); i += 2) {
        const int hi = hexDigitValue((*hex)[i]), lo = hexDigitValue((*hex)[i + 1]);
        if (hi < 0 || lo < 0) return Unexpected(FieldProblem{bytesKey, false});
        // Two digits make one byte, high half first: "2f" is 2 * 16 + 15 = 47, the character "/".
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

// The names are what the lines hold: a kind gets a name of its own and keeps it. The last of each
// table is written for a kind the table lacks.
constexpr std::pair<PassedOver::Kind, const char*> kKinds[] = {{PassedOver::Kind::symbolicLink, "link"},
                                                               {PassedOver::Kind::fifo, "fifo"},
                                                               {PassedOver::Kind::socket, "socket"},
                                                               {PassedOver::Kind::device, "device"},
                                                               {PassedOver::Kind::reservedName, "reservedName"},
                                                               {PassedOver::Kind::ownName, "ownName"},
                                                               {PassedOver::Kind::folderSettings, "folderSettings"},
                                                               {PassedOver::Kind::other, "other"}};
constexpr std::pair<MirrorSkip::Kind, const char*> kSkips[] = {{MirrorSkip::Kind::tooMany, "tooMany"},
                                                               {MirrorSkip::Kind::unreadable, "unreadable"},
                                                               {MirrorSkip::Kind::sharedTarget, "sharedTarget"},
                                                               {MirrorSkip::Kind::emptySource, "emptySource"}};
constexpr std::pair<RunRecord::Kind, const char*> kRecordKinds[] = {{RunRecord::Kind::run, "run"},
                                                                    {RunRecord::Kind::restore, "restore"}};

// The fallback goes by position, not by name: a row added after "other" in kKinds would become the
// new fallback, so new rows belong before the last one. A kind missing from its table is written
// under that last name and therefore reads back as that last kind.
template <class Kind, std::size_t N>
const char* nameOf(const std::pair<Kind, const char*> (&table)[N], Kind kind) {
    for (const auto& [k, name] : table)
        if (k == kind) return name;
    return table[N - 1].second;
}

// Unlike nameOf this has no fallback. An unknown name gives none, which readKind turns into an
// error, so a misspelt kind is not mistaken for another one.
template <class Kind, std::size_t N>
std::optional<Kind> kindOf(const std::pair<Kind, const char*> (&table)[N], const std::string& name) {
    for (const auto& [k, n] : table)
        if (name == n) return k;
    return std::nullopt;
}

// Counts: JSON integers. A fraction is no count of ours; one written past the signed range reads as
// the same 64 bits, as it always has (no line of ours holds one).
Field<void> readCounts(const nlohmann::json& object,
                       std::initializer_list<std::pair<const char*, std::int64_t*>> counts) {
    // Each value is stored as soon as it is read, so when a later key fails the earlier ones are
    // already set; callers give up the whole structure on an error. Every key listed is required,
    // which is why callers test for an optional count before asking for it.
    for (auto [key, out] : counts) {
        auto value = requiredField(object, key, key, readInt64Bits);
        if (!value) return Unexpected(value.error());
        *out = *value;
    }
    return {};
}

// A name from `table`, anything else is invalid.
template <class Kind, std::size_t N>
Field<Kind> readKind(const std::pair<Kind, const char*> (&table)[N], const nlohmann::json& value, const char* where) {
    auto name = readString(value, where);
    if (!name) return Unexpected(name.error());
    // Two different failures end up under the same `where`: a value that is no string, reported by
    // readString, and a string that the table does not hold.
    auto kind = kindOf(table, *name);
    if (!kind) return Unexpected(FieldProblem{where, false});
    return *kind;
}

// The older versions' numbers, each only when it is not zero, and the oldest run folder's time when
// there is one; an empty object when there is nothing to say.
Json encodeVersions(const VersionsReport& v) {
    // With kept = 3, the other numbers zero and no oldest time, the result is {"kept":3}. With
    // nothing set the object stays empty, and encodeReport then leaves out the "versions" key
    // altogether.
    Json out = Json::object();
    for (auto [key, value] :
         {std::pair{"kept", v.kept}, std::pair{"keptBytes", v.keptBytes}, std::pair{"removedRuns", v.removedRuns},
          std::pair{"removedBytes", v.removedBytes}, std::pair{"movedExtras", v.movedExtras},
          std::pair{"heldBytes", v.heldBytes}, std::pair{"heldFiles", v.heldFiles}})
        if (value != 0) out[key] = value;
    // Whether the key is written depends on there being a time, not on its value, so a time that
    // comes to 0 seconds is still kept.
    if (v.oldest) out["oldest"] = secondsSinceReference(*v.oldest);
    return out;
}

// What encodeVersions wrote; an absent key is zero, or no oldest time.
Field<VersionsReport> decodeVersions(const nlohmann::json& in) {
    VersionsReport v;
    // The pairs hold pointers into `v`, so the copies the loop makes still write to the structure.
    // These keys must match those in encodeVersions letter for letter: a name changed on one side
    // alone would be skipped as absent and read as zero, with no error.
    for (auto [key, out] :
         {std::pair{"kept", &v.kept}, std::pair{"keptBytes", &v.keptBytes}, std::pair{"removedRuns", &v.removedRuns},
          std::pair{"removedBytes", &v.removedBytes}, std::pair{"movedExtras", &v.movedExtras},
          std::pair{"heldBytes", &v.heldBytes}, std::pair{"heldFiles", &v.heldFiles}}) {
        if (!in.contains(key)) continue;
        if (auto counts = readCounts(in, {{key, out}}); !counts) return Unexpected(counts.error());
    }
    if (const auto* oldest = optionalMember(in, "oldest")) {
        auto seconds = readNumber(*oldest, "oldest");
        if (seconds) v.oldest = fromSecondsSinceReference(*seconds);
        // v.oldest starts out empty, so this one test catches both a value that is not a number
        // and a number that gives no time.
        if (!v.oldest) return Unexpected(FieldProblem{"oldest", false});
    }
    return v;
}

// The keys written without a condition are the ones decodeReport requires. Putting a condition on
// one of them here would make it refuse the lines that lack it; a key that may be absent needs a
// matching test over there. The JSON type keeps keys in the order they are added, so the order of
// these statements is the order in the line.
Json encodeReport(const RunRecord::Report& r) {
    Json out;
    out["scanned"] = r.scanned;
    out["copied"] = r.copied;
    out["copiedBytes"] = r.copiedBytes;
    Json mirror;
    mirror["on"] = r.mirrorOn;
    mirror["removed"] = r.removed;
    mirror["kept"] = r.keptNotTrashed;
    // Written only when some were: records from before it read as they always did.
    if (r.keptNoTrash > 0) mirror["keptNoTrash"] = r.keptNoTrash;
    if (r.mirrorSkip) {
        mirror["skip"] = nameOf(kSkips, r.mirrorSkip->kind);
        // A skip for too many extras, say 12 of them, gives "skip":"tooMany","skipCount":12. Other
        // kinds get the name alone and read back with a count of 0.
        if (r.mirrorSkip->kind == MirrorSkip::Kind::tooMany) mirror["skipCount"] = r.mirrorSkip->count;
    }
    out["mirror"] = std::move(mirror);
    out["failedCount"] = r.failedCount;
    // Started as an array, so a run without failures writes [] where a default value would write
    // null.
    Json failed = Json::array();
    for (const auto& f : r.failed) {
        Json entry;
        putPath(entry, "path", f.path);
        entry["error"] = f.reason;
        failed.push_back(std::move(entry));
    }
    out["failed"] = std::move(failed);
    out["passedOverCount"] = r.passedOverCount;
    Json passed = Json::array();
    for (const auto& p : r.passedOver) {
        Json entry;
        putPath(entry, "path", p.path);
        entry["kind"] = nameOf(kKinds, p.kind);
        passed.push_back(std::move(entry));
    }
    out["passedOver"] = std::move(passed);
    // Only when there is something to say: most runs keep lines as short as before.
    if (Json versions = encodeVersions(r.versions); !versions.empty()) out["versions"] = std::move(versions);
    // The count and the list below are written independently, so either may be in the line without
    // the other.
    if (r.leftOut > 0) out["leftOut"] = r.leftOut;
    if (!r.leftOutItems.empty()) {
        Json items = Json::array();
        for (const auto& item : r.leftOutItems) {
            Json entry;
            putPath(entry, "path", item.path);
            // None for a folder tagged as a cache.
            if (!item.pattern.empty()) entry["pattern"] = item.pattern;
            // Written when true and otherwise absent, which decodeReport reads as false.
            if (item.tooLarge) entry["tooLarge"] = true;
            items.push_back(std::move(entry));
        }
        out["leftOutItems"] = std::move(items);
    }
    // The two numbers go together: decodeReport requires "topEntries" as soon as "topLeftOut" is
    // there. With 3 of 10 left out both are written; with none left out neither is, and both read
    // back as 0.
    if (r.topLeftOut > 0) {
        out["topEntries"] = r.topEntries;
        out["topLeftOut"] = r.topLeftOut;
    }
    if (r.driveShortfalls.modes) out["driveKeepsNoModes"] = true;
    if (r.driveShortfalls.times) out["driveKeepsNoTimes"] = true;
    if (r.driveShortfalls.cachesWrites) out["driveCachesWrites"] = true;
    return out;
}

// Reading stops at the first problem, and the half-filled report is dropped with it. Keys that
// encodeReport leaves out at times are tested for first and keep their defaults when absent; the
// others are required.
Field<RunRecord::Report> decodeReport(const nlohmann::json& in) {
    RunRecord::Report r;
    if (auto counts = readCounts(in, {{"scanned", &r.scanned}, {"copied", &r.copied}, {"copiedBytes", &r.copiedBytes}});
        !counts)
        return Unexpected(counts.error());

    auto mirrorField = requiredField(in, "mirror", "mirror", readObject);
    if (!mirrorField) return Unexpected(mirrorField.error());
    const nlohmann::json& mirror = **mirrorField;
    auto on = requiredField(mirror, "on", "on", readBool);
    if (!on) return Unexpected(on.error());
    r.mirrorOn = *on;
    if (auto counts = readCounts(mirror, {{"removed", &r.removed}, {"kept", &r.keptNotTrashed}}); !counts)
        return Unexpected(counts.error());
    if (mirror.contains("keptNoTrash"))
        if (auto counts = readCounts(mirror, {{"keptNoTrash", &r.keptNoTrash}}); !counts)
            return Unexpected(counts.error());
    // The files kept for want of a Trash are a share of those kept, so 7 out of 5 is refused. An
    // absent "keptNoTrash" counts as 0 here, which means that a "kept" of -1 is refused as well,
    // since 0 is greater.
    if (r.keptNoTrash > r.keptNotTrashed) return Unexpected(FieldProblem{"keptNoTrash", false});
    if (auto skip = mirror.find("skip"); skip != mirror.end()) {
        auto kind = readKind(kSkips, *skip, "skip");
        if (!kind) return Unexpected(kind.error());
        // The skip has to be in place before the count is read, because readCounts writes through
        // a pointer into it. A "tooMany" without "skipCount" keeps the 0, and a count beside
        // another kind is ignored.
        r.mirrorSkip = MirrorSkip{*kind, 0};
        // Only too many extras carry a count.
        if (*kind == MirrorSkip::Kind::tooMany && mirror.contains("skipCount"))
            if (auto counts = readCounts(mirror, {{"skipCount", &r.mirrorSkip->count}}); !counts)
                return Unexpected(counts.error());
    }

    if (auto counts = readCounts(in, {{"failedCount", &r.failedCount}, {"passedOverCount", &r.passedOverCount}});
        !counts)
        return Unexpected(counts.error());
    // The lists are walked as the JSON library walks any value (null as none, an object by its
    // values), which is what the history has always accepted.
    auto failed = requiredMember(in, "failed", "failed");
    if (!failed) return Unexpected(failed.error());
    // The length is not compared with failedCount, as the two may rightly differ: a run with 1500
    // failures lists 1000 of them and still counts 1500.
    for (const auto& entry : **failed) {
        auto path = getPath(entry, "path");
        if (!path) return Unexpected(path.error());
        auto error = requiredField(entry, "error", "error", readString);
        if (!error) return Unexpected(error.error());
        r.failed.push_back({std::move(*path), std::move(*error)});
    }
    auto passedOver = requiredMember(in, "passedOver", "passedOver");
    if (!passedOver) return Unexpected(passedOver.error());
    for (const auto& entry : **passedOver) {
        auto path = getPath(entry, "path");
        if (!path) return Unexpected(path.error());
        // The lambda fits readKind, which needs a table, to the value-and-name call that
        // requiredField makes. A kind name the table lacks refuses the whole report, not just this
        // entry.
        auto kind = requiredField(entry, "kind", "kind", [](const nlohmann::json& v, const std::string&) {
            return readKind(kKinds, v, "kind");
        });
        if (!kind) return Unexpected(kind.error());
        r.passedOver.push_back({std::move(*path), *kind});
    }
    // Lines from before the versions were kept have none.
    if (const auto* versions = optionalMember(in, "versions")) {
        auto object = readObject(*versions, "versions");
        if (!object) return Unexpected(object.error());
        auto decoded = decodeVersions(**object);
        if (!decoded) return Unexpected(decoded.error());
        r.versions = *decoded;
    }
    if (in.contains("leftOut"))
        if (auto counts = readCounts(in, {{"leftOut", &r.leftOut}}); !counts) return Unexpected(counts.error());
    // Lines from before the left-out entries were listed have none.
    if (const auto* items = optionalMember(in, "leftOutItems")) {
        // Stricter than the two lists above: an object in this place is refused, not walked by its
        // values.
        if (!items->is_array()) return Unexpected(FieldProblem{"leftOutItems", false});
        for (const auto& entry : *items) {
            auto path = getPath(entry, "path");
            if (!path) return Unexpected(path.error());
            // Stays empty when the key is absent, matching encodeReport, which writes no pattern
            // when it is empty.
            std::string pattern;
            if (const auto* written = optionalMember(entry, "pattern")) {
                auto text = readString(*written, "pattern");
                if (!text) return Unexpected(text.error());
                pattern = std::move(*text);
            }
            bool tooLarge = false;
            if (const auto* large = optionalMember(entry, "tooLarge")) {
                auto flag = readBool(*large, "tooLarge");
                if (!flag) return Unexpected(flag.error());
                tooLarge = *flag;
            }
            r.leftOutItems.push_back({std::move(*path), std::move(pattern), tooLarge});
        }
    }
    // A "topEntries" without "topLeftOut" is not read at all and leaves both numbers at 0.
    if (in.contains("topLeftOut"))
        if (auto counts = readCounts(in, {{"topEntries", &r.topEntries}, {"topLeftOut", &r.topLeftOut}}); !counts)
            return Unexpected(counts.error());
    // Counts that were never written: a negative one would not be written back either.
    if (r.topLeftOut < 0 || r.topLeftOut > r.topEntries) return Unexpected(FieldProblem{"topLeftOut", false});
    // The top's size is kept only beside a share of it left out.
    if (r.topLeftOut == 0) r.topEntries = 0;
    // encodeReport writes these flags when they are true, so an absent key leaves the default
    // false. A false written out is accepted too.
    for (auto [key, flag] : {std::pair{"driveKeepsNoModes", &r.driveShortfalls.modes},
                             std::pair{"driveKeepsNoTimes", &r.driveShortfalls.times},
                             std::pair{"driveCachesWrites", &r.driveShortfalls.cachesWrites}})
        if (const auto* v = optionalMember(in, key)) {
            auto kept = readBool(*v, key);
            if (!kept) return Unexpected(kept.error());
            *flag = *kept;
        }
    return r;
}

// The time, how the run was started, its result and its success are required; "kind" and "report"
// may be absent. An absent kind is left empty and not set to `run`, and isRestore() is false for
// both.
Field<RunRecord> decodeRecord(const nlohmann::json& in) {
    auto seconds = requiredField(in, "time", "time", readNumber);
    if (!seconds) return Unexpected(seconds.error());
    auto time = fromSecondsSinceReference(*seconds);
    if (!time) return Unexpected(FieldProblem{"time", false});
    auto automatic = requiredField(in, "automatic", "automatic", readBool);
    if (!automatic) return Unexpected(automatic.error());
    auto result = requiredField(in, "result", "result", readString);
    if (!result) return Unexpected(result.error());
    auto success = requiredField(in, "success", "success", readBool);
    if (!success) return Unexpected(success.error());
    // The values fill the members in the order RunRecord declares them, so moving a member in the
    // structure means changing this list and the ones in runRecord and restoreRecord.
    RunRecord record{*time, *automatic, std::move(*result), *success, std::nullopt, std::nullopt};
    if (auto found = in.find("kind"); found != in.end()) {
        auto kind = readKind(kRecordKinds, *found, "kind");
        if (!kind) return Unexpected(kind.error());
        record.kind = *kind;
    }
    // A damaged report refuses the whole record. Going on without it would turn a run that made a
    // backup into one that stopped with an error, because madeBackup() goes by whether a report is
    // there.
    if (auto found = in.find("report"); found != in.end()) {
        auto report = decodeReport(*found);
        if (!report) return Unexpected(report.error());
        record.report = std::move(*report);
    }
    return record;
}

}  // namespace

RunRecord runRecord(TimePoint finishedAt, bool automatic, bool mirrorOn, const BackupReport& report, std::string result,
                    bool success) {
    // The report is created even if every count turns out zero: its presence is what makes
    // madeBackup() true. The kind stays empty, which stands for a run.
    RunRecord record{finishedAt, automatic, std::move(result), success, RunRecord::Report{}, std::nullopt};
    RunRecord::Report& r = *record.report;
    r.scanned = report.scanned;
    r.copied = report.copied;
    r.copiedBytes = report.copiedBytes;
    r.mirrorOn = mirrorOn;
    r.removed = report.removed;
    r.keptNotTrashed = report.keptNotTrashed;
    r.keptNoTrash = report.keptNoTrash;
    r.mirrorSkip = report.mirrorSkip;
    r.versions = report.versions;
    r.leftOut = report.leftOut;
    r.leftOutItems = report.leftOutItems;
    // The size of the top is kept only beside a share left out, as decodeReport has it. Without
    // this, a record with 10 entries and none left out would come back from its line with 0 and no
    // longer compare equal.
    r.topEntries = report.topLeftOut > 0 ? report.topEntries : 0;
    r.topLeftOut = report.topLeftOut;
    r.driveShortfalls = report.driveShortfalls;
    // Taken from the full list before it is cut, so 1500 failures are counted as 1500 while the
    // first 1000 are listed. The passed-over count comes from the report's own counter instead of
    // its list's length.
    r.failedCount = static_cast<std::int64_t>(report.failed.size());
    const auto failedListed = static_cast<std::ptrdiff_t>(std::min(report.failed.size(), RunRecord::kMaxListed));
    r.failed.assign(report.failed.begin(), report.failed.begin() + failedListed);
    r.passedOverCount = report.passedOverCount;
    r.passedOver.assign(report.passedOver.begin(),
                        report.passedOver.begin() +
                            static_cast<std::ptrdiff_t>(std::min(report.passedOver.size(), RunRecord::kMaxListed)));
    return record;
}

RunRecord runRecord(TimePoint finishedAt, bool automatic, std::string error) {
    // Without a report madeBackup() is false, and the error text takes the place of the result
    // line.
    return RunRecord{finishedAt, automatic, std::move(error), false, std::nullopt, std::nullopt};
}

std::string resultLine(const RunRecord::Report& r) {
    // Values are matched by position and many share one type, so two swapped by mistake would
    // still compile. The failures come from failedCount, not from the length of the list, which
    // may have been cut.
    return summaryLine({r.scanned, r.copied, r.copiedBytes, r.removed, r.versions.movedExtras, r.failedCount,
                        r.mirrorSkip, r.keptNotTrashed, r.keptNoTrash});
}

RunRecord restoreRecord(TimePoint finishedAt, std::string summary, bool success,
                        const std::vector<FailedItem>& failed) {
    // A restore in which nothing failed carries no report. When there is one, the counts other
    // than failedCount keep their zeros and say nothing about the restore.
    std::optional<RunRecord::Report> report;
    if (!failed.empty()) {
        // Assigned, not emplaced: clang judges the nested type not default-constructible there.
        report = RunRecord::Report{};
        report->failedCount = static_cast<std::int64_t>(failed.size());
        report->failed.assign(failed.begin(), failed.begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min(failed.size(), RunRecord::kMaxListed)));
    }
    // The kind is what keeps a restore with failed files from passing for a backup: it has a
    // report, so madeBackup() relies on isRestore() to tell them apart. A restore is recorded as
    // not automatic.
    return RunRecord{finishedAt, false, std::move(summary), success, std::move(report), RunRecord::Kind::restore};
}

std::string encodeRunRecord(const RunRecord& record) {
    // One record has to stay on one line of the history. The indent of -1 in the dump below gives
    // compact output, and JSON escapes a line break inside a text as \n, so a result or an error
    // of several lines does not split the record.
    Json line;
    line["time"] = secondsSinceReference(record.finishedAt);
    line["automatic"] = record.automatic;
    line["success"] = record.success;
    line["result"] = record.result;
    // Left out when there is no report, and the absent key is how decodeRecord knows that there
    // was none.
    if (record.report) line["report"] = encodeReport(*record.report);
    // Runs are written as before, so a line of a run reads the same in an older version.
    if (record.kind && *record.kind != RunRecord::Kind::run) line["kind"] = nameOf(kRecordKinds, *record.kind);
    // Texts from the system (an error's description) may not be UTF-8 in an old locale: shown as
    // they are, so a replacement character is all they lose. Paths were kept exactly above.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<RunRecord> decodeRunRecord(std::string_view line) {
    // Text that does not parse, JSON that is not an object and a record with a bad field all end
    // as none. Which field was at fault is dropped here, so a caller can skip the line but not say
    // why.
    auto in = parseJson(line);
    if (!in || !in->is_object()) return std::nullopt;
    auto record = decodeRecord(*in);
    if (!record) return std::nullopt;
    return std::move(*record);
}

}  // namespace vek
