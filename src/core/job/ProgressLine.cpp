// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job/ProgressLine.h"

#include <algorithm>
#include <cmath>

#include "core/base/FormatBytes.h"
#include "core/lang/Translate.h"

namespace vek {

namespace {

// Before these, the pace is that of the first folders and the first files, which says little.
constexpr std::chrono::seconds kSettling{10};
constexpr double kLeastFraction = 0.01;

}  // namespace

std::optional<double> doneFraction(const ProgressFigures& figures) {
    if (figures.firstCopy && figures.totalBytes && *figures.totalBytes > 0)
        return std::clamp(static_cast<double>(figures.copiedBytes) / static_cast<double>(*figures.totalBytes), 0.0,
                          1.0);
    if (figures.totalFiles && *figures.totalFiles > 0)
        return std::clamp(static_cast<double>(figures.scanned) / static_cast<double>(*figures.totalFiles), 0.0, 1.0);
    return std::nullopt;
}

std::optional<std::chrono::seconds> timeLeft(const ProgressFigures& figures) {
    const std::optional<double> done = doneFraction(figures);
    if (!done || *done < kLeastFraction || figures.elapsed < kSettling) return std::nullopt;
    // The last files are still looked at, or written, however the count went: never "nothing left".
    const double rest = std::max(1.0 - *done, 0.0);
    const double seconds = static_cast<double>(figures.elapsed.count()) * rest / *done;
    return std::chrono::seconds(std::llround(seconds));
}

std::string timeLeftText(std::chrono::seconds left) {
    using namespace std::chrono;
    if (left < minutes(1)) return L("còn chưa đến một phút");
    // Minutes up to an hour and a half, then hours: "91 minutes" is read slower than "2 hours".
    if (left < minutes(90)) return LN("còn khoảng %d phút", (left.count() + 30) / 60);
    return LN("còn khoảng %d giờ", (left.count() + 1800) / 3600);
}

std::string progressLine(const ProgressFigures& figures, std::string_view locale) {
    std::string line;
    if (figures.firstCopy) {
        if (figures.totalFiles && figures.totalBytes)
            line = L("%@ / %@", formatBytes(figures.copiedBytes, locale), formatBytes(*figures.totalBytes, locale)) +
                   " · " + L("%d / %d file", figures.copied, *figures.totalFiles);
        else
            line = LN("Đã chép %d file (%@)", figures.copied, formatBytes(figures.copiedBytes, locale));
    } else {
        line = figures.totalFiles
                   ? L("Đã xem %d / %d file", figures.scanned, std::max(*figures.totalFiles, figures.scanned))
                   : LN("Đã xem %d file", figures.scanned);
        line += " · " + LN("chép %d file (%@)", figures.copied, formatBytes(figures.copiedBytes, locale));
    }
    if (const auto left = timeLeft(figures)) line += " · " + timeLeftText(*left);
    return line;
}

}  // namespace vek
