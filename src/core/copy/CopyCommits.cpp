// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/copy/CopyCommits.h"

#include "core/fs/DriveNames.h"
#include "core/fs/ErrorText.h"
#include "core/lang/Translate.h"

namespace vek {

void CopyCommits::afterCopy() {
    settleBackground(true);
    if (flushError_ == 0 && pending_.full()) commitFull();
}

int CopyCommits::commit() {
    settleBackground();
    if (flushError_ != 0) return flushError_;
    flushError_ = pending_.commit(
        [this](const PendingCopies::Copy& copy, int error) { report_.failed.push_back(notPutInPlace(copy, error)); },
        [this](const PendingCopies::Copy& copy, int error) {
            report_.addFailure(
                copy.relativePath,
                L("Không giữ được phiên bản cũ (%@), bản sao đã được thay bằng bản mới", errorText(-error)));
        });
    return flushError_;
}

// The background commit's thread commits a full batch of new copies beside the walk, once the walk's
// thread took in the one before it, so that neither the walk nor the workers wait for the drive to
// flush. The walk's thread commits a batch with replacements itself, as every batch of a run without
// workers.
void CopyCommits::commitFull() {
    if (!background_ || pending_.holdsReplacements()) {
        (void)commit();
        return;
    }
    settleBackground();
    if (flushError_ != 0) return;
    backgroundFailuresAt_ = report_.failed.size();
    background_->start(pending_.takeNewCopies());
}

// Takes in the outcome of the commit made beside the walk, waiting for it unless `onlyIfEnded`, as if
// it had been made where it started: its failures go into the report at that place.
void CopyCommits::settleBackground(bool onlyIfEnded) {
    if (!background_ || !background_->started() || (onlyIfEnded && !background_->ended())) return;
    BackgroundCommit::Outcome outcome = background_->finish();
    auto at = report_.failed.begin() + static_cast<std::ptrdiff_t>(backgroundFailuresAt_);
    for (const auto& [copy, error] : outcome.failures) at = report_.failed.insert(at, notPutInPlace(copy, error)) + 1;
    if (flushError_ == 0) flushError_ = outcome.flushError;
}

// A copy the commit could not put in place: counted when it was written, it never took its place.
FailedItem CopyCommits::notPutInPlace(const PendingCopies::Copy& copy, int error) {
    if (timesRecord_) timesRecord_->forget(copy.relativePath);
    --report_.copied;
    report_.copiedBytes -= copy.size;
    return {copy.relativePath, nameWriteErrorText(copy.relativePath, -error)};
}

}  // namespace vek
