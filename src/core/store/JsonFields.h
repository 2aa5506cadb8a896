// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/Expected.h"

namespace vek {

// What keeps a value of a JSON record from being read: where it is (a key, or a path such as
// "apps[0].versions[2].build", as the caller names it), and whether it is absent rather than of the
// wrong type.
struct FieldProblem {
    std::string where;
    bool missing = false;
};

template <class T>
using Field = Expected<T, FieldProblem>;

// The readers below never throw: every decoder of our files and feeds reads through them, so that
// no nlohmann exception reaches a caller and one damaged value is one refusal.

// The member `key` of `object`, or `where` missing when it is absent (null is present). An object
// that is not one has no members.
Field<const nlohmann::json*> requiredMember(const nlohmann::json& object, const char* key, const std::string& where);
// The member `key` of `object`; none when it is absent or null.
const nlohmann::json* optionalMember(const nlohmann::json& object, const char* key);

// One value of the given JSON type, or `where` invalid.
Field<std::string> readString(const nlohmann::json& value, const std::string& where);
Field<bool> readBool(const nlohmann::json& value, const std::string& where);
// Any JSON number, as a double.
Field<double> readNumber(const nlohmann::json& value, const std::string& where);
// A JSON integer within the signed 64-bit range.
Field<std::int64_t> readInt64(const nlohmann::json& value, const std::string& where);
// A JSON integer as the 64 bits it is held in: one above the signed range comes back negative.
Field<std::int64_t> readInt64Bits(const nlohmann::json& value, const std::string& where);
Field<const nlohmann::json*> readArray(const nlohmann::json& value, const std::string& where);
Field<const nlohmann::json*> readObject(const nlohmann::json& value, const std::string& where);

// The member `key` of `object` read by `read` (one of the readers above); missing or invalid at
// `where` alike.
template <class Read>
auto requiredField(const nlohmann::json& object, const char* key, const std::string& where, Read read)
    -> decltype(read(object, where)) {
    auto value = requiredMember(object, key, where);
    if (!value) return Unexpected(value.error());
    return read(**value, where);
}

// Where a text stopped being one JSON document: the offset of the byte the parser stopped at, when
// it could say (a number too large for any type is refused without a place).
struct JsonSyntaxProblem {
    std::optional<std::size_t> offset;
};
Expected<nlohmann::json, JsonSyntaxProblem> parseJson(std::string_view text);

}  // namespace vek
