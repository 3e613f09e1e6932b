// The basic URL parser, state by state as the WHATWG URL Standard writes it
// (without the state override, which only the setters use).
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "url/chars.hpp"
#include "url/host.hpp"
#include "url/url.hpp"
#include "url/utf8.hpp"

namespace koriv::url::detail {
namespace {

using SchemeKind = Url::SchemeKind;

// Compares case-sensitively, so callers must pass the scheme in lower case: the state machine
// lowers it first, while in parse_common an upper-case scheme comes out as other and so goes to
// the full parser. Sorting by length first leaves at most two string comparisons.
SchemeKind scheme_kind(std::string_view scheme)
{
    switch (scheme.size()) {
    case 2:
        return scheme == "ws" ? SchemeKind::ws : SchemeKind::other;
    case 3:
        return scheme == "wss" ? SchemeKind::wss : scheme == "ftp" ? SchemeKind::ftp : SchemeKind::other;
    case 4:
        return scheme == "http" ? SchemeKind::http : scheme == "file" ? SchemeKind::file : SchemeKind::other;
    case 5:
        return scheme == "https" ? SchemeKind::https : SchemeKind::other;
    default:
        return SchemeKind::other;
    }
}

// Returns -1 where there is no default. Record uses -1 for "no port" as well, and a parsed port is
// never negative, so the comparison in the port state cannot match by accident for such schemes.
int default_port(SchemeKind kind)
{
    switch (kind) {
    case SchemeKind::http:
    case SchemeKind::ws:
        return 80;
    case SchemeKind::https:
    case SchemeKind::wss:
        return 443;
    case SchemeKind::ftp:
        return 21;
    default:
        return -1;
    }
}

// Sees the segment after percent-encoding, where a dot written as "%2e" or "%2E" is still in its
// escaped form and has to count as a dot.
bool is_single_dot_segment(std::string_view s)
{
    return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && to_ascii_lower(s[2]) == 'e');
}

// Accepts each of the two dots either plain or escaped, in any mix: "..", ".%2e", "%2E." and
// "%2e%2e" all match. The last of these has six bytes, hence the upper bound on the size.
bool is_double_dot_segment(std::string_view s)
{
    // Consumes one dot at i in either spelling and moves i past it; on a mismatch i stays where it
    // was.
    auto dot_at = [&](std::size_t& i) {
        if (i < s.size() && s[i] == '.') {
            i += 1;
            return true;
        }
        if (i + 2 < s.size() && s[i] == '%' && s[i + 1] == '2' && to_ascii_lower(s[i + 2]) == 'e') {
            i += 3;
            return true;
        }
        return false;
    };
    if (s.size() < 2 || s.size() > 6) {
        return false;
    }
    std::size_t i = 0;
    // The final test on i rejects segments that merely begin with two dots, such as "..a".
    return dot_at(i) && dot_at(i) && i == s.size();
}

// The URL record while parsing. A list path is kept serialised ("/a/b"):
// segments never hold a "/", so popping one is a truncation.
struct Record {
    std::string scheme;
    // Must be kept in step with scheme, since the states branch on kind and never look at the
    // string again. Each place that sets scheme sets kind right after it.
    SchemeKind kind = SchemeKind::other;
    std::string username, password;
    bool has_host = false;
    std::string host;
    // -1 means no port is written; the scheme's default port is also stored as -1.
    int port = -1;
    // When set, path is free text with no leading "/" of its own, and neither dot segments nor
    // shorten_path apply to it.
    bool opaque_path = false;
    std::string path;
    // Tells "a?" from "a": an empty query that is present still puts its "?" in the result.
    // has_fragment does the same for "#".
    bool has_query = false;
    std::string query;
    bool has_fragment = false;
    std::string fragment;

    bool special() const { return kind != SchemeKind::other; }

    // Drops the last segment: "/a/b" becomes "/a", "/a" becomes "", and an empty path stays empty.
    // The result has no trailing "/", so the caller adds one if the path ends there.
    void shorten_path()
    {
        // The search from index 1 finds no "/" only when there is at most one segment. If that one
        // is a drive letter, as in "/C:", it stays, so ".." cannot climb above the drive. The min
        // keeps substr within bounds for an empty path.
        if (kind == SchemeKind::file && path.find('/', 1) == std::string::npos &&
            is_normalized_windows_drive_letter(
                std::string_view(path).substr(std::min<std::size_t>(1, path.size())))) {
            return;
        }
        auto slash = path.rfind('/');
        if (slash != std::string::npos) {
            path.resize(slash);
        }
    }
};

// Takes a serialised list path and drops its first byte as the leading "/": "/C:/dir" gives "C:".
// The view points into the argument's storage.
std::string_view first_segment(std::string_view path)
{
    if (path.empty()) {
        return {};
    }
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}

} // namespace

// Turns input into a Url in one of two ways: parse_common checks and copies the plain case
// directly, otherwise run fills a Record state by state and finish serialises it. Both must set
// the same offsets into href_ in the same way, as a Url's parts are ranges of that one string.
class Parser {
public:
    static ParseResult run(std::string_view input, const Url* base);

private:
    static bool parse_common(std::string_view input, Url& out);
    static void copy_authority(Record& url, const Url& base);
    static ParseResult finish(Record& url);
};

// The common address, "https://host/path?query#fragment" in printable ASCII
// with a lower-case host name and nothing to encode, resolve or normalise,
// is its own serialisation: it is checked in one pass and copied. Anything
// else (false) takes the full parser, which gives the same URL for these.
bool Parser::parse_common(std::string_view in, Url& out)
{
    auto colon = in.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    // Only special schemes other than file go on, and only with "//" written out. Such an input is
    // absolute, which is why run can try this path without looking at the base.
    SchemeKind kind = scheme_kind(in.substr(0, colon));
    if (kind == SchemeKind::other || kind == SchemeKind::file || in.substr(colon + 1, 2) != "//") {
        return false;
    }
    const std::size_t host_start = colon + 3;
    std::size_t i = host_start, label_start = host_start;
    // Scans the host and remembers where its last label starts. Upper-case letters, "%", "[", ":"
    // and "@" all stop the scan, and the check after it then rejects whatever is not a "/", "?" or
    // "#"; so ports and credentials never get past here.
    for (; i < in.size(); ++i) {
        char c = in[i];
        if (c == '.') {
            label_start = i + 1;
        } else if (!((c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '-' || c == '_')) {
            break;
        }
    }
    const std::size_t host_end = i;
    // A host that ends in a number is an IPv4 address, and one that ends in a
    // dot has its number before it: both for the full parser.
    if (host_end == host_start || label_start == host_end || is_ascii_digit(in[label_start]) ||
        (i < in.size() && in[i] != '/' && in[i] != '?' && in[i] != '#')) {
        return false;
    }
    // Path segments that start with "." or "%" may be dot segments.
    for (; i < in.size() && in[i] != '?' && in[i] != '#'; ++i) {
        auto b = static_cast<unsigned char>(in[i]);
        // A backslash counts as "/" in a special URL and would have to be rewritten, so it cannot
        // be copied as it is.
        if (b == '\\' || in_encode_set(b, EncodeSet::path) ||
            (b == '/' && i + 1 < in.size() && (in[i + 1] == '.' || in[i + 1] == '%'))) {
            return false;
        }
    }
    const std::size_t path_end = i;
    // Stays equal to path_end when there is no query; in both cases it is the index of the "#" or
    // the end of the input.
    std::size_t query_end = i;
    if (i < in.size() && in[i] == '?') {
        for (++i; i < in.size() && in[i] != '#'; ++i) {
            if (in_encode_set(static_cast<unsigned char>(in[i]), EncodeSet::special_query)) {
                return false;
            }
        }
        query_end = i;
    }
    // Starts one past i, which is on the "#" if there is one. With no fragment i is already
    // in.size(), so the loop does not run.
    for (std::size_t f = i + 1; f < in.size(); ++f) {
        if (in_encode_set(static_cast<unsigned char>(in[f]), EncodeSet::fragment)) {
            return false;
        }
    }
    // Offsets are stored in 32 bits. The full parser applies the same limit to the finished string
    // and reports the error.
    if (in.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
        return false;
    }

    // An empty path is "/" in a special URL.
    const std::uint32_t shift = path_end == host_end ? 1 : 0;
    std::string& href = out.href_;
    if (shift) {
        href.reserve(in.size() + 1);
        href.append(in.substr(0, host_end)).append("/").append(in.substr(host_end));
    } else {
        href.assign(in);
    }
    auto at = [&](std::size_t offset) { return std::uint32_t(offset + (offset >= host_end ? shift : 0)); };
    out.scheme_end_ = std::uint32_t(colon);
    out.username_start_ = out.username_end_ = out.password_start_ = out.password_end_ =
        std::uint32_t(host_start);
    out.host_start_ = std::uint32_t(host_start);
    // host_end is used without at() on purpose: an inserted "/" belongs to the path, so the path
    // has to start before it, not after.
    out.host_end_ = out.port_start_ = out.port_end_ = out.path_start_ = std::uint32_t(host_end);
    out.path_end_ = out.query_start_ = out.query_end_ = at(path_end);
    out.has_query_ = path_end < in.size() && in[path_end] == '?';
    if (out.has_query_) {
        out.query_start_ = at(path_end + 1);
        out.query_end_ = at(query_end);
    }
    out.has_fragment_ = query_end < in.size();
    out.fragment_start_ = out.has_fragment_ ? at(query_end + 1) : std::uint32_t(href.size());
    out.scheme_kind_ = kind;
    out.has_host_ = true;
    out.opaque_path_ = false;
    return true;
}

// Takes user name, password, host and port from the base but not its path or query, which the
// calling states handle in different ways.
void Parser::copy_authority(Record& url, const Url& base)
{
    url.username.assign(base.username());
    url.password.assign(base.password());
    url.has_host = base.has_host();
    url.host.assign(base.hostname());
    url.port = -1;
    // Rebuilds the number from its digits, so "8080" goes 8, 80, 808, 8080. An empty port leaves
    // -1, which keeps "no port" apart from port 0.
    for (char c : base.port()) {
        url.port = (url.port < 0 ? 0 : url.port * 10) + (c - '0');
    }
}

// Writes the parts in their final order and notes each offset as the string grows, so every offset
// must be taken right before or after its own append. The parts are expected to be encoded
// already; nothing is escaped here.
ParseResult Parser::finish(Record& url)
{
    Url out;
    std::string& href = out.href_;
    // The 16 extra bytes cover the punctuation and the port: ":", "//", ":", "@", ":" with five
    // digits, "?" and "#" come to 13.
    href.reserve(url.scheme.size() + url.username.size() + url.password.size() + url.host.size() +
                 url.path.size() + url.query.size() + url.fragment.size() + 16);
    href += url.scheme;
    out.scheme_end_ = std::uint32_t(href.size());
    href += ':';
    auto here = [&] { return std::uint32_t(href.size()); };
    if (url.has_host) {
        href += "//";
        // Sets all four to the same place first, so that user name and password are empty ranges
        // if there are no credentials. The branches below then move only the ends that change.
        out.username_start_ = out.username_end_ = out.password_start_ = out.password_end_ = here();
        if (!url.username.empty() || !url.password.empty()) {
            href += url.username;
            out.username_end_ = out.password_start_ = out.password_end_ = here();
            if (!url.password.empty()) {
                href += ':';
                out.password_start_ = here();
                href += url.password;
                out.password_end_ = here();
            }
            href += '@';
        }
        out.host_start_ = here();
        href += url.host;
        // With no port, port_start_ and port_end_ stay at the end of the host; with one, the range
        // begins after the ":".
        out.host_end_ = out.port_start_ = out.port_end_ = here();
        if (url.port >= 0) {
            href += ':';
            out.port_start_ = here();
            href += std::to_string(url.port);
            out.port_end_ = here();
        }
    } else {
        out.username_start_ = out.username_end_ = out.password_start_ = out.password_end_ = here();
        out.host_start_ = out.host_end_ = out.port_start_ = out.port_end_ = here();
        // Keeps a path that starts with an empty segment from reading as a host.
        if (!url.opaque_path && url.path.starts_with("//")) {
            href += "/.";
        }
    }
    out.path_start_ = here();
    href += url.path;
    out.path_end_ = out.query_start_ = out.query_end_ = here();
    if (url.has_query) {
        href += '?';
        out.query_start_ = here();
        href += url.query;
        out.query_end_ = here();
    }
    if (url.has_fragment) {
        href += '#';
    }
    out.fragment_start_ = here();
    href += url.fragment;
    // Checked once at the end: offsets cut short by the 32-bit casts above never leave this
    // method, because the error is returned instead.
    if (href.size() > std::numeric_limits<std::uint32_t>::max() / 2) {
        return ParseError{"url too long"};
    }
    out.scheme_kind_ = url.kind;
    out.has_host_ = url.has_host;
    out.opaque_path_ = url.opaque_path;
    out.has_query_ = url.has_query;
    out.has_fragment_ = url.has_fragment;
    return out;
}

// Works in three steps: one scan to classify the bytes, clean-up of the input only as far as that
// scan asks for it, then the state machine over the cleaned view. The base may be null; states
// that dereference it are entered only after a check.
ParseResult Parser::run(std::string_view raw, const Url* base)
{
    // One look at every byte, eight at a time, tells whether the input needs
    // UTF-8 repair or holds spaces or control characters (tabs and newlines
    // to drop among them); addresses usually need neither.
    constexpr std::uint64_t ones = 0x0101010101010101, tops = 0x8080808080808080;
    std::uint64_t high = 0, low = 0;
    std::size_t i = 0;
    for (; i + 8 <= raw.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, raw.data() + i, 8);
        high |= word;
        // Subtracting 0x21 from a smaller byte wraps and sets its top bit: 0x20 gives 0xFF, while
        // 0x21 gives 0. ~word removes bytes that had the top bit to begin with. A borrow can mark
        // the next byte wrongly, but only when a lower one is truly below 0x21, so the answer for
        // the whole word holds.
        low |= (word - ones * 0x21) & ~word; // the top bit of a byte below 0x21
    }
    for (; i < raw.size(); ++i) {
        auto b = static_cast<unsigned char>(raw[i]);
        high |= b;
        low |= b < 0x21 ? 0x80 : 0;
    }
    const bool non_ascii = (high & tops) != 0, space_or_control = (low & tops) != 0;
    if (!non_ascii && !space_or_control) {
        Url url;
        if (parse_common(raw, url)) {
            return url;
        }
    }
    bool has_tab_or_newline = false;
    if (space_or_control) {
        for (char c : raw) {
            has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
        }
    }
    // Declared at this level, like stripped below, because raw is made to view it and has to stay
    // valid until the loop is done.
    std::string repaired;
    if (non_ascii && repair_utf8(raw, repaired)) {
        raw = repaired;
    }
    // Trims spaces and control characters from both ends before tabs and newlines are taken out of
    // the middle. Only views move here, so no copy is made.
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) {
        raw.remove_prefix(1);
    }
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) {
        raw.remove_suffix(1);
    }
    std::string stripped;
    if (has_tab_or_newline) {
        stripped.reserve(raw.size());
        for (char c : raw) {
            if (c != '\t' && c != '\n' && c != '\r') {
                stripped += c;
            }
        }
        raw = stripped;
    }
    const std::string_view in = raw;
    // Signed, because p steps back and can be -1 for a moment, which would compare as a huge value
    // if the types were unsigned.
    const auto size = std::ptrdiff_t(in.size());

    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };
    constexpr int eof = -1;

    Record url;
    State state = State::scheme_start;
    // Holds the piece being read: the scheme, then credentials, host or a path segment. A state
    // that finishes with it clears it before the next one starts, except where file_host hands a
    // drive letter on to the path state.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::int64_t port = -1;

    // Each pass ends with ++p, so a state that does --p makes the next state look at the same byte
    // again. The end of input is a pass of its own with c == eof, and a state that steps back
    // there gives its successor that pass too.
    for (std::ptrdiff_t p = 0;; ++p) {
        // The cast keeps bytes from 0x80 up positive, so that 0xFF cannot be taken for eof.
        const int c = p < size ? static_cast<unsigned char>(in[p]) : eof;
        auto remaining_starts_with = [&](char ch) { return p + 1 < size && in[p + 1] == ch; };
        auto rest = [&] { return in.substr(std::size_t(std::min(p, size))); };
        // Most bytes of a component are copied as they are: take c and the
        // run of such bytes after it at once, and leave p on the last one.
        auto take_run = [&](std::string& out, auto plain) {
            std::ptrdiff_t end = p + 1;
            while (end < size && plain(static_cast<unsigned char>(in[end]))) {
                ++end;
            }
            out.append(in.substr(std::size_t(p), std::size_t(end - p)));
            p = end - 1;
        };
        // Read before the switch and so out of date once a state sets url.kind in the same pass.
        // The runs that use it are in states entered after the scheme is settled; code that has
        // just set the kind calls url.special() instead.
        const bool special = url.special();
        switch (state) {
        case State::scheme_start:
            if (c != eof && is_ascii_alpha(char(c))) {
                buffer += to_ascii_lower(char(c));
                state = State::scheme;
            } else {
                state = State::no_scheme;
                --p;
            }
            break;

        case State::scheme:
            if (c != eof && (is_ascii_alphanumeric(char(c)) || c == '+' || c == '-' || c == '.')) {
                buffer += to_ascii_lower(char(c));
            } else if (c == ':') {
                url.scheme = std::move(buffer);
                url.kind = scheme_kind(url.scheme);
                buffer.clear();
                if (url.kind == SchemeKind::file) {
                    // A file URL skips the authority states: its host is read by file_host, which
                    // knows drive letters and has no ports or credentials.
                    state = State::file;
                } else if (url.special() && base && base->scheme() == url.scheme) {
                    state = State::special_relative_or_authority;
                } else if (url.special()) {
                    state = State::special_authority_slashes;
                } else if (remaining_starts_with('/')) {
                    state = State::path_or_authority;
                    ++p;
                } else {
                    url.opaque_path = true;
                    state = State::opaque_path;
                }
            } else {
                // What was read is no scheme after all, so the input is read again from its start:
                // p = -1 becomes 0 in the loop's ++p.
                buffer.clear();
                state = State::no_scheme;
                p = -1;
            }
            break;

        case State::no_scheme:
            // A base with an opaque path has no segments to resolve against, so only a bare
            // fragment can be applied to it.
            if (!base || (base->has_opaque_path() && c != '#')) {
                return ParseError{"missing scheme"};
            }
            if (base->has_opaque_path()) {
                url.scheme.assign(base->scheme());
                url.kind = base->scheme_kind();
                url.opaque_path = true;
                url.path.assign(base->pathname());
                url.has_query = base->has_query();
                url.query.assign(base->query());
                url.has_fragment = true;
                state = State::fragment;
            } else {
                state = base->scheme_kind() == SchemeKind::file ? State::file : State::relative;
                --p;
            }
            break;

        case State::special_relative_or_authority:
            if (c == '/' && remaining_starts_with('/')) {
                state = State::special_authority_ignore_slashes;
                ++p;
            } else {
                state = State::relative;
                --p;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --p;
            }
            break;

        // Entered only from states that have checked base, so it is not null here or in
        // relative_slash. At eof nothing more is done: an empty input gives the base's path and
        // query, without its fragment.
        case State::relative:
            url.scheme.assign(base->scheme());
            url.kind = base->scheme_kind();
            if (c == '/' || (url.special() && c == '\\')) {
                state = State::relative_slash;
            } else {
                copy_authority(url, *base);
                url.path.assign(base->pathname());
                url.has_query = base->has_query();
                url.query.assign(base->query());
                if (c == '?') {
                    url.query.clear();
                    url.has_query = true;
                    state = State::query;
                } else if (c == '#') {
                    url.has_fragment = true;
                    state = State::fragment;
                } else if (c != eof) {
                    // A new path drops the base's query and last segment: with base path "/a/b",
                    // "c" leaves "/a" here and the path state makes it "/a/c".
                    url.has_query = false;
                    url.query.clear();
                    url.shorten_path();
                    state = State::path;
                    --p;
                }
            }
            break;

        case State::relative_slash:
            if (url.special() && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
            } else {
                copy_authority(url, *base);
                state = State::path;
                --p;
            }
            break;

        case State::special_authority_slashes:
            if (c == '/' && remaining_starts_with('/')) {
                ++p;
            } else {
                --p;
            }
            state = State::special_authority_ignore_slashes;
            break;

        case State::special_authority_ignore_slashes:
            if (c != '/' && c != '\\') {
                state = State::authority;
                --p;
            }
            break;

        case State::authority:
            if (c == '@') {
                // Only the last "@" ends the credentials, so an earlier one turns out to be part
                // of them and is put back in escaped form. For "a@b@h" the user name is first "a",
                // then grows to "a%40b", and the host is "h".
                if (at_sign_seen) {
                    buffer.insert(0, "%40");
                }
                at_sign_seen = true;
                for (char b : buffer) {
                    // The first ":" over all passes splits user name from password and is dropped;
                    // later ones belong to the password. The flag lives outside the loop because
                    // the credentials may come in several pieces.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::userinfo);
                }
                buffer.clear();
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                if (at_sign_seen && buffer.empty()) {
                    return ParseError{"missing host"};
                }
                p -= std::ptrdiff_t(buffer.size()) + 1;
                buffer.clear();
                state = State::host;
            } else {
                take_run(buffer, [&](unsigned char b) {
                    return b != '@' && b != '/' && b != '?' && b != '#' && !(special && b == '\\');
                });
            }
            break;

        case State::host:
            // Inside brackets a ":" belongs to an IPv6 address, as in "[::1]:80", where only the
            // last one begins the port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty()) {
                    return ParseError{"missing host"};
                }
                // parse_host returns null on success and otherwise the message for the error.
                if (const char* error = parse_host(buffer, url.special(), url.host)) {
                    return ParseError{error};
                }
                url.has_host = true;
                buffer.clear();
                state = State::port;
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                --p;
                if (url.special() && buffer.empty()) {
                    return ParseError{"missing host"};
                }
                if (const char* error = parse_host(buffer, url.special(), url.host)) {
                    return ParseError{error};
                }
                url.has_host = true;
                buffer.clear();
                state = State::path_start;
            } else {
                if (c == '[') {
                    inside_brackets = true;
                } else if (c == ']') {
                    inside_brackets = false;
                }
                // Takes c itself without testing it, which is how a ":" inside brackets gets into
                // the buffer; the run then stops at each bracket so that inside_brackets is
                // updated.
                take_run(buffer, [&](unsigned char b) {
                    return b != ':' && b != '/' && b != '?' && b != '#' && b != '[' && b != ']' &&
                           !(special && b == '\\');
                });
            }
            break;

        case State::port:
            if (c != eof && is_ascii_digit(char(c))) {
                // Saturates, so a port of any length is read in one pass.
                port = std::min<std::int64_t>((port < 0 ? 0 : port * 10) + (c - '0'), 100000);
            } else if (c == eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                // A ":" with no digits after it leaves port at -1 and is accepted as no port. The
                // cap of 100000 is above 65535, so a number that hit it is still refused.
                if (port >= 0) {
                    if (port > 65535) {
                        return ParseError{"port out of range"};
                    }
                    url.port = port == default_port(url.kind) ? -1 : int(port);
                }
                state = State::path_start;
                --p;
            } else {
                return ParseError{"invalid port"};
            }
            break;

        case State::file:
            // Set again here because the state can be reached from no_scheme, where the scheme
            // comes from the base and has not been filled in.
            url.scheme = "file";
            url.kind = SchemeKind::file;
            url.has_host = true;
            url.host.clear();
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base && base->scheme_kind() == SchemeKind::file) {
                url.host.assign(base->hostname());
                url.path.assign(base->pathname());
                url.has_query = base->has_query();
                url.query.assign(base->query());
                if (c == '?') {
                    url.query.clear();
                    url.has_query = true;
                    state = State::query;
                } else if (c == '#') {
                    url.has_fragment = true;
                    state = State::fragment;
                } else if (c != eof) {
                    url.has_query = false;
                    url.query.clear();
                    // A drive letter in the input replaces the whole base path: against "/C:/a",
                    // "D:/x" must not end up below "C:".
                    if (!starts_with_windows_drive_letter(rest())) {
                        url.shorten_path();
                    } else {
                        url.path.clear();
                    }
                    state = State::path;
                    --p;
                }
            } else {
                state = State::path;
                --p;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                if (base && base->scheme_kind() == SchemeKind::file) {
                    url.host.assign(base->hostname());
                    std::string_view first = first_segment(base->pathname());
                    if (!starts_with_windows_drive_letter(rest()) &&
                        is_normalized_windows_drive_letter(first)) {
                        url.path += '/';
                        url.path += first;
                    }
                }
                state = State::path;
                --p;
            }
            break;

        case State::file_host:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                // buffer is left uncleared here, unlike in the other branches, so the path state
                // receives the drive letter as its first segment.
                if (is_windows_drive_letter(buffer)) {
                    // The drive letter is the first path segment, not a host.
                    state = State::path;
                } else if (buffer.empty()) {
                    url.host.clear();
                    state = State::path_start;
                } else {
                    url.host.clear();
                    if (const char* error = parse_host(buffer, true, url.host)) {
                        return ParseError{error};
                    }
                    // "localhost" and an empty host mean the same in a file URL, so both are
                    // stored as empty. The test comes after parse_host so that it sees the host as
                    // parsed.
                    if (url.host == "localhost") {
                        url.host.clear();
                    }
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                buffer += char(c);
            }
            break;

        case State::path_start:
            // Special URLs go to the path state even at eof, and this is what gives them a path of
            // at least "/". Others can end here with an empty path.
            if (url.special()) {
                state = State::path;
                if (c != '/' && c != '\\') {
                    --p;
                }
            } else if (c == '?') {
                url.has_query = true;
                state = State::query;
            } else if (c == '#') {
                url.has_fragment = true;
                state = State::fragment;
            } else if (c != eof) {
                state = State::path;
                if (c != '/') {
                    --p;
                }
            }
            break;

        case State::path: {
            bool slash = c == '/' || (url.special() && c == '\\');
            if (c == eof || slash || c == '?' || c == '#') {
                // Runs at the end of each segment. "/a/b/../c" goes "/a", "/a/b", "/a", "/a/c".
                if (is_double_dot_segment(buffer)) {
                    url.shorten_path();
                    // If a dot segment comes last, the path must end in "/": "/a/b/.." gives
                    // "/a/", not "/a". When a slash follows, the next segment brings its own.
                    if (!slash) {
                        url.path += '/';
                    }
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash) {
                        url.path += '/';
                    }
                } else {
                    // Turns "C|" into "C:", but only as the first segment of a file URL.
                    // shorten_path and file_slash look for this normalised form.
                    if (url.kind == SchemeKind::file && url.path.empty() && is_windows_drive_letter(buffer)) {
                        buffer[1] = ':';
                    }
                    url.path += '/';
                    url.path += buffer;
                }
                buffer.clear();
                if (c == '?') {
                    url.has_query = true;
                    state = State::query;
                } else if (c == '#') {
                    url.has_fragment = true;
                    state = State::fragment;
                }
            } else if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::path)) {
                append_encoded(buffer, char(c), EncodeSet::path);
            } else {
                // Neither "?" nor "#" is tested here, so the run relies on the path encode set
                // holding both.
                take_run(buffer, [&](unsigned char b) {
                    return !in_encode_set(b, EncodeSet::path) && b != '/' && !(special && b == '\\');
                });
            }
            break;
        }

        case State::opaque_path:
            if (c == '?') {
                url.has_query = true;
                state = State::query;
            } else if (c == '#') {
                url.has_fragment = true;
                state = State::fragment;
            } else if (c == ' ') {
                // A space before "?" or "#" would otherwise end up trailing.
                if (remaining_starts_with('?') || remaining_starts_with('#')) {
                    url.path += "%20";
                } else {
                    url.path += ' ';
                }
            } else if (c != eof) {
                if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::c0_control)) {
                    append_encoded(url.path, char(c), EncodeSet::c0_control);
                } else {
                    take_run(url.path, [](unsigned char b) {
                        return !in_encode_set(b, EncodeSet::c0_control) && b != '?' && b != '#' && b != ' ';
                    });
                }
            }
            break;

        case State::query:
            if (c == '#') {
                url.has_fragment = true;
                state = State::fragment;
            } else if (c != eof) {
                // The set depends on the scheme and must be the same for the test, the encoding
                // and the run, or a byte could be copied that should have been escaped.
                const EncodeSet set = special ? EncodeSet::special_query : EncodeSet::query;
                if (in_encode_set(static_cast<unsigned char>(c), set)) {
                    append_encoded(url.query, char(c), set);
                } else {
                    take_run(url.query, [set](unsigned char b) { return !in_encode_set(b, set); });
                }
            }
            break;

        case State::fragment:
            if (c != eof) {
                if (in_encode_set(static_cast<unsigned char>(c), EncodeSet::fragment)) {
                    append_encoded(url.fragment, char(c), EncodeSet::fragment);
                } else {
                    take_run(url.fragment,
                             [](unsigned char b) { return !in_encode_set(b, EncodeSet::fragment); });
                }
            }
            break;
        }
        // Tested after the switch rather than in the loop's head, so each state gets to act on
        // eof; a state that did --p is below size again and the loop goes on.
        if (p >= size) {
            break;
        }
    }
    return finish(url);
}

} // namespace koriv::url::detail

namespace koriv::url {

// With no base, input that has no scheme of its own ends in the "missing scheme" error.
ParseResult parse(std::string_view input)
{
    return detail::Parser::run(input, nullptr);
}

// base is only read during the call, and the parts taken from it are copied into the record.
ParseResult parse(std::string_view input, const Url& base)
{
    return detail::Parser::run(input, &base);
}

} // namespace koriv::url
