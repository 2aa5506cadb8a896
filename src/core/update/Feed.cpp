// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/Feed.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "core/update/WholeNumberJson.h"

namespace vek {

namespace {

using nlohmann::json;

// Decoding stops at the first fault; the thrown value carries where it was found.
struct Fault {
    std::string where;
};

std::string at(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }
std::string at(const std::string& where, std::size_t index) { return where + "[" + std::to_string(index) + "]"; }

const json* optionalMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

const json& requiredMember(const json& object, const std::string& where, const char* key) {
    const json* value = optionalMember(object, key);
    if (!value) throw Fault{at(where, key)};
    return *value;
}

std::string text(const json& value, const std::string& where) {
    if (!value.is_string()) throw Fault{where};
    return value.get<std::string>();
}

std::int64_t signed64(const json& value, const std::string& where) {
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Fault{where};
        return static_cast<std::int64_t>(u);
    }
    if (!value.is_number_integer()) throw Fault{where};
    return value.get<std::int64_t>();
}

const json& array(const json& value, const std::string& where) {
    if (!value.is_array()) throw Fault{where};
    return value;
}

const json& object(const json& value, const std::string& where) {
    if (!value.is_object()) throw Fault{where};
    return value;
}

std::vector<std::string> lines(const json& value, const std::string& where) {
    std::vector<std::string> out;
    std::size_t i = 0;
    for (const json& line : array(value, where)) {
        out.push_back(text(line, at(where, i)));
        ++i;
    }
    return out;
}

std::optional<std::vector<std::string>> optionalLines(const json& o, const std::string& where, const char* key) {
    const json* value = optionalMember(o, key);
    if (!value) return std::nullopt;
    return lines(*value, at(where, key));
}

Feed::Version version(const json& value, const std::string& where) {
    const json& o = object(value, where);
    Feed::Version v;
    v.version = text(requiredMember(o, where, "version"), at(where, "version"));
    v.build = signed64(requiredMember(o, where, "build"), at(where, "build"));
    v.notes = optionalLines(o, where, "notes");
    v.notesEn = optionalLines(o, where, "notes_en");
    return v;
}

Feed::App app(const json& value, const std::string& where) {
    const json& o = object(value, where);
    Feed::App a;
    a.id = text(requiredMember(o, where, "id"), at(where, "id"));
    std::string versionsAt = at(where, "versions");
    std::size_t i = 0;
    for (const json& v : array(requiredMember(o, where, "versions"), versionsAt)) {
        a.versions.push_back(version(v, at(versionsAt, i)));
        ++i;
    }
    return a;
}

}  // namespace

std::variant<Feed, FeedError> decodeFeed(std::string_view body) {
    json document = parseJsonWithWholeNumbers(body);
    if (document.is_discarded()) return FeedError{};
    try {
        // A document that is not an object has no "apps" to speak of.
        const json& top = object(document, "apps");
        Feed feed;
        std::size_t i = 0;
        for (const json& a : array(requiredMember(top, "", "apps"), "apps")) {
            feed.apps.push_back(app(a, at(std::string("apps"), i)));
            ++i;
        }
        return feed;
    } catch (const Fault& fault) {
        return FeedError{fault.where};
    }
}

}  // namespace vek
