// SPDX-License-Identifier: GPL-3.0-or-later
// Relative dates through ICU, in both languages, at the edges where the unit changes.
#include <gtest/gtest.h>

#include "core/lang/RelativeTime.h"

namespace vek {
namespace {

using namespace std::chrono;

struct Case {
    seconds ago;
    const char* vi;
    const char* en;
};

TEST(RelativeTime, PicksTheLargestWholeUnitAndNamesNeighbours) {
    constexpr auto day = hours(24);
    const Case cases[] = {
        {seconds(0), "bây giờ", "now"},
        {seconds(30), "30 giây trước", "30 seconds ago"},
        {minutes(1), "1 phút trước", "1 minute ago"},
        {minutes(59) + seconds(59), "59 phút trước", "59 minutes ago"},
        {hours(2) + minutes(59), "2 giờ trước", "2 hours ago"},
        {day + hours(1), "Hôm qua", "yesterday"},
        {day * 3, "3 ngày trước", "3 days ago"},
        {day * 7, "tuần trước", "last week"},
        {day * 20, "2 tuần trước", "2 weeks ago"},
        {day * 31, "tháng trước", "last month"},
        {day * 100, "3 tháng trước", "3 months ago"},
        {day * 366, "năm ngoái", "last year"},
        {day * 800, "2 năm trước", "2 years ago"},
        {-day, "Ngày mai", "tomorrow"},
        {-hours(3), "sau 3 giờ nữa", "in 3 hours"},
    };
    const auto now = system_clock::time_point(seconds(1'700'000'000)) + milliseconds(250);
    for (const auto& c : cases) {
        const auto date = now - c.ago;
        EXPECT_EQ(relativeTime(date, now, "vi_VN"), c.vi) << c.ago.count() << " s";
        EXPECT_EQ(relativeTime(date, now, "en_US"), c.en) << c.ago.count() << " s";
    }
}

// At the start of a line every relative time begins with a capital, in both languages, whether
// ICU names it ("Hôm kia", "last week") or counts ("sau 3 giờ nữa"); a number stays a number.
TEST(RelativeTime, AtTheStartOfALineTheFirstWordTakesACapital) {
    constexpr auto day = hours(24);
    const Case cases[] = {
        {seconds(0), "Bây giờ", "Now"},
        {day * 2, "Hôm kia", "2 days ago"},
        {day * 7, "Tuần trước", "Last week"},
        {day + hours(1), "Hôm qua", "Yesterday"},
        {day * 366, "Năm ngoái", "Last year"},
        {hours(3), "3 giờ trước", "3 hours ago"},
        {-hours(3), "Sau 3 giờ nữa", "In 3 hours"},
    };
    const auto now = system_clock::time_point(seconds(1'700'000'000));
    for (const auto& c : cases) {
        const auto date = now - c.ago;
        EXPECT_EQ(relativeTime(date, now, "vi_VN", TextPlace::lineStart), c.vi) << c.ago.count() << " s";
        EXPECT_EQ(relativeTime(date, now, "en_US", TextPlace::lineStart), c.en) << c.ago.count() << " s";
    }
}

}  // namespace
}  // namespace vek
