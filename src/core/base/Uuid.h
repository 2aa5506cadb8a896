// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vek {

// A random (version 4) UUID. Its text form is the 36-character hyphenated form in upper case.
class Uuid {
public:
    Uuid() = default;  // all zero; use random() for a fresh identity
    static Uuid random();
    // Accepts exactly 8-4-4-4-12 hexadecimal digits of either case.
    static std::optional<Uuid> parse(std::string_view text);
    static bool isValidText(std::string_view text) { return parse(text).has_value(); }

    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace vek
