/*
 * Checks, repairs and shortens UTF-8 byte strings. The repair scans once and copies nothing until
 * it meets a bad sequence; from then on it copies the good stretches between replacements.
 * valid_utf8 builds on its return value, while shortened only counts code points and repairs
 * nothing.
 */
#include "url/utf8.hpp"

namespace koriv::url {

bool repair_utf8(std::string_view input, std::string& out)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    bool repaired = false;
    std::size_t i = 0;
    std::size_t clean_from = 0; // start of bytes not yet copied to out
    auto flush = [&](std::size_t end) {
        if (repaired) {
            out.append(input.substr(clean_from, end - clean_from));
        }
    };
    while (i < input.size()) {
        auto b = static_cast<unsigned char>(input[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        // needed stays 0 for a byte that cannot lead a sequence. The narrowed second-byte ranges
        // exclude overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4).
        std::size_t needed = 0;
        unsigned char lower = 0x80, upper = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            needed = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            needed = 2;
            lower = b == 0xE0 ? 0xA0 : 0x80;
            upper = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            needed = 3;
            lower = b == 0xF0 ? 0x90 : 0x80;
            upper = b == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t length = 1;
        bool valid = needed != 0;
        for (std::size_t k = 0; valid && k < needed; ++k) {
            if (i + length >= input.size()) {
                valid = false;
                break;
            }
            auto c = static_cast<unsigned char>(input[i + length]);
            if (c < lower || c > upper) {
                valid = false;
                break;
            }
            // Only the second byte has a narrowed range; later ones may be any continuation byte.
            lower = 0x80;
            upper = 0xBF;
            ++length;
        }
        if (valid) {
            i += length;
            continue;
        }
        // The maximal subpart (the lead byte and the continuation bytes that
        // were still acceptable) becomes one U+FFFD.
        if (!repaired) {
            out.assign(input.substr(0, i));
            repaired = true;
        } else {
            flush(i);
        }
        out.append(replacement);
        // The byte that broke the sequence is not skipped but read again: E2 82 41 gives one
        // U+FFFD, then "A".
        i += needed == 0 ? 1 : length;
        clean_from = i;
    }
    flush(input.size());
    return repaired;
}

std::string valid_utf8(std::string_view input)
{
    std::string repaired;
    // repaired is empty when the function returns false, so the input itself must be returned
    // then.
    return repair_utf8(input, repaired) ? repaired : std::string(input);
}

std::string shortened(std::string_view input, std::size_t limit)
{
    std::size_t code_points = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const bool continuation = (static_cast<unsigned char>(input[i]) & 0xC0) == 0x80;
        // Counts at the first byte of a code point. With limit 2, "abc" is cut before "c", while
        // "ab" returns whole.
        if (!continuation && code_points++ == limit) {
            return std::string(input.substr(0, i)) + "\xE2\x80\xA6"; // "…"
        }
    }
    return std::string(input);
}

} // namespace koriv::url
