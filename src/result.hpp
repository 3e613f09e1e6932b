// Failures that the page sees are values: a result or an error text.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace koriv {

struct Error {
    std::string text;
    friend bool operator==(const Error&, const Error&) = default;
};

template <typename T> using Result = std::variant<T, Error>;

} // namespace koriv
