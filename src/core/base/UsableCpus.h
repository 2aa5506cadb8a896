// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sched.h>

namespace vek {

// The CPUs this thread may run on (its affinity, which a process kept to some CPUs passes on); 0 when
// the system does not tell.
inline int usableCpus() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
}

}  // namespace vek
