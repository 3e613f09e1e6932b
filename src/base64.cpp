#include "base64.hpp"

#include <array>
#include <bit>
#include <cstring>

namespace koriv {
namespace {

// What each byte of the text means: an alphabet value 0 to 63, or one of these.
constexpr std::uint8_t skipped = 0x40;
constexpr std::uint8_t end_mark = 0x41;
constexpr std::uint8_t refused = 0xff;

constexpr std::array<std::uint8_t, 256> make_values()
{
    std::array<std::uint8_t, 256> values{};
    values.fill(refused);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    }
    for (unsigned char c : {'\t', '\n', '\r', ' '}) {
        values[c] = skipped;
    }
    values['='] = end_mark;
    return values;
}

constexpr auto values = make_values();

// One table per position in a group of four characters: the bits of that
// character already in place in the three output bytes, taken as a
// little-endian word. Anything but an alphabet character sets bit 24, so one
// test tells a plain group from one that needs the careful path.
constexpr std::uint32_t not_plain = 1u << 24;

constexpr std::array<std::uint32_t, 256> make_group_table(int position)
{
    std::array<std::uint32_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        const std::uint32_t v = values[c];
        if (v >= 64) {
            table[c] = not_plain;
            continue;
        }
        switch (position) {
        case 0:
            table[c] = v << 2;
            break;
        case 1:
            table[c] = (v >> 4) | ((v & 0x0f) << 12);
            break;
        case 2:
            table[c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
            break;
        default:
            table[c] = v << 16;
            break;
        }
    }
    return table;
}

constexpr auto group0 = make_group_table(0);
constexpr auto group1 = make_group_table(1);
constexpr auto group2 = make_group_table(2);
constexpr auto group3 = make_group_table(3);

inline void store_three(std::uint8_t* out, std::uint32_t word)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, 3);
    } else {
        out[0] = static_cast<std::uint8_t>(word);
        out[1] = static_cast<std::uint8_t>(word >> 8);
        out[2] = static_cast<std::uint8_t>(word >> 16);
    }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text)
{
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Never too small: every 4 characters give at most 3 bytes.
    std::vector<std::uint8_t> bytes(n / 4 * 3 + 3);
    std::uint8_t* out = bytes.data();

    std::size_t i = 0;
    std::uint32_t bits = 0;
    int pending = 0;  // bits in `bits` not yet output; 0 at every group boundary
    while (i < n) {
        // Whole groups of four alphabet characters, three bytes each.
        while (n - i >= 8) {
            const std::uint32_t a = group0[in[i]] | group1[in[i + 1]] | group2[in[i + 2]] | group3[in[i + 3]];
            const std::uint32_t b = group0[in[i + 4]] | group1[in[i + 5]] | group2[in[i + 6]] | group3[in[i + 7]];
            if ((a | b) & not_plain) {
                break;
            }
            store_three(out, a);
            store_three(out + 3, b);
            out += 6;
            i += 8;
        }
        // Byte by byte through white space, padding, a refused byte or the
        // tail, until the next group boundary.
        do {
            const std::uint8_t v = values[in[i++]];
            if (v < 64) {
                bits = (bits << 6) | v;
                pending += 6;
                if (pending >= 8) {
                    pending -= 8;
                    *out++ = static_cast<std::uint8_t>(bits >> pending);
                }
            } else if (v == end_mark) {
                i = n;
                break;
            } else if (v == refused) {
                return std::nullopt;
            }
        } while (i < n && pending != 0);
    }
    bytes.resize(static_cast<std::size_t>(out - bytes.data()));
    return bytes;
}

}  // namespace koriv
