// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace vek {

// The configured feed address when it is https, or http to this machine ("localhost" or
// "127.0.0.1"); scheme and host compare in any letter case. None for anything else, including an
// address without a host.
std::optional<QUrl> acceptedFeedURL(const QString& text);

// The detached signature beside the feed: the feed's path with ".sig" added.
QUrl signatureURL(const QUrl& feedURL);

// The page a user downloads from: "apps/<appID>/" beside the feed, with the only query
// "installed=<appID>:<currentVersion>".
std::optional<QUrl> downloadPageFor(const QUrl& feedURL, const QString& appID, const QString& currentVersion);

}  // namespace vek
