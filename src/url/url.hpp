// URLs as the WHATWG URL Standard parses them. No GLib or GTK in here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace koriv::url {

namespace detail {
class Parser;
}

class Url {
public:
    std::string_view href() const { return href_; }
    std::string origin() const;        // "null" for an opaque origin
    std::string_view protocol() const; // "https:"
    std::string_view username() const { return slice(username_start_, username_end_); }
    std::string_view password() const { return slice(password_start_, password_end_); }
    std::string_view host() const; // with the port, when there is one
    std::string_view hostname() const { return slice(host_start_, host_end_); }
    std::string_view port() const { return slice(port_start_, port_end_); } // "" for none or the default
    std::string_view pathname() const { return slice(path_start_, path_end_); }
    std::string_view search() const; // "" or "?…"
    std::string_view hash() const;   // "" or "#…"

    // Beyond the getters: what base-URL resolution and address patterns need.
    std::string_view scheme() const { return slice(0, scheme_end_); }
    bool is_special() const { return scheme_kind_ != SchemeKind::other; }
    bool has_host() const { return has_host_; }
    bool has_opaque_path() const { return opaque_path_; }
    bool has_query() const { return has_query_; }
    bool has_fragment() const { return has_fragment_; }
    std::string_view query() const { return slice(query_start_, query_end_); }         // without "?"
    std::string_view fragment() const { return slice(fragment_start_, href_.size()); } // without "#"

    enum class SchemeKind : std::uint8_t { other, http, https, ws, wss, ftp, file };
    SchemeKind scheme_kind() const { return scheme_kind_; }

private:
    friend class detail::Parser;

    std::string_view slice(std::uint32_t begin, std::size_t end) const
    {
        return std::string_view(href_).substr(begin, end - begin);
    }

    // One serialised href and the offsets of its components, so a copy costs
    // one string copy and the getters cost nothing.
    std::string href_;
    std::uint32_t scheme_end_ = 0; // index of the ':'
    std::uint32_t username_start_ = 0, username_end_ = 0;
    std::uint32_t password_start_ = 0, password_end_ = 0;
    std::uint32_t host_start_ = 0, host_end_ = 0;
    std::uint32_t port_start_ = 0, port_end_ = 0;
    std::uint32_t path_start_ = 0, path_end_ = 0;
    std::uint32_t query_start_ = 0, query_end_ = 0;
    std::uint32_t fragment_start_ = 0;
    SchemeKind scheme_kind_ = SchemeKind::other;
    bool has_host_ = false;
    bool opaque_path_ = false;
    bool has_query_ = false;
    bool has_fragment_ = false;
};

struct ParseError {
    std::string what; // short, lower case: "invalid scheme", "missing host", …
};

using ParseResult = std::variant<Url, ParseError>;

ParseResult parse(std::string_view input);
ParseResult parse(std::string_view input, const Url& base);

} // namespace koriv::url
