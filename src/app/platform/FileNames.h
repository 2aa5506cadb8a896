// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QUrl>

#include <string_view>

namespace vek {

// A file: URL for the path whose bytes are `path`, whatever they are: a name that is not UTF-8 goes
// to the desktop's opener percent-encoded byte for byte, where decoding it to text first would name
// a file that does not exist.
QUrl fileUrl(std::string_view path);

// A path as the file manager shows it: as it is when it is UTF-8; otherwise each byte that is not
// shown as U+FFFD and the whole marked as having an invalid encoding.
QString pathForDisplay(std::string_view path);

}  // namespace vek
