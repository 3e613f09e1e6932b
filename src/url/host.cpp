#include "url/host.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include "url/chars.hpp"
#include "url/utf8.hpp"

namespace koriv::url::detail {
namespace {

// An IPv4 number: decimal, octal after "0", hex after "0x". Values above
// 2^32 saturate; callers reject them anyway, and a 10,000-digit part stays
// linear.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    constexpr std::uint64_t limit = std::uint64_t(1) << 40;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = hex_value(c);
        } else if (radix == 10 && is_ascii_digit(c)) {
            digit = c - '0';
        } else if (radix == 8 && c >= '0' && c <= '7') {
            digit = c - '0';
        } else {
            return std::nullopt;
        }
        value = value * radix + digit;
        if (value > limit) {
            value = limit;
        }
    }
    return value;
}

bool ends_in_a_number(std::string_view domain)
{
    if (!domain.empty() && domain.back() == '.') {
        domain.remove_suffix(1);
        if (domain.empty()) {
            return false;
        }
    }
    auto dot = domain.rfind('.');
    std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
    if (last.empty()) {
        return false;
    }
    bool all_digits = true;
    for (char c : last) {
        all_digits = all_digits && is_ascii_digit(c);
    }
    return all_digits || parse_ipv4_number(last).has_value();
}

const char* parse_ipv4(std::string_view input, std::string& out)
{
    if (!input.empty() && input.back() == '.') {
        input.remove_suffix(1);
    }
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        auto dot = input.find('.');
        std::string_view part = input.substr(0, dot);
        if (count == 4) {
            return "invalid ipv4 address";
        }
        auto number = parse_ipv4_number(part);
        if (!number) {
            return "invalid ipv4 address";
        }
        numbers[count++] = *number;
        if (dot == std::string_view::npos) {
            break;
        }
        input.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) {
            return "invalid ipv4 address";
        }
    }
    if (numbers[count - 1] >= (std::uint64_t(1) << (8 * (5 - count)))) {
        return "invalid ipv4 address";
    }
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xff);
        if (shift != 0) {
            out += '.';
        }
    }
    return nullptr;
}

const char* parse_ipv6(std::string_view input, std::string& out)
{
    constexpr const char* invalid = "invalid ipv6 address";
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto eof = [&] { return p >= input.size(); };

    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return invalid;
        }
        p += 2;
        compress = ++piece;
    }
    while (!eof()) {
        if (piece == 8) {
            return invalid;
        }
        if (at(p) == ':') {
            if (compress != -1) {
                return invalid;
            }
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && !eof() && is_ascii_hex_digit(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (!eof() && at(p) == '.') {
            if (length == 0) {
                return invalid;
            }
            p -= length;
            if (piece > 6) {
                return invalid;
            }
            int numbers_seen = 0;
            while (!eof()) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return invalid;
                    }
                }
                if (eof() || !is_ascii_digit(at(p))) {
                    return invalid;
                }
                while (!eof() && is_ascii_digit(at(p))) {
                    int number = at(p) - '0';
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return invalid;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) {
                        return invalid;
                    }
                    ++p;
                }
                address[piece] = std::uint16_t(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return invalid;
            }
            break;
        }
        if (!eof() && at(p) == ':') {
            ++p;
            if (eof()) {
                return invalid;
            }
        } else if (!eof()) {
            return invalid;
        }
        address[piece++] = std::uint16_t(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return invalid;
    }

    // The first longest run of two or more zero pieces is written as "::".
    int best_start = -1;
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0) {
            ++j;
        }
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '[';
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) {
            continue;
        }
        ignore0 = false;
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int nibble = (address[i] >> shift) & 0xf;
            if (nibble != 0 || started || shift == 0) {
                out += hex[nibble];
                started = true;
            }
        }
        if (i != 7) {
            out += ':';
        }
    }
    out += ']';
    return nullptr;
}

const char* parse_opaque_host(std::string_view input, std::string& out)
{
    for (char c : input) {
        if (is_forbidden_host_code_point(c)) {
            return "forbidden host code point";
        }
    }
    append_encoded(out, input, EncodeSet::c0_control);
    return nullptr;
}

} // namespace

const char* parse_host(std::string_view input, bool special, std::string& out)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') {
            return "unclosed ipv6 address";
        }
        return parse_ipv6(input.substr(1, input.size() - 2), out);
    }
    if (!special) {
        return parse_opaque_host(input, out);
    }

    std::size_t start = out.size();
    // The common case: an ASCII domain with nothing to decode is only
    // lowercased. ASCII domains go through no further IDNA processing, as
    // the conformance data expects ("Domain is ASCII, but a label is
    // invalid IDNA").
    out.resize(start + input.size());
    bool plain_ascii = true;
    for (std::size_t i = 0; i < input.size(); ++i) {
        char c = input[i];
        plain_ascii &= static_cast<unsigned char>(c) < 0x80 && c != '%';
        out[start + i] = to_ascii_lower(c);
    }
    if (!plain_ascii) {
        out.resize(start);
        std::string decoded = percent_decode(input);
        bool ascii = true;
        for (char c : decoded) {
            ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        }
        if (ascii) {
            for (char c : decoded) {
                out += to_ascii_lower(c);
            }
        } else {
            std::string repaired;
            if (repair_utf8(decoded, repaired)) {
                return "invalid domain"; // U+FFFD is never valid in a domain
            }
            if (const char* error = domain_to_ascii(decoded, out)) {
                return error;
            }
        }
    }

    std::string_view domain = std::string_view(out).substr(start);
    if (domain.empty()) {
        return "empty host";
    }
    for (char c : domain) {
        if (is_forbidden_domain_code_point(c)) {
            return "forbidden domain code point";
        }
    }
    if (ends_in_a_number(domain)) {
        std::string ascii(domain);
        out.resize(start);
        return parse_ipv4(ascii, out);
    }
    return nullptr;
}

} // namespace koriv::url::detail
