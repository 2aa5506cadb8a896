// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/FeedEvaluation.h"

namespace vek {

namespace {

// Decides by build number alone whether a feed offers something newer; the version is only passed
// through. evaluateFeed narrows the feed to one entry, then one version, and calls notesFor only
// once an update is certain.
std::vector<std::string> notesFor(const Feed::Version& v, std::string_view languageCode) {
    // The match is exact: "en-US" gets the general notes, as does "en" when notesEn is unset.
    if (languageCode == "en" && v.notesEn) return *v.notesEn;
    if (v.notes) return *v.notes;
    return {};
}

}  // namespace

FeedEvaluation evaluateFeed(const Feed& feed, std::string_view appID, std::int64_t currentBuild,
                            std::string_view languageCode) {
    const Feed::App* entry = nullptr;
    for (const auto& app : feed.apps) {
        if (app.id == appID) {
            entry = &app;
            break;
        }
    }
    // Only the first matching entry counts, even when a later one has versions.
    if (!entry || entry->versions.empty()) return {FeedVerdict::noVersionInfo, std::nullopt};

    // front() relies on the empty check above. With builds 40, 42, 42 the strict comparison below
    // settles on the second.
    const Feed::Version* newest = &entry->versions.front();
    for (const auto& v : entry->versions) {
        if (v.build > newest->build) newest = &v;
    }
    // A running build 43 against a newest 42 ends here, so a downgrade is never offered.
    if (currentBuild >= newest->build) return {FeedVerdict::upToDate, std::nullopt};
    return {FeedVerdict::updateAvailable, Available{newest->version, newest->build, notesFor(*newest, languageCode)}};
}

}  // namespace vek
