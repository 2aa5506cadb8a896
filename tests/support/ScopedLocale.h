// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace vek::test {

// Makes `name` ("vi_VN.UTF-8", "en_US.ISO-8859-1") the process's C library locale (LC_ALL) for the
// length of a scope, as a desktop session does at start, and puts the old one back afterwards. A
// locale the system lacks is compiled with localedef into a temporary folder named by LOCPATH, once
// per process. When that is impossible too, active() is false and problem() says why.
class ScopedLocale {
public:
    explicit ScopedLocale(const std::string& name);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    bool active() const { return active_; }
    const std::string& problem() const { return problem_; }

private:
    std::string previous_;
    std::optional<std::string> previousLocPath_;
    bool active_ = false;
    std::string problem_;
};

}  // namespace vek::test
