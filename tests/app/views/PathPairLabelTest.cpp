// SPDX-License-Identifier: GPL-3.0-or-later
// The card's "source → destination" line: how the width is shared, and what is drawn at each width.
#include <gtest/gtest.h>

#include "app/views/PathPairLabel.h"

namespace vek {
namespace {

TEST(PathPairLabel, SharesTheWidthSoThatAShortSideStaysWhole) {
    struct Case {
        int first, second, width;
        std::pair<int, int> shares;
    };
    const Case cases[] = {
        {100, 50, 200, {100, 50}},    // both fit
        {300, 50, 200, {150, 50}},    // the short destination whole, the source takes the rest
        {50, 300, 200, {50, 150}},    // and the other way round
        {300, 260, 200, {100, 100}},  // two long ones: half each
        {300, 260, 201, {100, 101}}, {300, 260, -4, {0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shareWidth(c.first, c.second, c.width), c.shares) << c.first << " " << c.second << " " << c.width;
    }
}

TEST(PathPairLabel, EachPathIsShortenedOnItsOwnAndTheArrowAlwaysShows) {
    const QString source = QStringLiteral("~/Tài liệu/Khách hàng/2024/Báo cáo quý và hoá đơn của chi nhánh phía Bắc");
    const QString destination = QStringLiteral("/media/an/Ổ sao lưu văn phòng/Báo cáo quý và hoá đơn của chi nhánh");
    PathPairLabel label;
    label.setPaths(source, destination);
    EXPECT_EQ(label.text(), source + QStringLiteral(" → ") + destination);
    EXPECT_EQ(label.toolTip(), label.text());

    const int whole = label.sizeHint().width();
    for (int width : {label.minimumSizeHint().width(), 180, 260, 400, whole - 40, whole, whole + 50}) {
        SCOPED_TRACE(width);
        label.resize(width, label.sizeHint().height());
        const QString shown = label.shownText();
        const QStringList sides = shown.split(QStringLiteral(" → "));
        ASSERT_EQ(sides.size(), 2) << shown.toStdString();
        EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), width + 1);
        if (width >= whole) {
            EXPECT_EQ(shown, label.text());
            continue;
        }
        // Both ends of both paths show, with the cut in the middle of each long one; at the narrowest
        // there may be room for little more than the arrow.
        if (width < 180) continue;
        for (const auto& [side, full] : {std::pair{sides[0], source}, std::pair{sides[1], destination}}) {
            ASSERT_FALSE(side.isEmpty());
            EXPECT_TRUE(side == full || side.contains(QChar(0x2026))) << side.toStdString();
            EXPECT_EQ(side.front(), full.front());
            EXPECT_EQ(side.back(), full.back());
        }
    }
}

}  // namespace
}  // namespace vek
