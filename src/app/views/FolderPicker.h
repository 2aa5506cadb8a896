#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace vek {

// Blocking directory chooser with a new-folder button; `title` is the line shown to the user,
// `prompt` the confirm button's text. None when the user cancels.
std::optional<std::filesystem::path> pickFolder(const QString& title, const QString& prompt);

}  // namespace vek
