// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/JobCodec.h"

#include <set>

#include "core/lang/Translate.h"
#include "core/store/FileUrl.h"
#include "core/store/JsonLines.h"

namespace vek {

// Turns backup jobs into JSON text and back, and says where a list that cannot be used goes wrong.
// Saving goes from the list through one object per job to a single text. Loading parses the text,
// decodes each element in turn and stops at the first problem, so one bad job refuses the whole
// list. A problem starts as the key at fault and becomes a line number and a translated sentence
// only at the level of the list, where the original text is at hand. Both directions must agree on
// the keys and on how each value is written.
nlohmann::ordered_json encodeJob(const BackupJob& job) {
    nlohmann::ordered_json o;
    o["id"] = job.id.toString();
    o["source"] = fileUrlFromPath(job.source);
    o["destination"] = fileUrlFromPath(job.destination);
    o["schedule"] = std::string(scheduleId(job.schedule));
    o["mirrorDeletions"] = job.mirrorDeletions;
    o["keepVersions"] = job.keepVersions;
    // From here on, a value the job does not have is left out rather than written as null.
    // Decoding then finds no such key and leaves the field unset.
    if (job.leaveOut) o["leaveOut"] = *job.leaveOut;
    if (job.leaveOutLargerThan) o["leaveOutLargerThan"] = *job.leaveOutLargerThan;
    if (job.lastRun) o["lastRun"] = secondsSinceReference(*job.lastRun);
    if (job.lastResult) o["lastResult"] = *job.lastResult;
    if (job.lastSuccess) o["lastSuccess"] = *job.lastSuccess;
    if (job.drive) {
        nlohmann::ordered_json drive;
        drive["uuid"] = job.drive->uuid;
        drive["source"] = job.drive->source;
        drive["type"] = job.drive->type;
        drive["mountPoint"] = job.drive->mountPoint;
        drive["within"] = job.drive->within;
        o["drive"] = std::move(drive);
    }
    if (job.permissionsLostAt) o["permissionsLostAt"] = secondsSinceReference(*job.permissionsLostAt);
    return o;
}

namespace {

// A required text that `parse` turns into a value; a key that holds anything else is invalid.
template <class Parse>
auto parsedText(const nlohmann::json& object, const char* key, Parse parse)
    -> Field<typename decltype(parse(std::string_view()))::value_type> {
    auto text = requiredField(object, key, key, readString);
    if (!text) return Unexpected(text.error());
    auto parsed = parse(*text);
    // The text was there but could not be parsed, so the problem is marked as an invalid value and
    // not as a missing key.
    if (!parsed) return Unexpected(FieldProblem{key, false});
    return std::move(*parsed);
}

}  // namespace

// Fields are checked in a fixed order and the first bad one is returned, so an object with several
// faults reports one at a time. Something that is not an object has no key to blame: its problem
// carries an empty one, which the message text tests for first.
Expected<BackupJob, FieldProblem> decodeJob(const nlohmann::json& object) {
    if (!object.is_object()) return Unexpected(FieldProblem{});
    BackupJob job;

    auto id = parsedText(object, "id", Uuid::parse);
    if (!id) return Unexpected(id.error());
    job.id = *id;
    // Each key is paired with a pointer into the job, so both folders go through the same check
    // and are stored as plain paths, not as URLs.
    for (auto [key, path] : {std::pair{"source", &job.source}, std::pair{"destination", &job.destination}}) {
        auto folder = parsedText(object, key, pathFromFileUrl);
        if (!folder) return Unexpected(folder.error());
        *path = std::move(*folder);
    }
    auto schedule = parsedText(object, "schedule", scheduleFromId);
    if (!schedule) return Unexpected(schedule.error());
    job.schedule = *schedule;

    auto mirror = requiredField(object, "mirrorDeletions", "mirrorDeletions", readBool);
    if (!mirror) return Unexpected(mirror.error());
    job.mirrorDeletions = *mirror;
    // Lists written before the setting existed keep older versions, as every new job does.
    if (const auto* v = optionalMember(object, "keepVersions")) {
        auto keep = readBool(*v, "keepVersions");
        if (!keep) return Unexpected(keep.error());
        job.keepVersions = *keep;
    }
    // Lists written before patterns existed leave nothing out.
    if (const auto* v = optionalMember(object, "leaveOut")) {
        // One line that is not a string refuses the whole key. An empty array is accepted and
        // gives an empty list, which is not the same as an unset one: it is written out again as
        // an empty array.
        if (!v->is_array()) return Unexpected(FieldProblem{"leaveOut", false});
        std::vector<std::string> lines;
        for (const auto& line : *v) {
            auto text = readString(line, "leaveOut");
            if (!text) return Unexpected(text.error());
            lines.push_back(std::move(*text));
        }
        job.leaveOut = std::move(lines);
    }
    // Lists written before the limit existed have none.
    if (const auto* v = optionalMember(object, "leaveOutLargerThan")) {
        auto bytes = readInt64(*v, "leaveOutLargerThan");
        if (!bytes) return Unexpected(bytes.error());
        // Zero is refused as well as negative numbers: having no limit is expressed by leaving the
        // key out.
        if (*bytes <= 0) return Unexpected(FieldProblem{"leaveOutLargerThan", false});
        job.leaveOutLargerThan = *bytes;
    }

    if (const auto* v = optionalMember(object, "lastRun")) {
        // A hand-edited value far outside the clock's years is as invalid as a mistyped one.
        auto seconds = readNumber(*v, "lastRun");
        // Two failures meet in the check below: a value that is not a number skips this
        // assignment, and a number that cannot be converted assigns nothing. Either way the field
        // is still empty.
        if (seconds) job.lastRun = fromSecondsSinceReference(*seconds);
        if (!job.lastRun) return Unexpected(FieldProblem{"lastRun", false});
    }
    if (const auto* v = optionalMember(object, "lastResult")) {
        auto text = readString(*v, "lastResult");
        if (!text) return Unexpected(text.error());
        job.lastResult = std::move(*text);
    }
    if (const auto* v = optionalMember(object, "lastSuccess")) {
        auto success = readBool(*v, "lastSuccess");
        if (!success) return Unexpected(success.error());
        job.lastSuccess = *success;
    }
    // Lists written before drives were remembered: the job learns its drive at its next run.
    if (const auto* v = optionalMember(object, "drive")) {
        if (!v->is_object()) return Unexpected(FieldProblem{"drive", false});
        DriveIdentity drive;
        for (auto [key, field] :
             {std::pair{"uuid", &drive.uuid}, std::pair{"source", &drive.source}, std::pair{"type", &drive.type},
              std::pair{"mountPoint", &drive.mountPoint}, std::pair{"within", &drive.within}}) {
            // Each member may be absent and then keeps its default. One of the wrong type is
            // reported under "drive", not under its own key.
            const auto* member = optionalMember(*v, key);
            if (!member) continue;
            auto text = readString(*member, "drive");
            if (!text) return Unexpected(text.error());
            *field = std::move(*text);
        }
        job.drive = std::move(drive);
    }
    if (const auto* v = optionalMember(object, "permissionsLostAt")) {
        auto seconds = readNumber(*v, "permissionsLostAt");
        if (seconds) job.permissionsLostAt = fromSecondsSinceReference(*seconds);
        if (!job.permissionsLostAt) return Unexpected(FieldProblem{"permissionsLostAt", false});
    }
    return job;
}

std::string encodeJobList(const std::vector<BackupJob>& jobs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The -1 puts the whole list on one line, and the false keeps letters outside ASCII as they
    // are instead of escaping them.
    for (const auto& job : jobs) list.push_back(encodeJob(job));
    // Invalid UTF-8 in a stored text must not make the whole save fail.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string problemText(const FieldProblem& problem) {
    // The empty key has to be tested first, since the other two messages quote it.
    if (problem.where.empty()) return L("mỗi việc sao lưu phải là một đối tượng JSON ({…})");
    if (problem.missing) return L("thiếu khoá “%@”", problem.where);
    return L("giá trị của “%@” không hợp lệ", problem.where);
}

}  // namespace

Expected<std::vector<BackupJob>, JobListProblem> decodeJobList(std::string_view bytes) {
    auto parsed = parseJson(bytes);
    if (!parsed) {
        // Where the text stops being JSON; a number too large for any type is refused without a place.
        const auto& offset = parsed.error().offset;
        return Unexpected(JobListProblem{offset ? lineAt(bytes, *offset) : 0, L("không phải JSON hợp lệ")});
    }
    const nlohmann::json& json = *parsed;
    if (!json.is_array()) return Unexpected(JobListProblem{1, L("danh sách phải là một mảng JSON ([…])")});
    // Lines are looked for only once something is wrong: a good list is read at the parser's pace.
    auto at = [&](std::size_t index, const std::string& key) {
        const auto lines = arrayElementLines(bytes);
        return index < lines.size() ? lines[index].lineOf(key) : std::size_t{1};
    };
    std::vector<BackupJob> jobs;
    jobs.reserve(json.size());
    std::set<std::string> ids;
    for (const auto& element : json) {
        auto job = decodeJob(element);
        // Every earlier element was either stored or ended the function, so the number of jobs
        // stored so far is the index of this one. When the third element fails, two are stored,
        // and index 2 picks its lines.
        if (!job) return Unexpected(JobListProblem{at(jobs.size(), job.error().where), problemText(job.error())});
        // The parsed id's text is compared, not the text in the file. The insertion answers false
        // when the id is already there, and the later of the two jobs is the one reported.
        if (!ids.insert(job->id.toString()).second)
            return Unexpected(
                JobListProblem{at(jobs.size(), "id"), L("mã “%@” đã có ở một việc sao lưu khác", job->id.toString())});
        jobs.push_back(std::move(*job));
    }
    // An empty array arrives here with no jobs and counts as a valid list.
    return jobs;
}

}  // namespace vek
