// SPDX-License-Identifier: GPL-3.0-or-later
// A name that is not UTF-8 is shown with a mark, wherever its stray byte is: one at the very end
// (the first byte of a sequence that never ends) must not vanish from the name unseen.
#include <gtest/gtest.h>

#include "app/platform/FileNames.h"
#include "core/lang/Lang.h"

using namespace vek;

TEST(FileNames, ANameThatIsNotUtf8IsMarkedWhereverItsStrayByteIs) {
    Lang::shared().install("vi", {});
    EXPECT_EQ(pathForDisplay("/home/an/Tài liệu"), QStringLiteral("/home/an/Tài liệu"));
    EXPECT_EQ(pathForDisplay("/src/caf\xe9"), QStringLiteral("/src/caf\uFFFD (mã hoá không hợp lệ)"));
    EXPECT_EQ(pathForDisplay("/src/caf\xe9/x"), QStringLiteral("/src/caf\uFFFD/x (mã hoá không hợp lệ)"));
    EXPECT_EQ(pathForDisplay("\xff"), QStringLiteral("\uFFFD (mã hoá không hợp lệ)"));
}
