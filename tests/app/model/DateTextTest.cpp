// SPDX-License-Identifier: GPL-3.0-or-later
// One way of writing a day and a moment in each language, and the one of folder names beside it.
#include <gtest/gtest.h>

#include "app/model/DateText.h"
#include "core/lang/Lang.h"
#include "support/ScopedLanguage.h"

namespace vek {
namespace {

TEST(DateText, EachLanguageWritesDaysOneWayAndNoneCanBeReadTheOtherWayRound) {
    const QDateTime at(QDate(2027, 1, 4), QTime(9, 5));  // on the user's clock
    test::ScopedLanguage language("vi", {});
    EXPECT_EQ(dayText(at.date()), QStringLiteral("04/01/2027"));
    EXPECT_EQ(dateTimeText(at), QStringLiteral("04/01/2027 09:05"));
    EXPECT_EQ(isoDateTime(at), QStringLiteral("2027-01-04 09:05"));
    language.use("en", *builtinTable("en"));
    EXPECT_EQ(dayText(at.date()), QStringLiteral("Jan 4, 2027"));
    EXPECT_EQ(dateTimeText(at), QStringLiteral("Jan 4, 2027, 09:05"));
    EXPECT_EQ(isoDateTime(at), QStringLiteral("2027-01-04 09:05"));
}

}  // namespace
}  // namespace vek
