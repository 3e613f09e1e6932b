/*
 * Turns the text of an address pattern into one glob per URL component and compares a parsed Url
 * with those globs, component by component. Compiling goes from left to right: unsupported syntax
 * is refused first, then the scheme, the authority and the path, query and fragment are cut off in
 * turn and put into canonical form, because matching compares bytes and knows no special character
 * but the star. A failure comes back as the string in the variant. Window-label globs share none
 * of these steps: they are kept as written and matched by a loop that can go back to the last
 * star.
 */
#include "url/pattern.hpp"

#include <string_view>

#include "url/chars.hpp"
#include "url/host.hpp"

namespace koriv::url {
namespace {

using detail::EncodeSet;

// Literal text in canonical (percent-encoded) form; "*" stays a wildcard.
std::string encode_glob(std::string_view text, EncodeSet set)
{
    std::string out;
    for (char c : text) {
        // The star bypasses the encoder, so whichever set is in use it stays a wildcard and does
        // not turn into an escape.
        if (c == '*') {
            out += c;
        } else {
            detail::append_encoded(out, c, set);
        }
    }
    return out;
}

// A dot may also be written "%2e" in either case, so the segment is lowered first: ".%2E" counts
// as "..". Names that merely contain dots, such as "..." or ".well-known", are not dot segments.
bool is_dot_segment(std::string_view segment)
{
    std::string lower;
    for (char c : segment) {
        lower += detail::to_ascii_lower(c);
    }
    return lower == "." || lower == "%2e" || lower == ".." || lower == ".%2e" || lower == "%2e." ||
           lower == "%2e%2e";
}

// Relies on compile having admitted just five schemes: whatever is in neither pair is taken for
// ftp, so a new scheme needs its own case here.
int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return 21; // ftp
}

std::string quoted(std::string_view s)
{
    // Appended in place: GCC 12 warns falsely (-Wrestrict) about
    // "\"" + std::string at -O2 and above.
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    out += s;
    out += '"';
    return out;
}

} // namespace

// A glob without a star must equal the value; an empty glob therefore matches only an empty value.
// Taking the first place for a middle piece is enough, as it leaves the most text for the rest.
// With "a*b*c" and "axbybc", the prefix leaves "xbybc", "b" is found at 1 and leaves "ybc", and
// "c" ends that.
bool Pattern::Component::matches(std::string_view value) const
{
    std::string_view glob = glob_;
    auto star = glob.find('*');
    if (star == std::string_view::npos) {
        return value == glob;
    }
    if (!value.starts_with(glob.substr(0, star))) {
        return false;
    }
    // The matched prefix is consumed so that its text cannot count twice: "ab*ba" does not match
    // "aba", because only "a" is left to end in "ba".
    value.remove_prefix(star);
    glob.remove_prefix(star + 1);
    // Each piece between two stars is taken at its first place; the last
    // piece must end the value.
    while (true) {
        auto next = glob.find('*');
        // After a trailing star the last piece is empty, and any remainder ends with an empty
        // string.
        if (next == std::string_view::npos) {
            return value.ends_with(glob);
        }
        auto at = value.find(glob.substr(0, next));
        if (at == std::string_view::npos) {
            return false;
        }
        value.remove_prefix(at + next);
        glob.remove_prefix(next + 1);
    }
}

std::variant<Pattern, std::string> Pattern::compile(std::string_view text)
{
    // Syntax of URL Pattern that we do not read is refused as a whole.
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // refused as control characters.
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return "spaces and control characters are not allowed in an address pattern";
        }
        switch (c) {
        case '(':
        case ')':
            return "regular expression groups are not supported in an address pattern";
        case '{':
        case '}':
            return "groups in braces are not supported in an address pattern";
        case '\\':
            return "escapes are not supported in an address pattern";
        case '+':
            return "the modifier \"+\" is not supported in an address pattern";
        case '?':
            // A "?" normally opens the query, so it is refused here only straight after a star,
            // where it would be a modifier. A second one further on is caught once the query and
            // fragment are known.
            if (i > 0 && text[i - 1] == '*') {
                return "the modifier \"?\" is not supported in an address pattern";
            }
            break;
        default:
            break;
        }
    }

    Pattern pattern;
    pattern.text_ = std::string(text);

    auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) {
        return "an address pattern must begin with a scheme and \"://\"";
    }
    std::string scheme;
    for (char c : text.substr(0, scheme_end)) {
        scheme += detail::to_ascii_lower(c);
    }
    if (scheme != "https" && scheme != "http" && scheme != "wss" && scheme != "ws" && scheme != "ftp") {
        return "unsupported scheme " + quoted(scheme) + " in an address pattern";
    }
    pattern.protocol_ = Component(scheme);
    std::string_view rest = text.substr(scheme_end + 3);

    // Authority: [username[:password]@]hostname[:port]
    auto authority_end = rest.find_first_of("/?#");
    // With no delimiter the end is npos and the authority takes all that is left. Otherwise rest
    // keeps its delimiter, which the search for "?" and "#" below needs.
    std::string_view authority = rest.substr(0, authority_end);
    rest.remove_prefix(authority.size());
    // Without an "@" any user name and password match. "user@" leaves the password open, while
    // "user:@" sets an empty glob that admits an empty password only.
    pattern.username_ = Component("*");
    pattern.password_ = Component("*");
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        if (userinfo.find('@') != std::string_view::npos) {
            return "more than one \"@\" in an address pattern";
        }
        auto colon = userinfo.find(':');
        pattern.username_ = Component(encode_glob(userinfo.substr(0, colon), EncodeSet::userinfo));
        if (colon != std::string_view::npos) {
            pattern.password_ = Component(encode_glob(userinfo.substr(colon + 1), EncodeSet::userinfo));
        }
        authority.remove_prefix(at + 1);
    }
    std::string_view hostname = authority;
    std::string_view port;
    bool has_port = false;
    auto port_colon = authority.rfind(':');
    // A colon inside brackets belongs to an IPv6 address: in "[::1]" a "]" follows the last colon,
    // so there is no port, while in "[::1]:8080" none follows and 8080 is the port.
    if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
        hostname = authority.substr(0, port_colon);
        port = authority.substr(port_colon + 1);
        has_port = true;
    }
    if (hostname.empty()) {
        return "missing host in an address pattern";
    }
    // A host without a star goes through the host parser and is stored as that spells it. One with
    // a star cannot be parsed as a host, so it is only lowered, and characters that would need
    // more than that are refused.
    if (hostname.find('*') == std::string_view::npos) {
        std::string canonical;
        if (const char* error = detail::parse_host(hostname, true, canonical)) {
            return "invalid host " + quoted(hostname) + " in an address pattern: " + error;
        }
        pattern.hostname_ = Component(std::move(canonical));
    } else {
        std::string glob;
        for (char c : hostname) {
            if (static_cast<unsigned char>(c) >= 0x80 || c == '[' ||
                (c != '*' && detail::is_forbidden_domain_code_point(c))) {
                return "a host with \"*\" may hold only ASCII domain characters in an address pattern";
            }
            glob += detail::to_ascii_lower(c);
        }
        pattern.hostname_ = Component(std::move(glob));
    }

    // A port left out matches the scheme's default port only.
    if (!has_port || port.empty()) {
        pattern.port_ = Component("");
    } else if (port == "*") {
        pattern.port_ = Component("*");
    } else {
        long value = 0;
        for (char c : port) {
            // The limit is tested after each digit, so value stays below 655360 and cannot
            // overflow however long the port is.
            if (!detail::is_ascii_digit(c) || (value = value * 10 + (c - '0')) > 65535) {
                return "invalid port " + quoted(port) + " in an address pattern";
            }
        }
        // Url::port() is empty for the default port, so the glob must be too: 443 under https is
        // stored as "", and so is "0443".
        pattern.port_ = Component(value == default_port(scheme) ? "" : std::to_string(value));
    }

    auto search_start = rest.find('?');
    auto hash_start = rest.find('#');
    // npos is the largest value, so the smaller of the two positions ends the path, and with
    // neither mark the path is all of rest.
    std::string_view path = rest.substr(0, std::min(search_start, hash_start));
    std::string_view search, hash;
    if (hash_start != std::string_view::npos) {
        hash = rest.substr(hash_start + 1);
    }
    // A "?" behind the "#" is part of the fragment and opens no query. For "/p?a=1#x" the marks
    // are at 2 and 6, so the query is the 3 characters "a=1".
    if (search_start != std::string_view::npos && search_start < hash_start) {
        search = rest.substr(search_start + 1, hash_start == std::string_view::npos
                                                   ? std::string_view::npos
                                                   : hash_start - search_start - 1);
    }
    for (std::string_view part : {path, search, hash}) {
        if (part.find(':') != std::string_view::npos) {
            return "named groups are not supported in an address pattern";
        }
    }
    if (search.find('?') != std::string_view::npos || hash.find('?') != std::string_view::npos) {
        return "the modifier \"?\" is not supported in an address pattern";
    }

    // A path that is missing, empty or "/" matches every path.
    if (path.empty() || path == "/") {
        pattern.pathname_ = Component("*");
    } else {
        // The path is not empty here and starts with "/", so dropping one character is valid. The
        // loop also looks at the last segment, which has no slash after it. Parsing a URL resolves
        // dot segments away, so a pattern holding one could not match as written.
        for (std::string_view segments = path.substr(1);;) {
            auto slash = segments.find('/');
            if (is_dot_segment(segments.substr(0, slash))) {
                return "dot segments are not supported in an address pattern";
            }
            if (slash == std::string_view::npos) {
                break;
            }
            segments.remove_prefix(slash + 1);
        }
        pattern.pathname_ = Component(encode_glob(path, EncodeSet::path));
    }
    // An empty or missing query or fragment matches every one.
    pattern.search_ = Component(search.empty() ? "*" : encode_glob(search, EncodeSet::special_query));
    pattern.hash_ = Component(hash.empty() ? "*" : encode_glob(hash, EncodeSet::fragment));
    return pattern;
}

// All eight components must match. The getters used are those without punctuation, scheme(),
// query() and fragment(), because compile stored its globs without ":", "?" and "#".
bool Pattern::matches(const Url& url) const
{
    return protocol_.matches(url.scheme()) && hostname_.matches(url.hostname()) &&
           port_.matches(url.port()) && pathname_.matches(url.pathname()) &&
           username_.matches(url.username()) && password_.matches(url.password()) &&
           search_.matches(url.query()) && hash_.matches(url.fragment());
}

WindowGlob WindowGlob::compile(std::string_view text)
{
    return WindowGlob(std::string(text));
}

// Walks glob and label together and remembers just the latest star: star is the glob position
// behind it, resume the label position where its run ends. For "a*c" and "abcc" the run is first
// empty, then "b", then "bc", after which "c" meets the end of both.
bool WindowGlob::matches(std::string_view label) const
{
    // "?" stands for one code point, so step over whole UTF-8 sequences.
    auto step = [](std::string_view s, std::size_t i) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
            ++i;
        }
        return i;
    };
    std::string_view glob = text_;
    std::size_t g = 0, l = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (l < label.size()) {
        if (g < glob.size() && glob[g] == '*') {
            star = ++g;
            resume = l;
        } else if (g < glob.size() && glob[g] == '?') {
            g = g + 1;
            l = step(label, l);
        } else if (g < glob.size() && glob[g] == label[l]) {
            ++g;
            ++l;
        } else if (star != std::string_view::npos) {
            g = star;
            // The run grows by a whole code point, so a "?" after the star does not start in the
            // middle of a sequence.
            l = resume = step(label, resume);
        } else {
            return false;
        }
    }
    // The label is used up, and stars left over match empty runs. Anything else left means no
    // match, so an empty label matches "*" but not "?".
    while (g < glob.size() && glob[g] == '*') {
        ++g;
    }
    return g == glob.size();
}

} // namespace koriv::url
