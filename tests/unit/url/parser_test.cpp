// What the conformance data does not cover: hostile input, host names that
// the data leaves out, and the panel addresses of start-up.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace {

using koriv::url::ParseError;
using koriv::url::Url;

std::string href_or_error(std::string_view input)
{
    auto result = koriv::url::parse(input);
    if (const auto* error = std::get_if<ParseError>(&result)) {
        return "error: " + error->what;
    }
    return std::string(std::get<Url>(result).href());
}

struct Case {
    std::string input;
    std::string expected; // the href, or "error: " and the description
};

// Long inputs are shown by their first 80 bytes only.
std::string shown(std::string_view s)
{
    return s.size() <= 80 ? std::string(s)
                          : std::string(s.substr(0, 80)) + "… (" + std::to_string(s.size()) + " bytes)";
}

void check_all(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        std::string actual = href_or_error(c.input);
        EXPECT_TRUE(actual == c.expected) << "input: " << shown(c.input) << "\n  is: " << shown(actual)
                                          << "\n  expected: " << shown(c.expected);
    }
}

TEST(UrlParse, PanelAddressesParseOrSayWhatIsWrong)
{
    check_all({
        {"https://app.koriv.test/app/voip?standalone=1", "https://app.koriv.test/app/voip?standalone=1"},
        {"httpx://app.koriv.test/x", "httpx://app.koriv.test/x"},
        {"http", "error: missing scheme"},
        {"http:", "error: missing host"},
        {"https://", "error: missing host"},
        {"https://app.koriv.test:99999/", "error: port out of range"},
        {"https://app.koriv.test:8o/", "error: invalid port"},
        {"https://[::1/", "error: unclosed ipv6 address"},
        {"https://a b/", "error: forbidden domain code point"},
        {"https://1.2.3.256/", "error: invalid ipv4 address"},
    });
}

TEST(UrlParse, HostileInputEndsInAUrlOrAnError)
{
    const std::string slashes(1 << 20, '/');
    std::string nested = "https://a/";
    std::string climbs;
    for (int i = 0; i < 100000; ++i) {
        nested += "b/";
        climbs += "../";
    }
    check_all({
        {std::string("https://a/\xff\xfe?\xc0#\xed\xa0\x80", 19),
         "https://a/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
        {"https://\xff/", "error: invalid domain"},
        {"https://%ff/", "error: invalid domain"},
        {"https://%C3%A9/", "https://xn--9ca/"},
        {std::string("https://a/\0b", 12), "https://a/%00b"},
        {std::string("https://a\0b/", 12), "error: forbidden domain code point"},
        {std::string("sc:\0x\0", 6), "sc:%00x"},
        {slashes, "error: missing scheme"},
        {"https:" + slashes, "error: missing host"},
        {"https://a" + slashes, "https://a" + slashes},
        {"sc:" + slashes, "sc:" + slashes},
        {"sc:/.//" + slashes, "sc:/.//" + slashes},
        {nested + climbs + "c", "https://a/c"},
        {"https://a/" + climbs, "https://a/"},
        {"https://a:" + std::string(10000, '9') + "/", "error: port out of range"},
        {"https://a:" + std::string(10000, '0') + "443/", "https://a/"},
        {"https://0x" + std::string(10000, '0') + "1/", "https://0.0.0.1/"},
        {"https://" + std::string(10000, '1') + "/", "error: invalid ipv4 address"},
        {"https://" + std::string(10000, '@') + "a/", "https://" +
                                                          [] {
                                                              std::string userinfo;
                                                              for (int i = 0; i < 9999; ++i) {
                                                                  userinfo += "%40";
                                                              }
                                                              return userinfo;
                                                          }() +
                                                          "@a/"},
    });
}

// Domain to ASCII beyond the conformance data: very long domains, percent
// escapes, and hosts that must fail although parts of them look harmless.
TEST(UrlParse, DomainToAsciiRefusesWhatTheDataDoesNotTry)
{
    std::string long_domain = "https://";
    std::string long_expected = "https://";
    for (int i = 0; i < 100; ++i) {
        long_domain += "\xC3\xA9."; // "é."
        long_expected += "xn--9ca.";
    }
    check_all({
        // No length limits, on a label or on the domain.
        {"https://" + std::string(57, 'a') + "\xC3\xA4/x", "https://xn--" + std::string(57, 'a') + "-m1e/x"},
        {long_domain + "/", long_expected + "/"},
        // A NUL in a non-ASCII label stays in it, and the host fails.
        {"http://bank%00%C3%A4.evil.com/", "error: forbidden domain code point"},
        {"http://10%00%C3%A4/", "error: forbidden domain code point"},
        {std::string("http://\xC3\xA4\0.com/", 15), "error: forbidden domain code point"},
        // Percent escapes decode before mapping, in every label.
        {"https://B%C3%BCcher.%C3%A4/", "https://xn--bcher-kva.xn--4ca/"},
        {"https://%E2%80%8C.a/", "error: invalid domain"},
        // An A-label beside a U-label is decoded and checked like it.
        {"http://xn--1ug.\xC3\xA4/", "error: invalid domain"}, // U+200D alone
        {"http://xn--9ca.\xC3\xA4/", "http://xn--9ca.xn--4ca/"},
        {"http://xn--2q-hia.xn--1-zfa.\xC3\xA4/", "http://xn--2q-hia.xn--1-zfa.xn--4ca/"},
        {"http://xn--.\xC3\xA4/", "error: invalid domain"},         // decodes to nothing
        {"http://xn--abc-.\xC3\xA4/", "error: invalid domain"},     // decodes to ASCII
        {"http://xn--xn--9ca-.\xC3\xA4/", "error: invalid domain"}, // decodes to another "xn--"
        {"http://xn--te\xC5\xA1la.com/", "error: invalid domain"},
        // A '-' with no basic code points before it is not the delimiter:
        // these are not other spellings of "é" and "ä", and fail.
        {"http://xn---9ca.\xC3\xA4/", "error: invalid domain"},
        {"http://xn---4ca.\xC3\xA9/", "error: invalid domain"},
        {"http://xn---.\xC3\xA4/", "error: invalid domain"},
        {"http://XN---9CA.\xC3\xA4/", "error: invalid domain"},
        // An ASCII domain keeps such a label as it is written.
        {"http://xn---9ca.example/", "http://xn---9ca.example/"},
        // The bidi rule goes by bidi class: a right-to-left label must end in
        // right-to-left text or a digit, and a label starts with a letter.
        {"http://\xD8\xA8\xE2\x80\xA0/", "error: invalid domain"},        // "ب†"
        {"http://\xF0\x9F\x98\x80\xD7\x90/", "error: invalid domain"},    // "😀א"
        {"http://\xD7\x90\xE2\x80\xA0\xD7\x90/", "http://xn--4dba123r/"}, // "א†א"
        {"https://a.\xD7\x90/", "https://a.xn--4db/"},
        {"https://1.\xD7\x90/", "error: invalid domain"},
        // Ends in a number, so an IPv4 address, whatever came before.
        {"https://\xC3\xA9.1/", "error: invalid ipv4 address"},
        {"https://\xEF\xBC\x91\xEF\xBC\x8E\xEF\xBC\x92/", "https://1.0.0.2/"}, // fullwidth "1.2"
        // Marks and compositions newer than the system's Unicode data
        // normalise as the mapping table's Unicode version has them.
        {"https://a\xE1\xAB\x8F\xCC\xB4/", "https://xn--a-ueb342p/"},       // U+1ACF moves behind U+0334
        {"https://\xF0\x96\xB5\xA7\xF0\x96\xB5\xA7/", "https://xn--bj0f/"}, // two U+16D67 make U+16D68
        {"https://xn--a-ueb242p.\xC3\xA4/", "error: invalid domain"},       // the same marks, not in NFC
        {"https://xn--9i0fa.\xC3\xA4/", "error: invalid domain"},
    });
}

// Addresses of the common form take a shortcut; a leading space, which the
// parser drops, keeps an input off it. Both must give the same URL for inputs
// built from pieces on either side of the shortcut's limits.
TEST(UrlParse, CommonAddressesParseAsWithALeadingSpace)
{
    const std::vector<std::vector<std::string_view>> pieces = {
        {"https", "http", "wss", "ws", "ftp", "file", "HTTPS", "foo", "blob"},
        {"://", "://", "://", ":/", ":", ":///", "://u@", "://u:p@"},
        {"a", "example", "x-y", "w_w", "0", "12", "0x1F", "Ab", "xn--9ca", "", "%41", "a~b"},
        {"", ".", ".com", ".koriv.test", ".1", ".0x", "..", ".b."},
        {"", "", ":", ":443", ":80", ":8080", ":0x1", ":99999"},
        {"", "/", "/a", "/app/voip", "/.", "/..", "/%2e", "/a/.b", "/%41", "/\"", "/^", "/{}", "/a\\b", "//",
         "/a?"},
        {"", "", "?", "?x=1", "?'", "?\"", "?a?b", "?%"},
        {"", "", "#", "#call", "#`", "#a#b", "#\""},
    };
    auto parts = [](const koriv::url::ParseResult& result) {
        const Url* url = std::get_if<Url>(&result);
        if (!url) {
            return "error: " + std::get<ParseError>(result).what;
        }
        std::string out;
        for (std::string_view part :
             {url->href(), url->protocol(), url->username(), url->password(), url->host(), url->hostname(),
              url->port(), url->pathname(), url->search(), url->hash(), url->query(), url->fragment()}) {
            out.append(part).append("|");
        }
        return out + std::to_string(url->has_query()) + std::to_string(url->has_fragment()) + url->origin();
    };
    auto base = std::get<Url>(koriv::url::parse("https://base.test/dir/page?q#f"));
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        for (const auto& choices : pieces) {
            input += choices[std::uniform_int_distribution<std::size_t>(0, choices.size() - 1)(random)];
        }
        ASSERT_EQ(parts(koriv::url::parse(input)), parts(koriv::url::parse(" " + input)))
            << "input: " << input;
        ASSERT_EQ(parts(koriv::url::parse(input, base)), parts(koriv::url::parse(" " + input, base)))
            << "input: " << input;
    }
}

TEST(UrlParse, UrlIsAValueThatServesAsBase)
{
    Url copy;
    {
        auto base = koriv::url::parse("https://user:pw@app.koriv.test:8443/a/b?q#f");
        copy = std::get<Url>(base);
    }
    EXPECT_EQ(copy.origin(), "https://app.koriv.test:8443");
    EXPECT_EQ(copy.host(), "app.koriv.test:8443");
    auto relative = koriv::url::parse("../c?x", copy);
    ASSERT_TRUE(std::holds_alternative<Url>(relative));
    EXPECT_EQ(std::get<Url>(relative).href(), "https://user:pw@app.koriv.test:8443/c?x");
}

} // namespace
