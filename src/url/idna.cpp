// Domain to ASCII (UTS #46, non-transitional) for domains with non-ASCII
// code points. libidn2 does the mapping, normalisation and validation of
// each label; around it we undo the checks that the URL Standard turns off
// and add the ones libidn2 leaves out:
// - libidn2 limits labels to 63 and domains to 255 bytes (VerifyDnsLength is
//   off for URLs): we hand it one label at a time;
// - libidn2 always applies the hyphen rules (CheckHyphens is off for URLs)
//   and rejects the symbols that IDNA2008 leaves out but UTS #46 keeps: a
//   label it rejects for either is mapped piece by piece between them and
//   encoded here;
// - libidn2 checks the bidi rule inside each non-ASCII label only, while
//   CheckBidi applies it to every label of a domain with right-to-left text.
#include <idn2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "url/chars.hpp"
#include "url/host.hpp"

namespace koriv::url::detail {
namespace {

constexpr const char* invalid_domain = "invalid domain";

using CodePoints = std::vector<char32_t>;

struct Idn2Free {
    void operator()(std::uint8_t* p) const { idn2_free(p); }
};

// Punycode (RFC 3492) with the parameters IDNA uses.
namespace punycode {
constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
constexpr std::uint32_t initial_bias = 72, initial_n = 128;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first)
{
    delta = first ? delta / damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    return k + (base - tmin + 1) * delta / (delta + skew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias)
{
    return k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
}

char digit_char(std::uint32_t d)
{
    return d < 26 ? char('a' + d) : char('0' + (d - 26));
}

int digit_value(char c)
{
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 26;
    }
    return -1;
}

bool encode(const CodePoints& input, std::string& out)
{
    std::uint64_t n = initial_n, delta = 0, bias = initial_bias;
    std::size_t basic = 0;
    for (char32_t c : input) {
        if (c < 0x80) {
            out += char(c);
            ++basic;
        }
    }
    std::size_t handled = basic;
    if (basic > 0) {
        out += '-';
    }
    while (handled < input.size()) {
        std::uint64_t m = UINT32_MAX;
        for (char32_t c : input) {
            if (c >= n && c < m) {
                m = c;
            }
        }
        delta += (m - n) * (handled + 1);
        if (delta > UINT32_MAX) {
            return false;
        }
        n = m;
        for (char32_t c : input) {
            if (c < n && ++delta > UINT32_MAX) {
                return false;
            }
            if (c == n) {
                std::uint64_t q = delta;
                for (std::uint32_t k = base;; k += base) {
                    std::uint32_t t = threshold(k, std::uint32_t(bias));
                    if (q < t) {
                        break;
                    }
                    out += digit_char(std::uint32_t(t + (q - t) % (base - t)));
                    q = (q - t) / (base - t);
                }
                out += digit_char(std::uint32_t(q));
                bias = adapt(std::uint32_t(delta), std::uint32_t(handled + 1), handled == basic);
                delta = 0;
                ++handled;
            }
        }
        ++delta;
        ++n;
    }
    return true;
}

bool decode(std::string_view input, CodePoints& out)
{
    std::uint64_t n = initial_n, i = 0, bias = initial_bias;
    auto dash = input.rfind('-');
    std::size_t start = 0;
    if (dash != std::string_view::npos) {
        for (char c : input.substr(0, dash)) {
            if (static_cast<unsigned char>(c) >= 0x80) {
                return false;
            }
            out.push_back(char32_t(to_ascii_lower(c)));
        }
        start = dash + 1;
    }
    for (std::size_t in = start; in < input.size();) {
        std::uint64_t old_i = i, w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size()) {
                return false;
            }
            int digit = digit_value(input[in++]);
            if (digit < 0) {
                return false;
            }
            i += std::uint64_t(digit) * w;
            std::uint32_t t = threshold(k, std::uint32_t(bias));
            if (i > UINT32_MAX) {
                return false;
            }
            if (std::uint32_t(digit) < t) {
                break;
            }
            w *= base - t;
            if (w > UINT32_MAX) {
                return false;
            }
        }
        std::uint64_t points = out.size() + 1;
        bias = adapt(std::uint32_t(i - old_i), std::uint32_t(points), old_i == 0);
        n += i / points;
        i %= points;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) {
            return false;
        }
        out.insert(out.begin() + std::ptrdiff_t(i), char32_t(n));
        ++i;
    }
    return true;
}
} // namespace punycode

bool starts_with_ace_prefix(std::string_view label)
{
    return label.size() >= 4 && to_ascii_lower(label[0]) == 'x' && to_ascii_lower(label[1]) == 'n' &&
           label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s)
{
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Right-to-left code points (bidi classes R, AL and AN) by block: Hebrew to
// Arabic Extended-A, the Hebrew and Arabic presentation forms, and the
// right-to-left scripts of the supplementary planes.
bool is_rtl(char32_t c)
{
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
           (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

// libidn2 on one label; the result is ASCII (an A-label or a label that
// mapped to ASCII). Returns the libidn2 status.
int lookup(std::string_view label, std::string& out)
{
    std::string input(label);
    std::uint8_t* raw = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(input.c_str()), &raw,
                            IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
    std::unique_ptr<std::uint8_t, Idn2Free> owned(raw);
    if (rc == IDN2_OK) {
        out.append(reinterpret_cast<const char*>(raw));
    }
    return rc;
}

// The Unicode form of an ASCII result of lookup, label by label.
bool append_unicode(std::string_view ascii, CodePoints& out)
{
    if (starts_with_ace_prefix(ascii)) {
        CodePoints decoded;
        if (!punycode::decode(ascii.substr(4), decoded)) {
            return false;
        }
        out.insert(out.end(), decoded.begin(), decoded.end());
        return true;
    }
    for (char c : ascii) {
        out.push_back(char32_t(c));
    }
    return true;
}

struct Range {
    char32_t first, last;
};

constexpr Range uts46_symbols[] = {
#include "url/idna_symbols.inc"
};

// Symbols and punctuation that UTS #46 keeps but IDNA2008 (and so libidn2)
// leaves out, such as U+2603 SNOWMAN.
bool is_uts46_symbol(char32_t c)
{
    const Range* end = std::end(uts46_symbols);
    const Range* r = std::upper_bound(std::begin(uts46_symbols), end, c,
                                      [](char32_t value, const Range& range) { return value < range.first; });
    return r != std::begin(uts46_symbols) && c <= (r - 1)->last;
}

// Decodes one code point of well-formed UTF-8 at s[i] and advances i.
char32_t next_code_point(std::string_view s, std::size_t& i)
{
    auto b = static_cast<unsigned char>(s[i]);
    int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : b & (0x7F >> length);
    for (int k = 1; k < length && i + k < s.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += length;
    return c;
}

// A label that libidn2 turned down for its hyphens or for symbols that
// UTS #46 allows: the hyphens and those symbols stay as they are, libidn2
// maps the pieces between them, and the whole label is encoded here.
bool map_in_pieces(std::string_view label, std::string& out)
{
    CodePoints points;
    std::size_t piece_start = 0;
    auto map_piece = [&](std::size_t end) {
        if (end == piece_start) {
            return true;
        }
        std::string mapped;
        return lookup(label.substr(piece_start, end - piece_start), mapped) == IDN2_OK &&
               mapped.find('.') == std::string::npos && append_unicode(mapped, points);
    };
    for (std::size_t i = 0; i < label.size();) {
        std::size_t at = i;
        char32_t c = next_code_point(label, i);
        if (c == U'-' || is_uts46_symbol(c)) {
            if (!map_piece(at)) {
                return false;
            }
            points.push_back(c);
            piece_start = i;
        }
    }
    if (!map_piece(label.size())) {
        return false;
    }
    bool ascii = true;
    for (char32_t c : points) {
        ascii = ascii && c < 0x80;
    }
    if (ascii) {
        for (char32_t c : points) {
            out += char(c);
        }
        return true;
    }
    out += "xn--";
    return punycode::encode(points, out);
}

// The bidi rule for a label of a domain with right-to-left text, as far as
// ASCII decides it: a label starts with a letter (or right-to-left text),
// ends with a letter or digit (or right-to-left text), and does not mix
// ASCII letters with right-to-left text.
bool passes_bidi_rule(const CodePoints& label)
{
    if (label.empty()) {
        return true;
    }
    auto first = label.front(), last = label.back();
    if (first < 0x80 && !is_ascii_alpha(char(first))) {
        return false;
    }
    if (last < 0x80 && !is_ascii_alphanumeric(char(last))) {
        return false;
    }
    bool rtl = false, ascii_letter = false;
    for (char32_t c : label) {
        rtl = rtl || is_rtl(c);
        ascii_letter = ascii_letter || (c < 0x80 && is_ascii_alpha(char(c)));
    }
    return !(rtl && ascii_letter);
}

// The label separators of UTS #46: full stop, fullwidth full stop,
// ideographic full stop, halfwidth ideographic full stop.
std::size_t separator_length(std::string_view s, std::size_t i)
{
    if (s[i] == '.') {
        return 1;
    }
    std::string_view rest = s.substr(i);
    if (rest.starts_with("\xEF\xBC\x8E") || rest.starts_with("\xE3\x80\x82") ||
        rest.starts_with("\xEF\xBD\xA1")) {
        return 3;
    }
    return 0;
}

} // namespace

const char* domain_to_ascii(std::string_view domain, std::string& out)
{
    std::vector<CodePoints> labels;
    bool bidi_domain = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= domain.size();) {
        std::size_t separator = i < domain.size() ? separator_length(domain, i) : 1;
        if (separator == 0) {
            ++i;
            continue;
        }
        std::string_view label = domain.substr(start, i - start);
        std::size_t label_start = out.size();
        if (is_ascii(label) && !starts_with_ace_prefix(label)) {
            for (char c : label) {
                out += to_ascii_lower(c);
            }
        } else {
            int rc = lookup(label, out);
            if (rc == IDN2_HYPHEN_STARTEND || rc == IDN2_2HYPHEN || rc == IDN2_DISALLOWED) {
                if (!map_in_pieces(label, out)) {
                    return invalid_domain;
                }
            } else if (rc != IDN2_OK) {
                return invalid_domain;
            }
        }
        // Mapping can yield full stops of its own, so split the result again.
        std::string_view result = std::string_view(out).substr(label_start);
        while (true) {
            auto dot = result.find('.');
            CodePoints unicode;
            if (!append_unicode(result.substr(0, dot), unicode)) {
                return invalid_domain;
            }
            for (char32_t c : unicode) {
                bidi_domain = bidi_domain || is_rtl(c);
            }
            labels.push_back(std::move(unicode));
            if (dot == std::string_view::npos) {
                break;
            }
            result.remove_prefix(dot + 1);
        }
        if (i < domain.size()) {
            out += '.';
        }
        i += separator;
        start = i;
    }
    if (bidi_domain) {
        for (const auto& label : labels) {
            if (!passes_bidi_rule(label)) {
                return invalid_domain;
            }
        }
    }
    return nullptr;
}

} // namespace koriv::url::detail
