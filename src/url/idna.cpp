// Domain to ASCII for domains with non-ASCII code points: UTS #46 ToASCII
// with the options the URL Standard gives (CheckHyphens, UseSTD3ASCIIRules,
// Transitional_Processing and VerifyDnsLength off; CheckBidi and
// CheckJoiners on). The mapping table, bidi classes, joining types, marks and
// the normalisation data all come from one Unicode version (idna_table.inc).
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "url/host.hpp"
#include "url/nfc.hpp"

namespace koriv::url::detail {
namespace {

constexpr const char* invalid_domain = "invalid domain";

struct IdnaEntry {
    char32_t first;
    std::uint32_t data;
};

#include "url/idna_table.inc"

enum class Status : std::uint8_t { valid, mapped, deviation, ignored, disallowed };
enum class Bidi : std::uint8_t { L, R, AN, EN, NSM, neutral, other }; // R includes AL

struct Properties {
    std::uint32_t data;

    Status status() const { return Status(data & 7); }
    Bidi bidi() const { return Bidi((data >> 3) & 7); }
    bool mark() const { return data & (1u << 6); }
    bool virama() const { return data & (1u << 7); }
    bool joins_left() const { return data & (1u << 8); }  // Joining_Type L or D
    bool joins_right() const { return data & (1u << 9); } // Joining_Type R or D
    bool transparent() const { return data & (1u << 10); }
    std::u32string_view mapping() const
    {
        return {idna_mappings + (data >> 16), std::size_t((data >> 11) & 31)};
    }
};

// The code points below U+0800 (Latin, Greek, Cyrillic, Hebrew, Arabic and
// more) are looked up directly: most labels hold nothing else.
constexpr char32_t direct_limit = 0x800;
constexpr std::array<std::uint32_t, direct_limit> direct_properties = [] {
    std::array<std::uint32_t, direct_limit> table{};
    std::size_t e = 0;
    for (char32_t c = 0; c < direct_limit; ++c) {
        while (e + 1 < std::size(idna_entries) && idna_entries[e + 1].first <= c) {
            ++e;
        }
        table[c] = idna_entries[e].data;
    }
    return table;
}();

Properties properties(char32_t c)
{
    if (c < direct_limit) {
        return {direct_properties[c]};
    }
    const IdnaEntry* end = std::end(idna_entries);
    const IdnaEntry* after = std::upper_bound(
        std::begin(idna_entries), end, c, [](char32_t value, const IdnaEntry& e) { return value < e.first; });
    return {(after - 1)->data};
}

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

int digit_value(char32_t c)
{
    if (c >= 'a' && c <= 'z') {
        return int(c - 'a');
    }
    if (c >= 'A' && c <= 'Z') {
        return int(c - 'A');
    }
    if (c >= '0' && c <= '9') {
        return int(c - '0' + 26);
    }
    return -1;
}

bool encode(std::u32string_view input, std::string& out)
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

// The input is ASCII (the caller has checked); out starts empty.
bool decode(std::u32string_view input, std::u32string& out)
{
    std::uint64_t n = initial_n, i = 0, bias = initial_bias;
    // The last '-' ends the basic code points only when some stand before
    // it: a leading one, with nothing before it, is a digit that fails below.
    auto dash = input.rfind(U'-');
    std::size_t start = 0;
    if (dash != std::u32string_view::npos && dash > 0) {
        out.append(input.substr(0, dash));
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

bool is_ascii(std::u32string_view s)
{
    return std::all_of(s.begin(), s.end(), [](char32_t c) { return c < 0x80; });
}

bool starts_with_ace_prefix(std::u32string_view label)
{
    return label.starts_with(U"xn--");
}

// ContextJ (RFC 5892, appendix A): a zero width joiner follows a virama; a
// zero width non-joiner follows a virama or sits inside a cursive join.
bool passes_joiner_rules(std::u32string_view label)
{
    for (std::size_t i = 0; i < label.size(); ++i) {
        char32_t c = label[i];
        if (c != 0x200C && c != 0x200D) {
            continue;
        }
        if (i > 0 && properties(label[i - 1]).virama()) {
            continue;
        }
        if (c == 0x200D) {
            return false;
        }
        std::size_t before = i;
        while (before > 0 && properties(label[before - 1]).transparent()) {
            --before;
        }
        std::size_t after = i + 1;
        while (after < label.size() && properties(label[after]).transparent()) {
            ++after;
        }
        if (before == 0 || !properties(label[before - 1]).joins_left() || after == label.size() ||
            !properties(label[after]).joins_right()) {
            return false;
        }
    }
    return true;
}

// The bidi rule (RFC 5893, section 2) for one non-empty label.
bool passes_bidi_rule(std::u32string_view label)
{
    Bidi first = properties(label.front()).bidi();
    if (first != Bidi::L && first != Bidi::R) {
        return false;
    }
    bool rtl = first == Bidi::R;
    bool en = false, an = false;
    Bidi last = Bidi::NSM;
    for (char32_t c : label) {
        Bidi b = properties(c).bidi();
        switch (b) {
        case Bidi::L:
            if (rtl) {
                return false;
            }
            break;
        case Bidi::R:
            if (!rtl) {
                return false;
            }
            break;
        case Bidi::AN:
            if (!rtl) {
                return false;
            }
            an = true;
            break;
        case Bidi::EN:
            en = true;
            break;
        case Bidi::NSM:
        case Bidi::neutral:
            break;
        case Bidi::other:
            return false;
        }
        if (b != Bidi::NSM) {
            last = b;
        }
    }
    if (rtl) {
        return (last == Bidi::R || last == Bidi::EN || last == Bidi::AN) && !(en && an);
    }
    return last == Bidi::L || last == Bidi::EN;
}

// UTS #46 validity criteria for one label, but the bidi rule, which needs
// the whole domain.
bool is_valid_label(std::u32string_view label, bool decoded)
{
    if (label.empty()) {
        return true;
    }
    // A decoded label may be anything; a mapped one is in NFC already.
    if (decoded && !is_nfc(label)) {
        return false;
    }
    if (starts_with_ace_prefix(label) || properties(label.front()).mark()) {
        return false;
    }
    for (char32_t c : label) {
        Status status = properties(c).status();
        if (c == U'.' || (status != Status::valid && status != Status::deviation)) {
            return false;
        }
    }
    return passes_joiner_rules(label);
}

bool has_rtl(std::u32string_view label)
{
    return std::any_of(label.begin(), label.end(), [](char32_t c) {
        Bidi b = properties(c).bidi();
        return b == Bidi::R || b == Bidi::AN;
    });
}

} // namespace

const char* domain_to_ascii(std::string_view domain, std::string& out)
{
    // Map, then normalise.
    std::u32string mapped;
    mapped.reserve(domain.size());
    for (std::size_t i = 0; i < domain.size();) {
        char32_t c = next_code_point(domain, i);
        Properties p = properties(c);
        switch (p.status()) {
        case Status::mapped:
            mapped.append(p.mapping());
            break;
        case Status::ignored:
            break;
        default: // a disallowed code point fails validation below
            mapped += c;
        }
    }
    normalize_nfc(mapped);

    // Convert and validate each label; decoded A-labels are kept aside.
    std::u32string decoded, scratch;
    struct Label {
        bool from_decoded;
        std::size_t start, length;
    };
    std::vector<Label> labels;
    bool bidi_domain = false;
    std::u32string_view rest = mapped;
    while (true) {
        auto dot = rest.find(U'.');
        std::u32string_view label = rest.substr(0, dot);
        Label entry{false, std::size_t(label.data() - mapped.data()), label.size()};
        std::u32string_view unicode = label;
        if (starts_with_ace_prefix(label)) {
            if (!is_ascii(label)) {
                return invalid_domain;
            }
            std::size_t start = decoded.size();
            scratch.clear();
            if (!punycode::decode(label.substr(4), scratch)) {
                return invalid_domain;
            }
            decoded += scratch;
            entry = {true, start, decoded.size() - start};
            unicode = std::u32string_view(decoded).substr(start);
            // An A-label must stand for a label that needs one.
            if (unicode.empty() || is_ascii(unicode)) {
                return invalid_domain;
            }
        }
        if (!is_valid_label(unicode, entry.from_decoded)) {
            return invalid_domain;
        }
        bidi_domain = bidi_domain || has_rtl(unicode);
        labels.push_back(entry);
        if (dot == std::u32string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    auto view = [&](const Label& l) {
        return std::u32string_view(l.from_decoded ? decoded : mapped).substr(l.start, l.length);
    };
    if (bidi_domain) {
        for (const Label& l : labels) {
            if (l.length > 0 && !passes_bidi_rule(view(l))) {
                return invalid_domain;
            }
        }
    }

    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i > 0) {
            out += '.';
        }
        std::u32string_view label = view(labels[i]);
        if (is_ascii(label)) {
            for (char32_t c : label) {
                out += char(c);
            }
        } else {
            out += "xn--";
            if (!punycode::encode(label, out)) {
                return invalid_domain;
            }
        }
    }
    return nullptr;
}

} // namespace koriv::url::detail
