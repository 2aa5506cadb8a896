// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/restore/RestoreReport.h"

#include "core/base/FormatBytes.h"
#include "core/lang/Phrases.h"
#include "core/lang/Translate.h"

namespace vek {

// Builds the line from the counts, one phrase for each kind of outcome that occurred, and joins
// them in a fixed order.
std::string RestoreReport::summary() const {
    std::vector<std::string> phrases;
    // A count of 0 restored is stated only when nothing was unchanged or failed, so at least one
    // phrase is there to join.
    if (restored > 0 || (unchanged == 0 && failed.empty()))
        phrases.push_back(LN("Đã khôi phục %d file (%@)", restored, formatBytes(restoredBytes)));
    if (unchanged > 0) phrases.push_back(LN("%d file đã giống hệt phiên bản nên được để nguyên", unchanged));
    if (trashed > 0) phrases.push_back(LN("chuyển %d mục có sẵn ở chỗ đó vào Thùng rác", trashed));
    if (!failed.empty())
        phrases.push_back(LN("%d file không khôi phục được", static_cast<std::int64_t>(failed.size())));
    if (cancelled) phrases.push_back(L("đã dừng giữa chừng"));
    return joinPhrases(phrases);
}

}  // namespace vek
