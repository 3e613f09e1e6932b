// URLs as the WHATWG URL Standard parses them. No GLib or GTK in here.
#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace koriv::url {

class Url {
public:
    std::string_view href() const;
    std::string origin() const;
    std::string_view protocol() const;  // "https:"
    std::string_view username() const;
    std::string_view password() const;
    std::string_view host() const;      // with the port, when there is one
    std::string_view hostname() const;
    std::string_view port() const;      // "" for none or the scheme's default
    std::string_view pathname() const;
    std::string_view search() const;    // "" or "?…"
    std::string_view hash() const;      // "" or "#…"

    // The implementation fills these; see parser.cpp.
    // (Private representation may change; use the getters.)
};

struct ParseError {
    std::string what;  // short, lower case: "invalid scheme", "missing host", …
};

using ParseResult = std::variant<Url, ParseError>;

ParseResult parse(std::string_view input);
ParseResult parse(std::string_view input, const Url& base);

}  // namespace koriv::url
