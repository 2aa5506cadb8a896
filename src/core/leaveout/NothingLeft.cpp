// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/leaveout/NothingLeft.h"

#include <cstdint>

#include "core/lang/Translate.h"

namespace vek {

// Finds out whether a run would copy nothing from its source, and puts the reason into words.
// topLeftOut() tallies the filter's decisions on the top folder without changing the listing;
// nothingLeftReason() judges the patterns alone first, then that tally if there is one.
TopLeftOut topLeftOut(const LeaveOutFilter& filter, int folderFd, const DirectoryListing& listing) {
    TopLeftOut top;
    top.entries = listing.size();
    bool several = false;
    filter.decide(folderFd, "", listing, [&](std::size_t, std::size_t why) {
        if (why == LeaveOutFilter::cache) top.cache = true;
        if (top.leftOut++ == 0)
            top.pattern = why;
        else if (why != top.pattern)
            several = true;
    });
    // A single pattern is named only if it took every entry: when pattern 0 takes two of three
    // entries and pattern 2 the third, the result is npos.
    if (several || top.cache || top.leftOut < top.entries) top.pattern = LeaveOut::npos;
    return top;
}

std::string nothingLeftReason(const LeaveOut& rules, const TopLeftOut* top) {
    const auto line = [&](std::size_t pattern) { return static_cast<std::int64_t>(rules.line(pattern)); };
    if (const std::size_t all = rules.everything(); all != LeaveOut::npos) {
        if (rules.foldersOnly(all))
            return L("Dòng %d (%@) bỏ qua mọi thư mục: chỉ các file ở cấp trên cùng được sao lưu", line(all),
                     rules.text(all));
        return L("Dòng %d (%@) bỏ qua mọi thứ: không có gì được sao lưu", line(all), rules.text(all));
    }
    if (!top) return {};
    // Comes before the count check because the tag file itself is kept: a tagged top of 4 entries
    // has 3 left out and would otherwise pass as partly copied.
    if (top->cache)
        return L(
            "Thư mục gốc có file CACHEDIR.TAG nên được coi là bộ nhớ đệm: không có gì trong đó được sao lưu. Hãy xoá "
            "file đó nếu thư mục không phải bộ nhớ đệm.");
    if (top->entries == 0 || top->leftOut < top->entries) return {};
    if (top->pattern != LeaveOut::npos)
        return L("Dòng %d (%@) bỏ qua mọi mục ở cấp trên cùng của thư mục gốc: không có gì được sao lưu",
                 line(top->pattern), rules.text(top->pattern));
    return L("Danh sách Bỏ qua bỏ qua mọi mục ở cấp trên cùng của thư mục gốc: không có gì được sao lưu");
}

}  // namespace vek
