// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's preferred languages, read from the environment in the order the desktop uses.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/platform/SystemLanguages.h"

namespace {

// Runs preferredLanguagesFrom over a table of made-up environments, so the settings of the machine
// running the test never reach it. Each row's map is served through a lookup callback next to a
// fixed locale list, and the whole returned list is compared, so a value such as vi_VN.UTF-8 must
// come back with its suffix intact.
TEST(SystemLanguages, EnvironmentDecidesInTheDesktopsOrder) {
    using Env = std::map<std::string, QString>;
    struct Case {
        const char* name;
        Env env;
        QStringList expected;
    };
    const QStringList ui{QStringLiteral("fr-FR"), QStringLiteral("en-US")};
    const Case cases[] = {
        {"LANGUAGE first entry wins",
         {{"LANGUAGE", QStringLiteral("vi:en")}, {"LANG", QStringLiteral("en_US.UTF-8")}},
         {QStringLiteral("vi")}},
        {"empty LANGUAGE entries are skipped", {{"LANGUAGE", QStringLiteral(":en_GB")}}, {QStringLiteral("en_GB")}},
        {"LC_ALL before LC_MESSAGES and LANG",
         {{"LC_ALL", QStringLiteral("vi_VN.UTF-8")},
          {"LC_MESSAGES", QStringLiteral("de_DE")},
          {"LANG", QStringLiteral("C")}},
         {QStringLiteral("vi_VN.UTF-8")}},
        {"empty values do not count",
         {{"LANGUAGE", QString()}, {"LC_ALL", QString()}, {"LANG", QStringLiteral("vi_VN")}},
         {QStringLiteral("vi_VN")}},
        {"nothing set: the locale's list", {}, ui},
    };
    for (const Case& c : cases) {
        // An absent variable reads as a null string, just like one the row sets to QString(), so
        // unset and empty look alike to the function.
        auto lookup = [&](const char* name) {
            auto it = c.env.find(name);
            return it == c.env.end() ? QString() : it->second;
        };
        EXPECT_EQ(vek::preferredLanguagesFrom(lookup, ui), c.expected) << c.name;
    }
}

}  // namespace
