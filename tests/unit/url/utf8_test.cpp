// Outside text cut short for an echo: whole when it is short enough, and
// never cut inside a code point.
#include <gtest/gtest.h>

#include <string>

#include "url/utf8.hpp"

namespace {

using koriv::url::shortened;

TEST(Shortened, KeepsShortTextAndCutsLongTextBetweenCodePoints)
{
    const std::string ellipsis = "\xE2\x80\xA6";
    const std::string ye = "\xDB\x8C";            // "ی", two bytes
    const std::string emoji = "\xF0\x9F\x98\x80"; // four bytes
    struct Case {
        std::string input, expected;
    };
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"abcd", "abc" + ellipsis},
        {ye + ye + ye, ye + ye + ye},
        {ye + ye + ye + ye, ye + ye + ye + ellipsis},
        {"ab" + emoji + "c", "ab" + emoji + ellipsis},
        {std::string(50'000'000, 'x'), "xxx" + ellipsis},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortened(c.input, 3), c.expected) << c.input.substr(0, 20);
    EXPECT_EQ(shortened(std::string(150, 'n')), std::string(100, 'n') + ellipsis);
}

} // namespace
