// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/JobCodec.h"

#include <set>

#include "core/lang/Translate.h"
#include "core/store/FileUrl.h"
#include "core/store/JsonLines.h"

namespace vek {

nlohmann::ordered_json encodeJob(const BackupJob& job) {
    nlohmann::ordered_json o;
    o["id"] = job.id.toString();
    o["source"] = fileUrlFromPath(job.source);
    o["destination"] = fileUrlFromPath(job.destination);
    o["schedule"] = std::string(scheduleId(job.schedule));
    o["mirrorDeletions"] = job.mirrorDeletions;
    if (job.lastRun) o["lastRun"] = secondsSinceReference(*job.lastRun);
    if (job.lastResult) o["lastResult"] = *job.lastResult;
    if (job.lastSuccess) o["lastSuccess"] = *job.lastSuccess;
    return o;
}

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Unexpected<RecordProblem> missing(const char* key) { return Unexpected(RecordProblem{key, true}); }
Unexpected<RecordProblem> invalid(const char* key) { return Unexpected(RecordProblem{key, false}); }

}  // namespace

Expected<BackupJob, RecordProblem> decodeJob(const nlohmann::json& object) {
    if (!object.is_object()) return Unexpected(RecordProblem{});
    BackupJob job;

    const auto* id = member(object, "id");
    if (!id) return missing("id");
    auto uuid = id->is_string() ? Uuid::parse(id->get_ref<const std::string&>()) : std::nullopt;
    if (!uuid) return invalid("id");
    job.id = *uuid;

    for (auto [key, path] : {std::pair{"source", &job.source}, std::pair{"destination", &job.destination}}) {
        const auto* value = member(object, key);
        if (!value) return missing(key);
        auto folder = value->is_string() ? pathFromFileUrl(value->get_ref<const std::string&>()) : std::nullopt;
        if (!folder) return invalid(key);
        *path = std::move(*folder);
    }

    const auto* schedule = member(object, "schedule");
    if (!schedule) return missing("schedule");
    auto parsed = schedule->is_string() ? scheduleFromId(schedule->get_ref<const std::string&>()) : std::nullopt;
    if (!parsed) return invalid("schedule");
    job.schedule = *parsed;

    const auto* mirror = member(object, "mirrorDeletions");
    if (!mirror) return missing("mirrorDeletions");
    if (!mirror->is_boolean()) return invalid("mirrorDeletions");
    job.mirrorDeletions = mirror->get<bool>();

    if (const auto* v = member(object, "lastRun"); v && !v->is_null()) {
        // A hand-edited value far outside the clock's years is as invalid as a mistyped one.
        if (v->is_number()) job.lastRun = fromSecondsSinceReference(v->get<double>());
        if (!job.lastRun) return invalid("lastRun");
    }
    if (const auto* v = member(object, "lastResult"); v && !v->is_null()) {
        if (!v->is_string()) return invalid("lastResult");
        job.lastResult = v->get<std::string>();
    }
    if (const auto* v = member(object, "lastSuccess"); v && !v->is_null()) {
        if (!v->is_boolean()) return invalid("lastSuccess");
        job.lastSuccess = v->get<bool>();
    }
    return job;
}

std::string encodeJobList(const std::vector<BackupJob>& jobs) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& job : jobs) list.push_back(encodeJob(job));
    // Invalid UTF-8 in a stored text must not make the whole save fail.
    return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

std::string problemText(const RecordProblem& problem) {
    if (problem.key.empty()) return L("mỗi việc sao lưu phải là một đối tượng JSON ({…})");
    if (problem.missing) return L("thiếu khoá “%@”", problem.key);
    return L("giá trị của “%@” không hợp lệ", problem.key);
}

}  // namespace

Expected<std::vector<BackupJob>, JobListProblem> decodeJobList(std::string_view bytes) {
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(bytes);
    } catch (const nlohmann::json::parse_error& e) {
        // The byte the parser stopped at (counted from 1) is where the text stops being JSON.
        const std::size_t at = e.byte > 0 ? e.byte - 1 : 0;
        return Unexpected(JobListProblem{lineAt(bytes, at), L("không phải JSON hợp lệ")});
    } catch (const nlohmann::json::exception&) {
        // A number too large for any type (1e999) is refused without saying where.
        return Unexpected(JobListProblem{0, L("không phải JSON hợp lệ")});
    }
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
        if (!job) return Unexpected(JobListProblem{at(jobs.size(), job.error().key), problemText(job.error())});
        if (!ids.insert(job->id.toString()).second)
            return Unexpected(
                JobListProblem{at(jobs.size(), "id"), L("mã “%@” đã có ở một việc sao lưu khác", job->id.toString())});
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

}  // namespace vek
