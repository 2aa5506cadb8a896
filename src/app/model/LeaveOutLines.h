// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// The "Leave out" list as the editor holds it: lines of text, kept as the user wrote them.

// The lines of `text`, split at line ends; a text ending in a line end has an empty last line.
std::vector<std::string> splitLines(std::string_view text);
std::string joinLines(const std::vector<std::string>& lines);

// The lines to store: blank lines at the end say nothing, and an editor always has some.
std::vector<std::string> withoutTrailingBlanks(std::vector<std::string> lines);

// Whether a line holds `pattern`, read as a run reads it (LeaveOut::patternText): spaces at the end
// aside, a blank at the start part of it.
bool hasLine(const std::vector<std::string>& lines, std::string_view pattern);
// The pattern added as a line at the end, unless some line holds it already.
std::vector<std::string> withLine(std::vector<std::string> lines, std::string_view pattern);
// Every line that holds the pattern taken out.
std::vector<std::string> withoutLine(std::vector<std::string> lines, std::string_view pattern);

// What a new job leaves out from its very first run: the suggestions for a source that is the home
// folder or holds it, stored as the job's own list, so that the card and the dialog show them and
// each can be taken out; nothing chosen (nullopt) for any other source. `home` as the desktop
// gives it.
std::optional<std::vector<std::string>> newJobLeaveOut(const std::filesystem::path& source, const std::string& home);

// What the editor starts with: the stored list, or, for a job that never chose one, the suggestions.
std::vector<std::string> initialLeaveOut(const std::optional<std::vector<std::string>>& stored,
                                         const std::vector<std::string>& suggestions);

}  // namespace vek
