// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/Expected.h"
#include "core/job/BackupJob.h"
#include "core/store/JsonFields.h"

namespace vek {

// One job as a JSON object, keys in the stored order; the last three only when they have a value.
nlohmann::ordered_json encodeJob(const BackupJob& job);

// Fails when a required key is missing or any known key holds the wrong JSON type or an invalid
// value, naming the key (none when the record is not an object). Unknown keys are ignored; null
// counts as absent for the optional keys.
Expected<BackupJob, FieldProblem> decodeJob(const nlohmann::json& object);

// The job list file: a compact JSON array ("[]" when empty), no trailing newline.
std::string encodeJobList(const std::vector<BackupJob>& jobs);

// The first thing wrong in a list that cannot be read: where it is, and what, in the language in
// effect, for the person who wrote the file by hand.
struct JobListProblem {
    std::size_t line = 1;  // 0: the parser could not say where
    std::string text;
};
// Fails when the bytes are not JSON, the top level is not an array, any record is invalid, or two
// records hold the same id (one of them would be lost, and which is a guess).
Expected<std::vector<BackupJob>, JobListProblem> decodeJobList(std::string_view bytes);

}  // namespace vek
