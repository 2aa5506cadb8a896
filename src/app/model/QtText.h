// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <utility>

#include "core/lang/Translate.h"

namespace vek {

// The one bridge from our texts (UTF-8 std::string, as the core makes them) to QString.

// A text shown as it is: a folder name, a run's result, an error the engine wrote.
inline QString qs(const std::string& text) { return QString::fromStdString(text); }

// L(key, args...) as a QString: the key is the Vietnamese text, and resources/lang/en.json needs an
// English entry for it. The TranslationKeys test reads the literal keys of qL as it reads those of L.
template <class... Args>
QString qL(std::string_view key, Args&&... args) {
    return qs(L(key, std::forward<Args>(args)...));
}

}  // namespace vek
