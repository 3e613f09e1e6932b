// What the conformance data does not cover: hostile input, the gaps that we
// fill around libidn2, and the panel addresses of start-up.
#include <gtest/gtest.h>

#include <string>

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

// UTS #46 as the URL Standard asks it, where libidn2 alone would differ.
TEST(UrlParse, DomainToAsciiBeyondLibidn2)
{
    std::string long_domain = "https://";
    for (int i = 0; i < 100; ++i) {
        long_domain += "\xC3\xA9."; // "é."
    }
    std::string long_expected = "https://";
    for (int i = 0; i < 100; ++i) {
        long_expected += "xn--9ca.";
    }
    check_all({
        // No hyphen checks.
        {"https://-\xC3\xA9-.test/", "https://xn-----bja.test/"},
        {"https://ab--\xC3\xA9.test/", "https://xn--ab---epa.test/"},
        // Symbols that UTS #46 keeps and IDNA2008 leaves out.
        {"https://\xE2\x98\x83.test/", "https://xn--n3h.test/"},
        {"https://\xC3\xA9\xE2\x98\x83x/", "https://xn--x-9fa806z/"},
        {"https://\xEF\xB7\x90.test/", "error: invalid domain"}, // U+FDD0 stays disallowed
        // No length limits on the domain.
        {long_domain + "/", long_expected + "/"},
        // The bidi rule holds for every label of a domain with right-to-left text.
        {"https://a.\xD7\x90/", "https://a.xn--4db/"},
        {"https://1.\xD7\x90/", "error: invalid domain"},
        {"https://a-.\xD7\x90/", "error: invalid domain"},
        {"https://-\xD7\x90/", "error: invalid domain"},
        // Joiners are checked, mapped separators split labels.
        {"https://a\xE2\x80\x8D"
         "b.test/",
         "error: invalid domain"},
        {"https://\xC3\xA9\xE3\x80\x82test/", "https://xn--9ca.test/"},
        {"https://\xC3\xA9.xn--a/", "error: invalid domain"},
    });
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
