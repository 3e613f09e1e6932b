#include "base64.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

inline std::uint32_t group_at(const unsigned char* in)
{
    return group0[in[0]] | group1[in[1]] | group2[in[2]] | group3[in[3]];
}

inline void store_group(std::uint8_t* out, std::uint32_t word)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, 3);
    } else {
        out[0] = static_cast<std::uint8_t>(word);
        out[1] = static_cast<std::uint8_t>(word >> 8);
        out[2] = static_cast<std::uint8_t>(word >> 16);
    }
}

// Stores the three bytes of each of four groups, twelve bytes in all.
inline void store_four_groups(std::uint8_t* out, std::uint32_t a, std::uint32_t b, std::uint32_t c,
                              std::uint32_t d)
{
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t low = a | (std::uint64_t{b} << 24) | (std::uint64_t{c} << 48);
        const std::uint32_t high = (c >> 16) | (d << 8);
        std::memcpy(out, &low, 8);
        std::memcpy(out + 8, &high, 4);
    } else {
        for (std::uint32_t word : {a, b, c, d}) {
            store_group(out, word);
            out += 3;
        }
    }
}

#if defined(__x86_64__)
// Blocks of 32 alphabet characters with AVX2, where the processor has it:
// characters are classified and translated by their two nibbles with
// in-register tables, then the 6-bit values are packed by multiply-adds.
// Returns the characters consumed; stops before the first block holding any
// other byte, or when fewer than 32 bytes of room are left in the buffer.
__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const unsigned char* in, std::size_t n,
                                                               std::uint8_t*& out, const std::uint8_t* end)
{
    // clang-format off
    // A byte is refused when the bits of its low nibble meet those of its
    // high nibble. High nibble classes: 0x01 for 2 ("+", "/"), 0x02 for 3
    // (digits), 0x04 for 4 and 6 (from "A" or "a"), 0x08 for 5 and 7 (up to
    // "Z" or "z"), 0x10 for nibbles that hold no alphabet character.
    const __m256i class_of_high = _mm256_setr_epi8(
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
        0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // For each low nibble, the classes in which it is refused.
    const __m256i refused_with_low = _mm256_setr_epi8(
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a,
        0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1a, 0x1b, 0x1b, 0x1b, 0x1a);
    // What to add to a character to get its value, by its high nibble; "/"
    // takes index 1 so that it parts from "+".
    const __m256i offset_by_high = _mm256_setr_epi8(
        0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0,
        0, 63 - '/', 62 - '+', 52 - '0', -'A', -'A', 26 - 'a', 26 - 'a', 0, 0, 0, 0, 0, 0, 0, 0);
    // Each 32-bit lane ends as the group's 24 bits with the first value
    // highest; these pick its bytes in output order, twelve to a half.
    const __m256i output_order = _mm256_setr_epi8(
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
        2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    // clang-format on
    const __m256i nibble = _mm256_set1_epi8(0x0f);

    std::size_t done = 0;
    while (n - done >= 32 && static_cast<std::size_t>(end - out) >= 32) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + done));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
        const __m256i low = _mm256_and_si256(c, nibble);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(class_of_high, high),
                                _mm256_shuffle_epi8(refused_with_low, low))) {
            break;
        }
        const __m256i is_slash = _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'));
        const __m256i decoded =
            _mm256_add_epi8(c, _mm256_shuffle_epi8(offset_by_high, _mm256_add_epi8(high, is_slash)));
        // Pairs of values into 12 bits, then pairs of those into 24.
        const __m256i twelve = _mm256_maddubs_epi16(decoded, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(twelve, _mm256_set1_epi32(0x00011000));
        const __m256i halves = _mm256_shuffle_epi8(groups, output_order);
        const __m256i packed = _mm256_permutevar8x32_epi32(halves, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), packed);
        out += 24;
        done += 32;
    }
    return done;
}

bool has_avx2()
{
    static const bool present = __builtin_cpu_supports("avx2");
    return present;
}
#endif

} // namespace

std::optional<std::size_t> Base64Decoder::feed(std::string_view text, std::uint8_t* out)
{
    if (ended_) {
        return 0;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::uint8_t* const first = out;
    const std::uint8_t* const end = out + room_for(n);

    std::size_t i = 0;
    while (i < n) {
        // The fast paths start at group boundaries only; a piece may begin
        // inside a group that the one before it left open.
        if (pending_ == 0) {
#if defined(__x86_64__)
            if (has_avx2()) {
                i += decode_blocks_avx2(in + i, n - i, out, end);
            }
#endif
            // Four whole groups of alphabet characters at a time.
            while (n - i >= 16) {
                const std::uint32_t a = group_at(in + i);
                const std::uint32_t b = group_at(in + i + 4);
                const std::uint32_t c = group_at(in + i + 8);
                const std::uint32_t d = group_at(in + i + 12);
                if ((a | b | c | d) & not_plain) {
                    break;
                }
                store_four_groups(out, a, b, c, d);
                out += 12;
                i += 16;
            }
            // Then single groups, up to the white space or the end.
            while (n - i >= 4) {
                const std::uint32_t a = group_at(in + i);
                if (a & not_plain) {
                    break;
                }
                store_group(out, a);
                out += 3;
                i += 4;
            }
        }
        // Byte by byte through white space, padding, a refused byte or the
        // tail, until the next group boundary.
        while (i < n) {
            const std::uint8_t v = values[in[i++]];
            if (v < 64) {
                bits_ = (bits_ << 6) | v;
                pending_ += 6;
                if (pending_ >= 8) {
                    pending_ -= 8;
                    *out++ = static_cast<std::uint8_t>(bits_ >> pending_);
                }
            } else if (v == end_mark) {
                ended_ = true;
                return static_cast<std::size_t>(out - first);
            } else if (v == refused) {
                return std::nullopt;
            }
            if (pending_ == 0) {
                break;
            }
        }
    }
    return static_cast<std::size_t>(out - first);
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text)
{
    std::vector<std::uint8_t> bytes(Base64Decoder::room_for(text.size()));
    Base64Decoder decoder;
    const auto size = decoder.feed(text, bytes.data());
    if (!size) {
        return std::nullopt;
    }
    bytes.resize(*size);
    return bytes;
}

} // namespace koriv
