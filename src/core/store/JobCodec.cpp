// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/JobCodec.h"

#include "core/store/FileUrl.h"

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

std::optional<std::filesystem::path> folderUrl(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return pathFromFileUrl(value->get_ref<const std::string&>());
}

}  // namespace

std::optional<BackupJob> decodeJob(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    BackupJob job;

    const auto* id = member(object, "id");
    if (!id || !id->is_string()) return std::nullopt;
    auto uuid = Uuid::parse(id->get_ref<const std::string&>());
    if (!uuid) return std::nullopt;
    job.id = *uuid;

    auto source = folderUrl(object, "source");
    auto destination = folderUrl(object, "destination");
    if (!source || !destination) return std::nullopt;
    job.source = *source;
    job.destination = *destination;

    const auto* schedule = member(object, "schedule");
    if (!schedule || !schedule->is_string()) return std::nullopt;
    auto parsed = scheduleFromId(schedule->get_ref<const std::string&>());
    if (!parsed) return std::nullopt;
    job.schedule = *parsed;

    const auto* mirror = member(object, "mirrorDeletions");
    if (!mirror || !mirror->is_boolean()) return std::nullopt;
    job.mirrorDeletions = mirror->get<bool>();

    if (const auto* v = member(object, "lastRun"); v && !v->is_null()) {
        if (!v->is_number()) return std::nullopt;
        // A hand-edited value far outside the clock's years is as invalid as a mistyped one.
        job.lastRun = fromSecondsSinceReference(v->get<double>());
        if (!job.lastRun) return std::nullopt;
    }
    if (const auto* v = member(object, "lastResult"); v && !v->is_null()) {
        if (!v->is_string()) return std::nullopt;
        job.lastResult = v->get<std::string>();
    }
    if (const auto* v = member(object, "lastSuccess"); v && !v->is_null()) {
        if (!v->is_boolean()) return std::nullopt;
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

std::optional<std::vector<BackupJob>> decodeJobList(std::string_view bytes) {
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded() || !json.is_array()) return std::nullopt;
    std::vector<BackupJob> jobs;
    jobs.reserve(json.size());
    for (const auto& element : json) {
        auto job = decodeJob(element);
        if (!job) return std::nullopt;
        jobs.push_back(std::move(*job));
    }
    return jobs;
}

}  // namespace vek
