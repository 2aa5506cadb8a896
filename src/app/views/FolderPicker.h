#pragma once
#include <QString>
#include <filesystem>
#include <optional>
namespace vek {
inline std::optional<std::filesystem::path> pickFolder(const QString&, const QString&) { return std::nullopt; }
}
