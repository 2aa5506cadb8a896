// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <vector>

namespace vek::tool {

// `runs COPY`, `versions COPY PATH` and `restore COPY [PATH] (--into DIR | --to-place SOURCE) [--as-of RUN]
// [--job-id UUID] [--lang vi|en]`: each prints one JSON object on standard output. The exit status
// is 0 when everything asked was done, 1 when something failed (said in the JSON), 2 for a wrong call.
int runsCommand(const std::vector<std::string>& args);
int versionsCommand(const std::vector<std::string>& args);
int restoreCommand(const std::vector<std::string>& args);

}  // namespace vek::tool
