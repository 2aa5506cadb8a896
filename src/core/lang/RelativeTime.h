// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace vek {

// `date` relative to `now` in words of `locale` ("vi_VN", "en_US"), using the language's names for
// neighbouring units where it has them (ICU writes "Hôm qua", "yesterday", "last week") and counts otherwise
// ("3 hours ago"). The unit is the largest one of which at least one whole has passed: seconds,
// minutes, hours, days, weeks (from 7 days), months (from 30 days), years (from 365 days).
// At `TextPlace::lineStart` the first word takes a capital ("Last week: …", "Bây giờ: …"), as
// ICU's own names for some days already have one; inside a sentence the words are ICU's as they are.
enum class TextPlace { inSentence, lineStart };
std::string relativeTime(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now,
                         std::string_view locale, TextPlace place = TextPlace::inSentence);

}  // namespace vek
