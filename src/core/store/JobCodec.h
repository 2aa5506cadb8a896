// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/engine/Records.h"

namespace vek {

// One job as a JSON object, keys in the stored order; the last three only when they have a value.
nlohmann::ordered_json encodeJob(const BackupJob& job);
// None when a required key is missing or any known key holds the wrong JSON type. Unknown keys
// are ignored; null counts as absent for the optional keys.
std::optional<BackupJob> decodeJob(const nlohmann::json& object);

// The job list file: a compact JSON array ("[]" when empty), no trailing newline.
std::string encodeJobList(const std::vector<BackupJob>& jobs);
// None when the bytes are not JSON, the top level is not an array, or any record is invalid.
std::optional<std::vector<BackupJob>> decodeJobList(std::string_view bytes);

}  // namespace vek
