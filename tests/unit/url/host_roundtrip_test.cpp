// Generated hosts: whatever a host becomes, parsing its serialisation again
// gives the same URL, and its ASCII form passes domain to ASCII unchanged.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>

#include "url/url.hpp"

namespace {

using koriv::url::ParseError;
using koriv::url::Url;

// Pieces that take the host through every step: NUL, percent escapes of
// ASCII and UTF-8, A-labels, mapped, ignored and disallowed code points,
// joiners, viramas, marks, right-to-left letters and digits, the other full
// stops, and what makes a label look like a number.
constexpr std::array<std::string_view, 40> ascii_pieces = {
    "a",       "Z",       "q",       "0",          "1",       "9",      "-",      ".",
    ".",       "..",      "%2E",     "%00",        "%41",     "%",      "0x",     "xn--",
    "xn--9ca", "xn--1ug", "xn--4db", "xn--ss-59d", "XN--9CA", "%C3%A4", "%c3%9f", "%E2%80%8D",
    "%D7%90",  "%FF",     "_",       "~",          "=",       "ss",     "123",    "0X1F",
    "-x",      "x-",      "a--b",    "%20",        "%2e%2E",  "www",    "com",    "1.2",
};
constexpr std::array<std::string_view, 32> unicode_pieces = {
    "\xC3\xA4",                             // ä
    "\xC3\x9F",                             // ß
    "\xE1\xBA\x9E",                         // ẞ, mapped to ß
    "\xCE\xA3",                             // Σ
    "\xCF\x82",                             // ς
    "\xD7\x90",                             // א, R
    "\xD8\xA8",                             // ب, AL
    "\xD9\xA3",                             // ٣, AN
    "\xDB\xB3",                             // ۳, EN
    "\xCC\x81",                             // combining acute
    "\xE2\x80\x8C",                         // zero width non-joiner
    "\xE2\x80\x8D",                         // zero width joiner
    "\xE0\xA4\x95",                         // क
    "\xE0\xA5\x8D",                         // virama
    "\xE3\x80\x82",                         // ideographic full stop
    "\xEF\xBC\x8E",                         // fullwidth full stop
    "\xEF\xBC\x91",                         // fullwidth 1
    "\xC2\xAD",                             // soft hyphen, ignored
    "\xEF\xAC\x80",                         // ﬀ, mapped to "ff"
    "\xE2\x92\x88",                         // ⒈, disallowed
    "\xC2\xA0",                             // no-break space, mapped to a space
    "\xE2\x80\xA0",                         // †
    "\xF0\x9F\x98\x80",                     // 😀
    "\xE2\x89\xA0",                         // ≠
    "=\xCC\xB8",                            // = and a combining long solidus: ≠ in NFC
    "\xE2\x84\xAA",                         // Kelvin sign, mapped to k
    "\xE1\x83\x81",                         // Georgian capital, mapped
    "\xD8\xA8\xD9\x90",                     // ب with a mark
    "\xEF\xBF\xBD",                         // U+FFFD
    "\xE2\x80\xAE",                         // right-to-left override, disallowed
    "\xE0\xB6\xBB\xE0\xB7\x8A\xE2\x80\x8D", // a Sinhala letter, virama and joiner
    "\xC3\xA9",                             // é
};

std::string generated_host(std::mt19937& random)
{
    std::uniform_int_distribution<std::size_t> count(1, 7), ascii(0, ascii_pieces.size() - 1),
        unicode(0, unicode_pieces.size() - 1), coin(0, 2);
    std::string host;
    bool non_ascii = false;
    for (std::size_t n = count(random); n > 0 || !non_ascii; n = n > 0 ? n - 1 : 0) {
        if (coin(random) == 0 || (n <= 1 && !non_ascii)) {
            host += unicode_pieces[unicode(random)];
            non_ascii = true;
        } else {
            host += ascii_pieces[ascii(random)];
        }
    }
    return host;
}

bool is_ipv4(std::string_view host)
{
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

TEST(HostRoundTrip, ParsingTheSerialisationGivesTheSameUrl)
{
    std::mt19937 random(13);
    int parsed = 0, refused = 0;
    for (int i = 0; i < 30000; ++i) {
        const std::string input = "https://" + generated_host(random) + "/p";
        auto first = koriv::url::parse(input);
        const Url* url = std::get_if<Url>(&first);
        if (!url) {
            ++refused;
            continue;
        }
        ++parsed;
        auto again = koriv::url::parse(url->href());
        const Url* second = std::get_if<Url>(&again);
        ASSERT_TRUE(second) << "input: " << input << "\n  href: " << url->href()
                            << "\n  then: " << std::get<ParseError>(again).what;
        ASSERT_EQ(second->href(), url->href()) << "input: " << input;

        // The labels we wrote, A-labels among them, pass the full processing
        // beside a U-label and come out the same.
        std::string host(url->hostname());
        if (is_ipv4(host)) {
            continue;
        }
        auto mixed = koriv::url::parse("https://" + host + ".\xC3\xA4/p");
        const Url* third = std::get_if<Url>(&mixed);
        ASSERT_TRUE(third) << "input: " << input << "\n  host: " << host
                           << "\n  then: " << std::get<ParseError>(mixed).what;
        ASSERT_EQ(third->hostname(), host + ".xn--4ca") << "input: " << input;
    }
    // The generator must reach both outcomes often, or it tests little.
    EXPECT_GT(parsed, 3000);
    EXPECT_GT(refused, 3000);
    std::printf("%d hosts parsed, %d refused\n", parsed, refused);
}

} // namespace
