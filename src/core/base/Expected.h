// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace vek {

// The error side of an Expected, named at the return so that a value and an error of the same type
// can never be mistaken for each other: `return Unexpected(problem);`.
template <class E>
struct Unexpected {
    // Spelled out: clang before 16 builds no aggregate from parentheses.
    explicit Unexpected(E e) : error(std::move(e)) {}
    E error;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

// The value of an Expected that only says whether something worked: `Expected<Done, E>`, returned
// as `return Done{};`.
struct Done {
    friend bool operator==(Done, Done) { return true; }
};

// A value, or the reason there is none: the shape of std::expected, kept to what the project uses
// (our oldest compiler offers C++20 only).
template <class T, class E>
class Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    template <class G, std::enable_if_t<std::is_constructible_v<E, G>, int> = 0>
    Expected(Unexpected<G> error) : state_(std::in_place_index<1>, std::move(error.error)) {}

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const { return std::get<1>(state_); }

private:
    std::variant<T, E> state_;
};

// Success with nothing to hand back, or the reason it failed.
template <class E>
class Expected<void, E> {
public:
    Expected() = default;
    template <class G, std::enable_if_t<std::is_constructible_v<E, G>, int> = 0>
    Expected(Unexpected<G> error) : error_(std::move(error.error)) {}

    bool has_value() const { return !error_; }
    explicit operator bool() const { return has_value(); }

    const E& error() const { return *error_; }

private:
    std::optional<E> error_;
};

}  // namespace vek
