// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

namespace vek::test {

// Runs the event loop until `done` holds; false when it did not within the (generous) limit. Tests
// never depend on how long something takes: the limit only ends a test that would hang.
bool waitUntil(const std::function<bool()>& done, int limitMs = 60'000);

}  // namespace vek::test
