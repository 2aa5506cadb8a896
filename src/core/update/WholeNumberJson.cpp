// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/update/WholeNumberJson.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

namespace vek {

using nlohmann::json;

std::optional<std::int64_t> wholeNumberValue(std::string_view text) {
    // JSON's grammar: -? digits (. digits)? ([eE] [+-]? digits)?
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    auto isDigit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    if (!isDigit(i)) return std::nullopt;
    std::string digits;  // every digit of the significand; the value is digits x 10^exponent
    long long exponent = 0;
    while (isDigit(i)) digits += text[i++];
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!isDigit(i)) return std::nullopt;
        while (isDigit(i)) {
            digits += text[i++];
            --exponent;
        }
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        if (!isDigit(i)) return std::nullopt;
        long long written = 0;
        // Past a billion the exponent's size no longer matters: such a value is 0 or far too large.
        while (isDigit(i)) written = std::min(written * 10 + (text[i++] - '0'), 1'000'000'000LL);
        exponent += negativeExponent ? -written : written;
    }
    if (i != text.size()) return std::nullopt;

    digits.erase(0, digits.find_first_not_of('0'));
    if (digits.empty()) return 0;  // zero, however written
    while (digits.back() == '0') {
        digits.pop_back();
        ++exponent;
    }
    if (exponent < 0) return std::nullopt;  // a fraction remains
    if (static_cast<long long>(digits.size()) + exponent > 19) return std::nullopt;
    digits.append(static_cast<std::size_t>(exponent), '0');
    if (negative) digits.insert(digits.begin(), '-');
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

namespace {

// Builds the document as nlohmann's own parser does, but sees the text of every number that the
// parser would store as floating point.
class WholeNumberBuilder final : public nlohmann::json_sax<json> {
public:
    explicit WholeNumberBuilder(json& root) : root_(root) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t& text) override {
        if (auto whole = wholeNumberValue(text)) return add(*whole);
        return add(value);
    }
    bool string(string_t& value) override { return add(std::move(value)); }
    bool binary(binary_t& value) override { return add(std::move(value)); }
    bool start_object(std::size_t) override {
        open_.push_back(place(json::object()));
        return true;
    }
    bool key(string_t& name) override {
        // A repeated key keeps its last value, as nlohmann's parser does.
        member_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() override {
        open_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        open_.push_back(place(json::array()));
        return true;
    }
    bool end_array() override {
        open_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

private:
    template <typename Value>
    bool add(Value&& value) {
        place(json(std::forward<Value>(value)));
        return true;
    }

    json* place(json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    json& root_;
    std::vector<json*> open_;  // the objects and arrays being filled, innermost last
    json* member_ = nullptr;   // in the innermost object, the value of the key just read
};

}  // namespace

json parseJsonWithWholeNumbers(std::string_view body) {
    json document;
    WholeNumberBuilder builder(document);
    if (!json::sax_parse(body, &builder)) return json(json::value_t::discarded);
    return document;
}

}  // namespace vek
