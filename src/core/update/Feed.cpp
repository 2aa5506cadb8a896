// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/Feed.h"

#include <nlohmann/json.hpp>

#include "core/store/JsonFields.h"
#include "core/update/WholeNumberJson.h"

namespace vek {

namespace {

using nlohmann::json;

// Builds the path that a fault reports. An empty `where` is the top of the document and adds no
// dot: at("", "apps") gives "apps", while at("apps[0]", "id") gives "apps[0].id".
std::string at(const std::string& where, const char* key) { return where.empty() ? key : where + "." + key; }
std::string at(const std::string& where, std::size_t index) { return where + "[" + std::to_string(index) + "]"; }

// Each element of the array `value` at `where`, read by `read` from its own place; the first fault
// refuses them all.
template <class T, class Read>
Field<std::vector<T>> elements(const json& value, const std::string& where, Read read) {
    auto list = readArray(value, where);
    if (!list) return Unexpected(list.error());
    std::vector<T> out;
    for (const json& element : **list) {
        // Earlier elements were all pushed, so out.size() is this element's zero-based index, and
        // the third one is read at "[2]".
        auto item = read(element, at(where, out.size()));
        if (!item) return Unexpected(item.error());
        out.push_back(std::move(*item));
    }
    return out;
}

// Three outcomes stay distinct: an absent or null key succeeds with an empty optional, an empty
// array succeeds with an empty list, and a wrong type is an error.
Field<std::optional<std::vector<std::string>>> optionalLines(const json& o, const std::string& where, const char* key) {
    const json* value = optionalMember(o, key);
    if (!value) return std::optional<std::vector<std::string>>();
    auto lines = elements<std::string>(*value, at(where, key), readString);
    if (!lines) return Unexpected(lines.error());
    return std::optional(std::move(*lines));
}

// A required member read at its own place. Null reads as the wrong type there, which names the same
// place as a missing member does.
template <class Read>
auto required(const json& o, const std::string& where, const char* key, Read read) {
    return requiredField(o, key, at(where, key), read);
}

// Members are read in a fixed order, so when several are faulty the first one read here is the one
// reported.
Field<Feed::Version> version(const json& value, const std::string& where) {
    auto o = readObject(value, where);
    if (!o) return Unexpected(o.error());
    Feed::Version v;
    auto name = required(**o, where, "version", readString);
    if (!name) return Unexpected(name.error());
    v.version = std::move(*name);
    auto build = required(**o, where, "build", readInt64);
    if (!build) return Unexpected(build.error());
    v.build = *build;
    auto notes = optionalLines(**o, where, "notes");
    if (!notes) return Unexpected(notes.error());
    v.notes = std::move(*notes);
    auto notesEn = optionalLines(**o, where, "notes_en");
    if (!notesEn) return Unexpected(notesEn.error());
    v.notesEn = std::move(*notesEn);
    return v;
}

Field<Feed::App> app(const json& value, const std::string& where) {
    auto o = readObject(value, where);
    if (!o) return Unexpected(o.error());
    Feed::App a;
    auto id = required(**o, where, "id", readString);
    if (!id) return Unexpected(id.error());
    a.id = std::move(*id);
    // `place` already ends in "versions"; elements() adds the index and version() the key, which
    // is how "apps[0].versions[2].build" comes about. An empty array is accepted.
    auto versions = required(**o, where, "versions", [](const json& list, const std::string& place) {
        return elements<Feed::Version>(list, place, version);
    });
    if (!versions) return Unexpected(versions.error());
    a.versions = std::move(*versions);
    return a;
}

}  // namespace

Expected<Feed, FeedError> decodeFeed(std::string_view body) {
    // The tree stays in a local because the nested readers work on references into it; the
    // returned Feed owns its strings.
    json document = parseJsonWithWholeNumbers(body);
    // The empty `where` tells a body that is not JSON from a fault at a known place.
    if (document.is_discarded()) return Unexpected(FeedError{});
    // A document that is not an object has no "apps" to speak of.
    auto top = readObject(document, "apps");
    if (!top) return Unexpected(FeedError{top.error().where});
    auto apps = required(**top, "", "apps", [](const json& list, const std::string& place) {
        return elements<Feed::App>(list, place, app);
    });
    // Only the place is passed on; whatever else the field's error holds is dropped.
    if (!apps) return Unexpected(FeedError{apps.error().where});
    return Feed{std::move(*apps)};
}

}  // namespace vek
