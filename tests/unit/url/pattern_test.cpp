// The access list's address patterns and window globs.
#include <gtest/gtest.h>

#include <string>

#include "url/pattern.hpp"

namespace {

using koriv::url::Pattern;
using koriv::url::Url;
using koriv::url::WindowGlob;

// A pattern that does not compile is recorded as a failure, but the caller still gets a usable
// Pattern, so the rest of the test runs on. The fallback text must itself compile, or std::get
// throws.
Pattern compiled(std::string_view text)
{
    auto result = Pattern::compile(text);
    if (const auto* error = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << text << ": " << *error;
        return std::get<Pattern>(Pattern::compile("https://invalid.test"));
    }
    return std::get<Pattern>(result);
}

// An address that does not parse counts as no match, so an EXPECT_FALSE on this holds for a
// refused address as well as for one that parses and differs.
bool matches(const Pattern& pattern, std::string_view address)
{
    auto url = koriv::url::parse(address);
    return std::holds_alternative<Url>(url) && pattern.matches(std::get<Url>(url));
}

class AccessListPatterns : public ::testing::Test {
protected:
    // One pattern names an exact host, the other has a wildcard in front of a literal dot; the
    // tests below run addresses against both to show where they part.
    const Pattern app = compiled("https://app.koriv.test");
    const Pattern service = compiled("https://*.koriv.test");
};

TEST_F(AccessListPatterns, AdmitPagesOfTheServiceHosts)
{
    for (std::string_view address : {
             "https://app.koriv.test/app/voip?standalone=1", "https://app.koriv.test",
             "https://APP.koriv.test:443/any/path?q=1#frag",
             "https://app.koriv.test./x", // not: the trailing dot makes another host name
         }) {
        bool trailing_dot = address == "https://app.koriv.test./x";
        EXPECT_EQ(matches(app, address), !trailing_dot) << address;
        EXPECT_EQ(matches(service, address), !trailing_dot) << address;
    }
    // The wildcard in a host name spans dots, so "*" takes "a.b" here.
    EXPECT_TRUE(matches(service, "https://a.b.koriv.test/x"));
    EXPECT_FALSE(matches(app, "https://a.b.koriv.test/x"));
    EXPECT_TRUE(matches(app, "https://user:pw@app.koriv.test/")); // credentials were left out of the pattern
}

TEST_F(AccessListPatterns, RefuseAddressesThatOnlyLookAlike)
{
    // Matching goes by the parsed URL, not by the text. What stands before "@" is credentials, and
    // a backslash ends an https host just as a slash does, so in both cases the host is evil.test.
    // "koriv.test" alone lacks the dot that the wildcard pattern asks for, and a pattern without a
    // port accepts the scheme's default port only.
    for (std::string_view address : {
             "https://app.koriv.test@evil.test/",
             "https://evil.test/#.koriv.test",
             "https://evil.test/?h=.koriv.test",
             "https://koriv.test.evil.test/",
             "https://evil.test\\@app.koriv.test",
             "http://app.koriv.test/",
             "wss://app.koriv.test/",
             "https://koriv.test/",
             "https://app.koriv.test:8443/",
             "https://appxkoriv.test/",
             "https://evil.test/https://app.koriv.test",
         }) {
        EXPECT_FALSE(matches(app, address)) << address;
        EXPECT_FALSE(matches(service, address)) << address;
    }
}

TEST(Pattern, ReadsComponentsWithTheirDefaults)
{
    struct Case {
        std::string text, hostname, port, pathname, search, hash, username;
    };
    // Components are kept in the form a parsed URL has, or they could not match one: the host in
    // lower case or as an A-label, 443 dropped as the default of https, a backquote as %60. A path
    // of just "/", an empty "?" and an empty "#" count as left out and become "*", whereas a
    // missing port becomes empty.
    for (const Case& c : std::vector<Case>{
             {"https://app.koriv.test", "app.koriv.test", "", "*", "*", "*", "*"},
             {"https://app.koriv.test/", "app.koriv.test", "", "*", "*", "*", "*"},
             {"HTTPS://App.Koriv.Test:443/a`b/*/?x=*#top", "app.koriv.test", "", "/a%60b/*/", "x=*", "top",
              "*"},
             {"https://*.Koriv.test:*", "*.koriv.test", "*", "*", "*", "*", "*"},
             {"https://me@h\xC3\xA9.test:8443/p?#", "xn--h-bga.test", "8443", "/p", "*", "*", "me"},
             {"https://[0:0::1]/", "[::1]", "", "*", "*", "*", "*"},
         }) {
        Pattern p = compiled(c.text);
        // The text stays as it was written, although the components are normalised.
        EXPECT_EQ(p.text(), c.text);
        EXPECT_EQ(p.hostname().glob(), c.hostname) << c.text;
        EXPECT_EQ(p.port().glob(), c.port) << c.text;
        EXPECT_EQ(p.pathname().glob(), c.pathname) << c.text;
        EXPECT_EQ(p.search().glob(), c.search) << c.text;
        EXPECT_EQ(p.hash().glob(), c.hash) << c.text;
        EXPECT_EQ(p.username().glob(), c.username) << c.text;
    }
    // In the first address the stars take "a/b", "zz" and the first "1" of "q=11", so a star in a
    // path crosses slashes. "q=12" fails because the query must end in 1, and "/app/xy" has no
    // second slash before the x.
    Pattern paths = compiled("https://h.test/app/*/x*y?q=*1");
    EXPECT_TRUE(matches(paths, "https://h.test/app/a/b/xzzy?q=11"));
    EXPECT_FALSE(matches(paths, "https://h.test/app/a/b/xzzy?q=12"));
    EXPECT_FALSE(matches(paths, "https://h.test/app/xy"));
    EXPECT_TRUE(matches(compiled("https://h.test:8443"), "https://h.test:8443/"));
    EXPECT_FALSE(matches(compiled("https://h.test:8443"), "https://h.test/"));
}

TEST(Pattern, RefusesSyntaxItDoesNotRead)
{
    // Each of these must give an error rather than a pattern that means something else. Some are
    // close to accepted ones: a star may open the host or be the port but not be the scheme, and a
    // non-ASCII host is read without a wildcard but refused with one.
    for (std::string_view text : {
             "https://:sub.koriv.test",
             "https://app.koriv.test/:id",
             "https://app.koriv.test/(a|b)",
             "https://{app,www}.koriv.test",
             "https://*?.koriv.test",
             "https://app.koriv.test/*?",
             "https://app.koriv.test/a+",
             "https://app.koriv.test/\\*",
             "https://app.koriv.test/a?b?c",
             "https://app.koriv.test:port",
             "https://app.koriv.test:70000",
             "app.koriv.test",
             "//app.koriv.test",
             "file:///x",
             "*://app.koriv.test",
             "https://",
             "https://a@b@c.test",
             "https://app.koriv.test/a/../b",
             "https://app koriv.test",
             "https://*.k\xC3\xB6riv.test",
             "https://ap%20p.test",
         }) {
        auto result = Pattern::compile(text);
        // Has to be an ASSERT, because std::get below throws if the text did compile. The first
        // text accepted therefore ends the test.
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << text;
        EXPECT_FALSE(std::get<std::string>(result).empty()) << text;
    }
}

TEST(WindowGlob, MatchesLabels)
{
    struct Case {
        std::string glob, label;
        bool matches;
    };
    // A star may take nothing, while "?" takes exactly one character, counted as a code point: the
    // two bytes of "é" match a single "?". For "*x" on "yxyx" the star must reach past the first x
    // and take "yxy", so a matcher that stops at the first fit fails here.
    for (const Case& c : std::vector<Case>{
             {"main", "main", true},
             {"main", "main2", false},
             {"main", "Main", false},
             {"main", "", false},
             {"*", "", true},
             {"*", "anything", true},
             {"m?in", "main", true},
             {"m?in", "man", false},
             {"?", "\xC3\xA9", true},
             {"a*b*c", "axxbyyc", true},
             {"a*b*c", "axxbyy", false},
             {"*x", "yxyx", true},
         }) {
        EXPECT_EQ(WindowGlob::compile(c.glob).matches(c.label), c.matches) << c.glob << " / " << c.label;
    }
    EXPECT_EQ(WindowGlob::compile("m*").text(), "m*");
}

} // namespace
