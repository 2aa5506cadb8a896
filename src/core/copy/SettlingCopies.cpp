// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/SettlingCopies.h"

#include <chrono>
#include <thread>

#include "core/fs/Fd.h"
#include "core/fs/FolderCursor.h"
#include "core/fs/SameContent.h"

namespace vek {

bool isSettledAt(const struct stat& st, TimePoint at) {
    using namespace std::chrono;
    const nanoseconds now = duration_cast<nanoseconds>(at.time_since_epoch());
    // In whole seconds first: a file may be dated in any year, far beyond what nanoseconds hold.
    const long long nowSeconds = duration_cast<seconds>(now).count();
    long long sinceModified = 0;
    if (__builtin_sub_overflow(nowSeconds, static_cast<long long>(st.st_mtim.tv_sec), &sinceModified)) return true;
    if (sinceModified > kSettleSeconds + 1) return true;
    // A time ahead of the clock was set, not stamped by a write: it would otherwise never settle.
    if (sinceModified < -2) return true;
    const long long apart = sinceModified * 1'000'000'000 + (now.count() - nowSeconds * 1'000'000'000) -
                            static_cast<long long>(st.st_mtim.tv_nsec);
    return apart >= kSettleSeconds * 1'000'000'000 || apart < -1'000'000'000;
}

void SettlingCopies::settle(int sourceFd, int targetFd) {
    if (copies_.empty()) return;
    using namespace std::chrono;
    // As long as the last file needs by the run's clock, and never longer than a file ever needs: a
    // clock that does not move (or was set back) costs that wait, no more.
    const auto until = steady_clock::now() + seconds(kSettleSeconds + 1);
    auto allSettled = [&] {
        const TimePoint now = now_();
        for (const Copy& copy : copies_)
            if (!isSettledAt(copy.before, now)) return false;
        return true;
    };
    while (!allSettled() && steady_clock::now() < until) {
        if (cancelled()) return;
        std::this_thread::sleep_for(milliseconds(50));
    }
    // Whatever failed to reach the drive since the run began is told here, before any copy is vouched
    // for (a flush of each file alone could miss a write-back error of before its opening).
    if (fs_.syncFileSystem(targetFd) != 0) return;
    FolderCursor sources(fs_, Fd(fs_, fs_.openDirectory(sourceFd, ".", true)));
    FolderCursor targets(fs_, Fd(fs_, fs_.openDirectory(targetFd, ".", true)));
    const TimePoint now = now_();
    for (const Copy& copy : copies_) {
        if (cancelled()) break;
        if (!isSettledAt(copy.before, now)) continue;
        const std::string_view path = copy.relativePath;
        const std::size_t slash = path.rfind('/');
        const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
        const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        const int sourceDir = sources.enter(folder);
        if (sourceDir < 0) continue;
        const int targetDir = targets.enter(folder);
        if (targetDir < 0) continue;
        (void)settleOne(sourceDir, targetDir, name.c_str(), copy.before);
    }
    sources.leaveAll();
    targets.leaveAll();
    copies_.clear();
}

bool SettlingCopies::settleOne(int sourceDir, int targetDir, const char* name, const struct stat& before) {
    struct stat now, copied, after;
    Fd input(fs_, fs_.openForReadingWithStat(sourceDir, name, now));
    if (!input.valid() || !sameSnapshot(before, now)) return false;
    Fd copy(fs_, fs_.openForReading(targetDir, name));
    if (!copy.valid() || fs_.stat(copy.get(), "", copied) != 0 || copied.st_size != before.st_size) return false;
    // Read again now that nothing writes to it any more: what was copied while it may have been
    // written is trusted only if it is what the file holds.
    if (sameContent(input.get(), copy.get(), before.st_size) != 1) return false;
    if (fs_.stat(input.get(), "", after) != 0 || !sameSnapshot(before, after)) return false;
    // The content on the drive before the time that vouches for it (a FUSE drive is reached only so).
    if (fs_.syncFile(copy.get()) != 0) return false;
    return fs_.setTimes(copy.get(), before.st_atim, before.st_mtim) == 0;
}

}  // namespace vek
