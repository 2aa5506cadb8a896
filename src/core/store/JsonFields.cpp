// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/JsonFields.h"

#include <limits>

namespace vek {

using nlohmann::json;

namespace {

// `missing` is false here: the value exists but has the wrong type or range, which callers can
// tell apart from the absent key that requiredMember reports.
Unexpected<FieldProblem> invalid(const std::string& where) { return Unexpected(FieldProblem{where, false}); }

}  // namespace

Field<const json*> requiredMember(const json& object, const char* key, const std::string& where) {
    // find() on anything but an object finds nothing, where at() would throw.
    auto it = object.find(key);
    if (it == object.end()) return Unexpected(FieldProblem{where, true});
    // The pointer leads into `object`, so it is good only while the caller keeps that document
    // alive and unchanged.
    return &*it;
}

const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

Field<std::string> readString(const json& value, const std::string& where) {
    if (!value.is_string()) return invalid(where);
    return value.get<std::string>();
}

Field<bool> readBool(const json& value, const std::string& where) {
    if (!value.is_boolean()) return invalid(where);
    return value.get<bool>();
}

Field<double> readNumber(const json& value, const std::string& where) {
    // Integers pass too, but above 2^53 a double may round them.
    if (!value.is_number()) return invalid(where);
    return value.get<double>();
}

Field<std::int64_t> readInt64(const json& value, const std::string& where) {
    // The parser holds non-negative integers as unsigned, so 9223372036854775808 would leave
    // readInt64Bits as -9223372036854775808. It is refused before that conversion; negative
    // integers are held signed and already fit.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return invalid(where);
    return readInt64Bits(value, where);
}

Field<std::int64_t> readInt64Bits(const json& value, const std::string& where) {
    // A fraction is no integer, and converting one beyond 64 bits would be undefined.
    if (!value.is_number_integer()) return invalid(where);
    return value.get<std::int64_t>();
}

Field<const json*> readArray(const json& value, const std::string& where) {
    if (!value.is_array()) return invalid(where);
    return &value;
}

Field<const json*> readObject(const json& value, const std::string& where) {
    if (!value.is_object()) return invalid(where);
    return &value;
}

Expected<json, JsonSyntaxProblem> parseJson(std::string_view text) {
    try {
        // The whole text must be one document: empty text, or anything but whitespace after the
        // value, throws parse_error.
        return json::parse(text);
    } catch (const json::parse_error& e) {
        // The parser counts the byte it stopped at from 1.
        return Unexpected(JsonSyntaxProblem{e.byte > 0 ? e.byte - 1 : 0});
    } catch (const json::exception&) {
        // A number such as 1e999 throws out_of_range rather than parse_error and lands here,
        // leaving the offset empty.
        return Unexpected(JsonSyntaxProblem{});
    }
}

}  // namespace vek
