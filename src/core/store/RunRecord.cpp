// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/store/RunRecord.h"

#include <unicode/utf8.h>

#include <algorithm>

namespace vek {

namespace {

using Json = nlohmann::ordered_json;

bool isUtf8(std::string_view text) {
    const char* data = text.data();
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// A path under `key` as text, or, when it is not UTF-8, its bytes in hexadecimal under key + "Bytes".
void putPath(Json& object, const char* key, const std::string& path) {
    if (isUtf8(path)) {
        object[key] = path;
        return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char c : path) {
        const auto b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    object[std::string(key) + "Bytes"] = hex;
}

std::optional<std::string> getPath(const nlohmann::json& object, const char* key) {
    if (auto it = object.find(key); it != object.end()) return it->get<std::string>();
    const std::string hex = object.at(std::string(key) + "Bytes").get<std::string>();
    if (hex.size() % 2 != 0) return std::nullopt;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

constexpr std::pair<PassedOver::Kind, const char*> kKinds[] = {{PassedOver::Kind::symbolicLink, "link"},
                                                               {PassedOver::Kind::fifo, "fifo"},
                                                               {PassedOver::Kind::socket, "socket"},
                                                               {PassedOver::Kind::device, "device"},
                                                               {PassedOver::Kind::other, "other"}};
constexpr std::pair<MirrorSkip::Kind, const char*> kSkips[] = {{MirrorSkip::Kind::tooMany, "tooMany"},
                                                               {MirrorSkip::Kind::unreadable, "unreadable"},
                                                               {MirrorSkip::Kind::sharedTarget, "sharedTarget"},
                                                               {MirrorSkip::Kind::emptySource, "emptySource"}};

template <class Kind, std::size_t N>
const char* nameOf(const std::pair<Kind, const char*> (&table)[N], Kind kind) {
    for (const auto& [k, name] : table)
        if (k == kind) return name;
    return table[N - 1].second;
}

template <class Kind, std::size_t N>
std::optional<Kind> kindOf(const std::pair<Kind, const char*> (&table)[N], const std::string& name) {
    for (const auto& [k, n] : table)
        if (name == n) return k;
    return std::nullopt;
}

// A count: a JSON integer only. A fraction or a number beyond 64 bits is no count of ours, and
// converting one would be undefined.
struct NotACount {};
std::int64_t count(const nlohmann::json& value) {
    if (!value.is_number_integer()) throw NotACount{};
    return value.get<std::int64_t>();
}

Json encodeReport(const RunRecord::Report& r) {
    Json out;
    out["scanned"] = r.scanned;
    out["copied"] = r.copied;
    out["copiedBytes"] = r.copiedBytes;
    Json mirror;
    mirror["on"] = r.mirrorOn;
    mirror["removed"] = r.removed;
    mirror["kept"] = r.keptNotTrashed;
    // Written only when some were: records from before it read as they always did.
    if (r.keptNoTrash > 0) mirror["keptNoTrash"] = r.keptNoTrash;
    if (r.mirrorSkip) {
        mirror["skip"] = nameOf(kSkips, r.mirrorSkip->kind);
        if (r.mirrorSkip->kind == MirrorSkip::Kind::tooMany) mirror["skipCount"] = r.mirrorSkip->count;
    }
    out["mirror"] = std::move(mirror);
    out["failedCount"] = r.failedCount;
    Json failed = Json::array();
    for (const auto& f : r.failed) {
        Json entry;
        putPath(entry, "path", f.path);
        entry["error"] = f.reason;
        failed.push_back(std::move(entry));
    }
    out["failed"] = std::move(failed);
    out["passedOverCount"] = r.passedOverCount;
    Json passed = Json::array();
    for (const auto& p : r.passedOver) {
        Json entry;
        putPath(entry, "path", p.path);
        entry["kind"] = nameOf(kKinds, p.kind);
        passed.push_back(std::move(entry));
    }
    out["passedOver"] = std::move(passed);
    return out;
}

std::optional<RunRecord::Report> decodeReport(const nlohmann::json& in) {
    RunRecord::Report r;
    r.scanned = count(in.at("scanned"));
    r.copied = count(in.at("copied"));
    r.copiedBytes = count(in.at("copiedBytes"));
    const auto& mirror = in.at("mirror");
    r.mirrorOn = mirror.at("on").get<bool>();
    r.removed = count(mirror.at("removed"));
    r.keptNotTrashed = count(mirror.at("kept"));
    if (auto noTrash = mirror.find("keptNoTrash"); noTrash != mirror.end()) r.keptNoTrash = count(*noTrash);
    if (r.keptNoTrash > r.keptNotTrashed) return std::nullopt;
    if (auto skip = mirror.find("skip"); skip != mirror.end()) {
        auto kind = kindOf(kSkips, skip->get<std::string>());
        if (!kind) return std::nullopt;
        // Only too many extras carry a count.
        const bool counted = *kind == MirrorSkip::Kind::tooMany;
        r.mirrorSkip = MirrorSkip{*kind, counted && mirror.contains("skipCount") ? count(mirror.at("skipCount")) : 0};
    }
    r.failedCount = count(in.at("failedCount"));
    for (const auto& entry : in.at("failed")) {
        auto path = getPath(entry, "path");
        if (!path) return std::nullopt;
        r.failed.push_back({std::move(*path), entry.at("error").get<std::string>()});
    }
    r.passedOverCount = count(in.at("passedOverCount"));
    for (const auto& entry : in.at("passedOver")) {
        auto path = getPath(entry, "path");
        auto kind = kindOf(kKinds, entry.at("kind").get<std::string>());
        if (!path || !kind) return std::nullopt;
        r.passedOver.push_back({std::move(*path), *kind});
    }
    return r;
}

}  // namespace

RunRecord runRecord(TimePoint finishedAt, bool automatic, bool mirrorOn, const BackupReport& report, std::string result,
                    bool success) {
    RunRecord record{finishedAt, automatic, std::move(result), success, RunRecord::Report{}};
    RunRecord::Report& r = *record.report;
    r.scanned = report.scanned;
    r.copied = report.copied;
    r.copiedBytes = report.copiedBytes;
    r.mirrorOn = mirrorOn;
    r.removed = report.removed;
    r.keptNotTrashed = report.keptNotTrashed;
    r.keptNoTrash = report.keptNoTrash;
    r.mirrorSkip = report.mirrorSkip;
    r.failedCount = static_cast<std::int64_t>(report.failed.size());
    const auto failedListed = static_cast<std::ptrdiff_t>(std::min(report.failed.size(), RunRecord::kMaxListed));
    r.failed.assign(report.failed.begin(), report.failed.begin() + failedListed);
    r.passedOverCount = report.passedOverCount;
    r.passedOver.assign(report.passedOver.begin(),
                        report.passedOver.begin() +
                            static_cast<std::ptrdiff_t>(std::min(report.passedOver.size(), RunRecord::kMaxListed)));
    return record;
}

RunRecord runRecord(TimePoint finishedAt, bool automatic, std::string error) {
    return RunRecord{finishedAt, automatic, std::move(error), false, std::nullopt};
}

std::string encodeRunRecord(const RunRecord& record) {
    Json line;
    line["time"] = secondsSinceReference(record.finishedAt);
    line["automatic"] = record.automatic;
    line["success"] = record.success;
    line["result"] = record.result;
    if (record.report) line["report"] = encodeReport(*record.report);
    // Texts from the system (an error's description) may not be UTF-8 in an old locale: shown as
    // they are, so a replacement character is all they lose. Paths were kept exactly above.
    return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<RunRecord> decodeRunRecord(std::string_view line) {
    try {
        const auto in = nlohmann::json::parse(line);
        if (!in.is_object()) return std::nullopt;
        auto time = fromSecondsSinceReference(in.at("time").get<double>());
        if (!time) return std::nullopt;
        RunRecord record{*time, in.at("automatic").get<bool>(), in.at("result").get<std::string>(),
                         in.at("success").get<bool>(), std::nullopt};
        if (auto report = in.find("report"); report != in.end()) {
            record.report = decodeReport(*report);
            if (!record.report) return std::nullopt;
        }
        return record;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    } catch (const NotACount&) {
        return std::nullopt;
    }
}

}  // namespace vek
