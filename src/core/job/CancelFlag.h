// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <mutex>

namespace vek {

// Shared between the controller (writes) and a running engine (reads before each source entry).
class CancelFlag {
public:
    bool isSet() const {
        std::lock_guard guard(lock_);
        return flag_;
    }
    void set(bool value) {
        std::lock_guard guard(lock_);
        flag_ = value;
    }

private:
    mutable std::mutex lock_;
    bool flag_ = false;
};

}  // namespace vek
