#include "engine/CopyPass.h"

#include <cerrno>

#include "engine/AttributePrefetcher.h"
#include "engine/CaseTwins.h"
#include "engine/DriveNames.h"
#include "engine/RenameTimes.h"
#include "engine/TreeWalker.h"
#include "lang/Translate.h"

namespace vek {

namespace {

// |a - b| < 2 s, exactly, on nanosecond times.
bool withinTwoSeconds(const struct timespec& a, const struct timespec& b) {
    // Compare whole seconds first so that no sum of seconds and nanoseconds can overflow.
    long long ds = static_cast<long long>(a.tv_sec) - static_cast<long long>(b.tv_sec);
    long long dn = static_cast<long long>(a.tv_nsec) - static_cast<long long>(b.tv_nsec);
    if (ds > 3 || ds < -3) return false;
    long long d = ds * 1'000'000'000 + dn;
    return d < 2'000'000'000 && d > -2'000'000'000;
}

class Copier {
public:
    Copier(FileSystem& fs, DirChain& target, BackupReport& report, const BackupEngine::Progress& progress)
        : fs_(fs), target_(target), report_(report), progress_(progress), twins_(fs) {}

    // `prefetched` holds the copy's attributes read ahead for this entry, when there are any.
    void fileStep(TreeWalker& walk, AttributePrefetcher::Batch* prefetched) {
        const struct stat& source = walk.attributes();
        ++report_.scanned;
        const std::int64_t size = source.st_size;
        const char* name = walk.cName();

        int targetDir = target_.deepest(true);
        if (targetDir >= 0 && twins_.takenByEarlier(walk, targetDir)) return record(walk, CaseTwins::failureText());
        if (targetDir >= 0) {
            struct stat copy;
            int read = prefetched ? prefetched->get(walk.indexInFolder(), copy) : AttributePrefetcher::kNotRead;
            if (read == AttributePrefetcher::kNotRead) read = fs_.stat(targetDir, name, copy);
            if (read == 0 && copy.st_size == size && withinTwoSeconds(copy.st_mtim, source.st_mtim)) {
                twins_.handled();
                return;  // unchanged
            }
        }
        if (targetDir < 0) return failWritingName(walk, targetDir);

        int sourceDir = walk.parentFd();
        if (sourceDir < 0) return fail(walk, sourceDir);
        int in = fs_.openForReading(sourceDir, name);
        if (in < 0) return fail(walk, in);
        Fd input(in);

        std::string temp = ".vekbackup-tmp-" + Uuid::random().toString();
        int out = fs_.createExclusive(targetDir, temp.c_str(), 0600);
        if (out < 0) return failWritingName(walk, out);
        int result = fs_.copyContent(in, out);
        if (result == 0) {
            fs_.copyAttributes(in, out, source);
            (void)fs_.setTimes(out, source.st_atim, source.st_mtim);
        }
        int closed = fs_.closeFile(out);
        if (result == 0) result = closed;
        // A temporary file left by a failure is removed by the clean-up at the end of the run.
        if (result != 0) return fail(walk, result);
        if (int r = fs_.rename(targetDir, temp.c_str(), targetDir, name); r != 0) return failWritingName(walk, r);
        renameTimes_.afterRename(fs_, targetDir, name, source);
        twins_.handled();

        ++report_.copied;
        report_.copiedBytes += size;
        if (progress_) progress_(report_.copied, std::string(walk.relativePath()));
    }

private:
    void fail(const TreeWalker& walk, int error) { record(walk, errorText(-error)); }
    // Making a folder, the temporary file or the final name: a drive may refuse the name itself.
    void failWritingName(const TreeWalker& walk, int error) {
        record(walk, nameWriteErrorText(walk.relativePath(), -error));
    }
    void record(const TreeWalker& walk, const std::string& why) {
        report_.failed.push_back(std::string(walk.relativePath()) + ": " + why);
    }

    FileSystem& fs_;
    DirChain& target_;
    BackupReport& report_;
    const BackupEngine::Progress& progress_;
    CaseTwins twins_;
    RenameTimes renameTimes_;
};

}  // namespace

CopyPassResult copyPass(FileSystem& fs, int sourceFd, int targetFd, bool targetIsNew, bool buildKeepingSet,
                        BackupReport& report,
                        const BackupEngine::IsCancelled& isCancelled, const BackupEngine::Progress& progress) {
    CopyPassResult result;
    if (buildKeepingSet) result.keeping.emplace();
    TreeWalker walk(fs, sourceFd, [&](int) { ++result.scanErrors; });
    if (walk.open() != 0) throw BackupError(L("Không đọc được thư mục gốc"));

    DirChain target(fs, targetFd);
    Copier copier(fs, target, report, progress);
    std::string key;  // one buffer for every match key of the walk
    // The copy's attributes of each folder on the walk's path, read ahead on the second core. Not in
    // folders this run made: they hold nothing to compare, and reading names ahead in a folder being
    // filled only contends with the copies for its lock.
    AttributePrefetcher prefetcher(fs);
    struct Ahead {
        std::uint64_t serial = 0;
        std::shared_ptr<AttributePrefetcher::Batch> batch;
    };
    std::vector<Ahead> ahead;
    while (walk.next()) {
        if (isCancelled && isCancelled()) throw BackupError(L("Đã dừng giữa chừng"));
        // The copy's folders follow the walk: the entry's own folder is the deepest level.
        const std::size_t depth = walk.depth();
        target.truncate(depth);
        for (std::size_t d = depth + 1; d < ahead.size(); ++d)
            if (ahead[d].batch) ahead[d].batch->abandon();
        ahead.resize(depth + 1);
        if (ahead[depth].serial != walk.folderSerial()) {
            // The first entry of a folder: read its copy's attributes ahead, if the copy's folder is open.
            if (ahead[depth].batch) ahead[depth].batch->abandon();
            ahead[depth] = {walk.folderSerial(), nullptr};
            const bool fresh = depth == 0 ? targetIsNew : target.made(depth);
            if (int folder = target.openFd(depth); folder >= 0 && !fresh) {
                if (int own = fs.openDirectory(folder, ".", true); own >= 0)
                    ahead[depth].batch = prefetcher.start(own, walk.folderListing());
            }
        }
        const bool excluded = BackupEngine::isExcludedName(walk.name());
        if (walk.isDirectory()) {
            target.push(walk.name());
            // An excluded folder is not made, but its contents are copied (their folder made then).
            if (!excluded) (void)target.deepest(true);
        }
        if (excluded) continue;
        if (result.keeping) {
            key.clear();
            BackupEngine::appendMatchKey(walk.relativePath(), key);
            result.keeping->insert(key);
        }
        if (walk.statResult() != 0) {
            ++result.scanErrors;
            continue;
        }
        const mode_t mode = walk.attributes().st_mode;
        if (S_ISREG(mode)) copier.fileStep(walk, ahead[depth].batch.get());
        // Links are neither copied nor followed; FIFOs, sockets and devices are never opened.
    }
    for (auto& a : ahead)
        if (a.batch) a.batch->abandon();
    if (result.keeping) result.keeping->finish();
    return result;
}

}  // namespace vek
