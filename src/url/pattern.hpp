// Address patterns of the access list (the part of URL Pattern syntax we
// use) and window-label globs.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "url/url.hpp"

namespace koriv::url {

class Pattern {
public:
    // A pattern using syntax we do not support is an error, never half-read.
    static std::variant<Pattern, std::string> compile(std::string_view text);

    bool matches(const Url& url) const;
    const std::string& text() const;
};

class WindowGlob {
public:
    // "*" any run, "?" one character, anything else literal.
    static WindowGlob compile(std::string_view text);

    bool matches(std::string_view label) const;
    const std::string& text() const;
};

}  // namespace koriv::url
