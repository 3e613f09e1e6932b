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

    // Compares the parsed components of url, never a prefix of its text.
    bool matches(const Url& url) const;
    const std::string& text() const { return text_; }

    // One component in canonical form: literal text in which each "*"
    // matches any run of characters.
    class Component {
    public:
        Component() = default;
        explicit Component(std::string glob) : glob_(std::move(glob)) {}
        bool matches(std::string_view value) const;
        const std::string& glob() const { return glob_; }

    private:
        std::string glob_;
    };

    const Component& protocol() const { return protocol_; }
    const Component& username() const { return username_; }
    const Component& password() const { return password_; }
    const Component& hostname() const { return hostname_; }
    const Component& port() const { return port_; }
    const Component& pathname() const { return pathname_; }
    const Component& search() const { return search_; }
    const Component& hash() const { return hash_; }

private:
    Pattern() = default;

    std::string text_;
    Component protocol_, username_, password_, hostname_, port_, pathname_, search_, hash_;
};

class WindowGlob {
public:
    // "*" any run, "?" one character, anything else literal.
    static WindowGlob compile(std::string_view text);

    bool matches(std::string_view label) const;
    const std::string& text() const { return text_; }

private:
    explicit WindowGlob(std::string text) : text_(std::move(text)) {}

    std::string text_;
};

} // namespace koriv::url
