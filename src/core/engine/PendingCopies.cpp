// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/engine/PendingCopies.h"

#include <cerrno>

#include "core/engine/NameReadBack.h"
#include "core/engine/TreeWalker.h"

namespace vek {

namespace {

constexpr long kFuseMagic = 0x65735546;

// A folder flush some drivers do not offer: nothing is lost by its absence.
bool flushNotOffered(int error) { return error == -EINVAL || error == -EOPNOTSUPP || error == -ENOSYS; }

}  // namespace

// A file system that cannot be queried counts as not FUSE.
bool onFuse(FileSystem& fs, int fd) {
    struct statfs st;
    return fs.statFileSystem(fd, st) == 0 && static_cast<long>(st.f_type) == kFuseMagic;
}

void PendingCopies::add(Copy copy) {
    // The size and the temporary name are read before the copy is moved into the list.
    bytes_ += copy.size;
    if (!copy.temp.empty()) ++replacements_;
    copies_.push_back(std::move(copy));
}

int PendingCopies::commit(const Failed& failed) {
    if (copies_.empty()) return 0;
    if (!flushEachFile_)
        if (int r = fs_.syncFileSystem(targetFd_); r != 0) return r;
    int flushError = 0;
    {
        DirChain chain(fs_, Fd(fs_, fs_.openDirectory(targetFd_, ".", true)));
        std::vector<std::string_view> names;  // the chain's folders below the copy folder
        std::vector<std::string_view> wanted;
        std::string_view current;  // the folder of the copy before, which the chain holds
        bool started = false;
        // Where files are flushed one by one, so is each folder they were named in, as the commit
        // leaves it: the names are then on the drive too.
        auto flush = [&](std::size_t level) {
            if (!flushEachFile_ || flushError != 0) return;
            if (int fd = chain.at(level); fd >= 0)
                if (int r = fs_.syncFile(fd); r != 0 && !flushNotOffered(r)) flushError = r;
        };
        auto leave = [&](std::size_t depth) {
            while (chain.depth() > depth) {
                flush(chain.depth());
                chain.truncate(chain.depth() - 1);
                names.pop_back();
            }
        };
        for (const Copy& copy : copies_) {
            const std::string_view path = copy.relativePath;
            const std::size_t slash = path.rfind('/');
            const std::string_view folder =
                slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
            const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
            // Consecutive copies share folders (they come in walk order): a copy in the folder of the one
            // before needs nothing opened, and for another only the difference is.
            if (!started || folder != current) {
                wanted.clear();
                for (std::size_t start = 0; start < folder.size();) {
                    std::size_t end = folder.find('/', start);
                    if (end == std::string_view::npos) end = folder.size();
                    wanted.push_back(folder.substr(start, end - start));
                    start = end + 1;
                }
                std::size_t common = 0;
                while (common < names.size() && common < wanted.size() && names[common] == wanted[common]) ++common;
                if (common < names.size()) leave(common);
                for (std::size_t i = common; i < wanted.size(); ++i) {
                    chain.push(wanted[i]);
                    names.push_back(wanted[i]);
                }
                current = folder;
                started = true;
            }
            const int dir = chain.deepest();
            if (dir < 0) {
                failed(copy, dir);
                continue;
            }
            if (int r = putInPlace(dir, copy, name.c_str(), flushError); r != 0) failed(copy, r);
            if (flushError != 0) break;
        }
        leave(0);
        flush(0);
    }
    copies_.clear();
    bytes_ = 0;
    replacements_ = 0;
    return flushError;
}

int PendingCopies::putInPlace(int dir, const Copy& copy, const char* name, int& flushError) {
    const char* present = copy.temp.empty() ? name : copy.temp.c_str();
    Fd file;
    if (flushEachFile_) {
        file = Fd(fs_, fs_.openForReading(dir, present));
        if (!file.valid()) return file.release();
        if (int r = fs_.syncFile(file.get()); r != 0) return flushError = r;
    }
    if (!copy.temp.empty()) {
        if (int r = fs_.rename(dir, present, dir, name); r != 0) {
            (void)fs_.remove(dir, present);
            return r;
        }
        if (int r = confirmWrittenName(fs_, dir, name); r != 0) return r;
        struct stat times {};
        times.st_atim = copy.atime;
        times.st_mtim = copy.mtime;
        renameTimes_.afterRename(fs_, dir, name, times);
    } else if (copy.settled) {
        // Like any failure to set a copy's time, only costs a copy at the next run.
        (void)fs_.setTimesAt(dir, name, copy.atime, copy.mtime);
    }
    if (flushEachFile_)
        if (int r = fs_.syncFile(file.get()); r != 0) return flushError = r;
    return 0;
}

}  // namespace vek
