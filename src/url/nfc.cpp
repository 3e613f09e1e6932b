// NFC (UAX #15) for host names, on data of the same Unicode version as the
// IDNA mapping table (nfc_table.inc), whatever the system's libraries have.
#include "url/nfc.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

namespace koriv::url::detail {
namespace {

struct NfcClassRun {
    char32_t first, last;
    std::uint8_t order; // the class's place among the non-zero classes
};
struct NfcDecomposition {
    char32_t code_point;
    std::uint16_t offset;
    std::uint8_t length;
};
struct NfcComposition {
    char32_t first, second, composite;
};
struct NfcRange {
    char32_t first, last;
};
#include "url/nfc_table.inc"

// Combining classes are kept as their place in the order of classes, which is
// all that the algorithm compares.
std::uint8_t combining_class(char32_t c)
{
    if (c < 0x300) {
        return 0;
    }
    const NfcClassRun* after =
        std::upper_bound(std::begin(nfc_classes), std::end(nfc_classes), c,
                         [](char32_t value, const NfcClassRun& r) { return value < r.first; });
    return after != std::begin(nfc_classes) && c <= (after - 1)->last ? (after - 1)->order : 0;
}

bool needs_full_check(char32_t c)
{
    const NfcRange* after =
        std::upper_bound(std::begin(nfc_not_quick), std::end(nfc_not_quick), c,
                         [](char32_t value, const NfcRange& r) { return value < r.first; });
    return after != std::begin(nfc_not_quick) && c <= (after - 1)->last;
}

std::u32string_view decomposition(char32_t c)
{
    const NfcDecomposition* found =
        std::lower_bound(std::begin(nfc_decompositions), std::end(nfc_decompositions), c,
                         [](const NfcDecomposition& d, char32_t value) { return d.code_point < value; });
    if (found == std::end(nfc_decompositions) || found->code_point != c) {
        return {};
    }
    return {nfc_decomposed + found->offset, found->length};
}

namespace hangul {
constexpr char32_t syllable_base = 0xAC00, leading_base = 0x1100, vowel_base = 0x1161, trailing_base = 0x11A7;
constexpr char32_t leading_count = 19, vowel_count = 21, trailing_count = 28;
constexpr char32_t syllable_count = leading_count * vowel_count * trailing_count;

bool is_syllable(char32_t c)
{
    return c >= syllable_base && c < syllable_base + syllable_count;
}
} // namespace hangul

// The primary composite of a starter and what follows it, or 0.
char32_t composite(char32_t first, char32_t second)
{
    using namespace hangul;
    if (first >= leading_base && first < leading_base + leading_count && second >= vowel_base &&
        second < vowel_base + vowel_count) {
        return syllable_base +
               ((first - leading_base) * vowel_count + (second - vowel_base)) * trailing_count;
    }
    if (is_syllable(first) && (first - syllable_base) % trailing_count == 0 && second > trailing_base &&
        second < trailing_base + trailing_count) {
        return first + (second - trailing_base);
    }
    const NfcComposition* found =
        std::lower_bound(std::begin(nfc_compositions), std::end(nfc_compositions), std::pair(first, second),
                         [](const NfcComposition& c, std::pair<char32_t, char32_t> key) {
                             return std::pair(c.first, c.second) < key;
                         });
    return found != std::end(nfc_compositions) && found->first == first && found->second == second
               ? found->composite
               : 0;
}

// True when s is certainly in NFC: no code point that NFC never keeps or
// that may compose with what precedes it, and marks in canonical order. Most
// labels, and every one below U+0300, end here.
bool quick_nfc(std::u32string_view s)
{
    std::uint8_t last = 0;
    for (char32_t c : s) {
        if (c < 0x300) {
            last = 0;
            continue;
        }
        if (needs_full_check(c)) {
            return false;
        }
        std::uint8_t k = combining_class(c);
        if (k != 0 && last > k) {
            return false;
        }
        last = k;
    }
    return true;
}

// Decomposes, orders and composes; the caller has found that it must.
void normalize_fully(std::u32string& s)
{
    std::u32string d;
    d.reserve(s.size() + 8);
    for (char32_t c : s) {
        if (hangul::is_syllable(c)) {
            char32_t index = c - hangul::syllable_base;
            d += hangul::leading_base + index / (hangul::vowel_count * hangul::trailing_count);
            d += hangul::vowel_base +
                 index % (hangul::vowel_count * hangul::trailing_count) / hangul::trailing_count;
            if (index % hangul::trailing_count != 0) {
                d += hangul::trailing_base + index % hangul::trailing_count;
            }
        } else if (auto parts = decomposition(c); !parts.empty()) {
            d += parts;
        } else {
            d += c;
        }
    }
    // Canonical order: each run of marks sorted by class, keeping the order
    // within a class; a stable sort, as a hostile host may hold a long run.
    auto by_class = [](char32_t a, char32_t b) { return combining_class(a) < combining_class(b); };
    for (auto run = d.begin(); run != d.end();) {
        run = std::find_if(run, d.end(), [](char32_t c) { return combining_class(c) != 0; });
        auto end = std::find_if(run, d.end(), [](char32_t c) { return combining_class(c) == 0; });
        if (end - run > 1) {
            std::stable_sort(run, end, by_class);
        }
        run = end;
    }
    // Composition: a code point joins the last starter unless something in
    // between is a starter or of the same or a higher class.
    s.clear();
    std::size_t starter = std::u32string::npos;
    std::uint8_t last = 0;
    for (char32_t c : d) {
        std::uint8_t k = combining_class(c);
        if (starter != std::u32string::npos && (s.size() == starter + 1 || (last != 0 && last < k))) {
            if (char32_t joined = composite(s[starter], c)) {
                s[starter] = joined;
                continue;
            }
        }
        if (k == 0) {
            starter = s.size();
        }
        last = k;
        s += c;
    }
}

} // namespace

void normalize_nfc(std::u32string& s)
{
    if (!quick_nfc(s)) {
        normalize_fully(s);
    }
}

bool is_nfc(std::u32string_view s)
{
    if (quick_nfc(s)) {
        return true;
    }
    std::u32string normal(s);
    normalize_fully(normal);
    return normal == s;
}

} // namespace koriv::url::detail
