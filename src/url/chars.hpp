// Character classes and percent-encoding of the URL parser. Everything works
// on UTF-8 bytes: a code point above U+007E is in every encode set, so each of
// its bytes is percent-encoded on its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace koriv::url::detail {

enum class EncodeSet : std::uint8_t { c0_control, fragment, query, special_query, path, userinfo };

struct EncodeTable {
    // Bit n of entry b is set when byte b is in encode set n.
    std::array<std::uint8_t, 256> bits{};

    constexpr EncodeTable()
    {
        auto add = [this](EncodeSet set, std::string_view chars) {
            for (char c : chars) {
                bits[static_cast<unsigned char>(c)] |= bit(set);
            }
        };
        auto inherit = [this](EncodeSet set, EncodeSet from) {
            for (auto& b : bits) {
                if (b & bit(from)) {
                    b |= bit(set);
                }
            }
        };
        for (int b = 0; b < 256; ++b) {
            if (b < 0x20 || b > 0x7e) {
                bits[b] |= bit(EncodeSet::c0_control);
            }
        }
        inherit(EncodeSet::fragment, EncodeSet::c0_control);
        add(EncodeSet::fragment, " \"<>`");
        inherit(EncodeSet::query, EncodeSet::c0_control);
        add(EncodeSet::query, " \"#<>");
        inherit(EncodeSet::special_query, EncodeSet::query);
        add(EncodeSet::special_query, "'");
        inherit(EncodeSet::path, EncodeSet::query);
        add(EncodeSet::path, "?^`{}");
        inherit(EncodeSet::userinfo, EncodeSet::path);
        add(EncodeSet::userinfo, "/:;=@[\\]|");
    }

    static constexpr std::uint8_t bit(EncodeSet set)
    {
        return std::uint8_t(1u << static_cast<unsigned>(set));
    }
};

inline constexpr EncodeTable encode_table{};

inline bool in_encode_set(unsigned char c, EncodeSet set)
{
    return (encode_table.bits[c] & EncodeTable::bit(set)) != 0;
}

inline void append_percent_encoded_byte(std::string& out, unsigned char c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xf];
}

inline void append_encoded(std::string& out, char c, EncodeSet set)
{
    auto b = static_cast<unsigned char>(c);
    if (in_encode_set(b, set)) {
        append_percent_encoded_byte(out, b);
    } else {
        out += c;
    }
}

inline void append_encoded(std::string& out, std::string_view text, EncodeSet set)
{
    for (char c : text) {
        append_encoded(out, c, set);
    }
}

constexpr bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alphanumeric(char c)
{
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
constexpr bool is_ascii_hex_digit(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char to_ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + ('a' - 'A')) : c;
}
constexpr int hex_value(char c)
{
    return is_ascii_digit(c) ? c - '0' : (to_ascii_lower(c) - 'a' + 10);
}

constexpr bool is_forbidden_host_code_point(char c)
{
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

constexpr bool is_forbidden_domain_code_point(char c)
{
    auto b = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || b <= 0x1f || c == '%' || b == 0x7f;
}

// "C:" or "C|"; normalized: only "C:".
constexpr bool is_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
constexpr bool is_normalized_windows_drive_letter(std::string_view s)
{
    return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
constexpr bool starts_with_windows_drive_letter(std::string_view s)
{
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Percent-decoding: "%" followed by two hex digits becomes that byte.
std::string percent_decode(std::string_view input);

} // namespace koriv::url::detail
