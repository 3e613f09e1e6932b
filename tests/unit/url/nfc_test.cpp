// The host names' NFC against the normalisation of the tables' Unicode
// version, around every code point that it changes, reorders or composes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "url/nfc.hpp"

namespace {

std::u32string code_points(const std::string& hex)
{
    std::u32string out;
    std::istringstream in(hex);
    // Reading stops at the end or at the first token that is not hexadecimal, so "0041 030A" gives
    // two code points and an empty field an empty string.
    for (unsigned long c; in >> std::hex >> c;) {
        out += char32_t(c);
    }
    return out;
}

std::string shown(const std::u32string& s)
{
    std::string out;
    for (char32_t c : s) {
        // Room for a space, eight hexadecimal digits and the final NUL, which covers any 32-bit
        // value.
        char buffer[12];
        std::snprintf(buffer, sizeof buffer, out.empty() ? "%X" : " %X", unsigned(c));
        out += buffer;
    }
    return out;
}

TEST(HostNfc, AgreesWithTheDataOnEveryCase)
{
    std::ifstream file(KORIV_SOURCE_DIR "/tests/unit/url/data/nfc_cases.txt");
    ASSERT_TRUE(file);
    int cases = 0, failures = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        ++cases;
        // Each case line needs its semicolon: without one, npos + 1 wraps to 0 and both fields
        // become the whole line.
        auto semicolon = line.find(';');
        const std::u32string input = code_points(line.substr(0, semicolon));
        const std::u32string expected = code_points(line.substr(semicolon + 1));
        std::u32string actual = input;
        // Works in place, hence the copy; input must stay as it was for is_nfc and the
        // comparisons.
        koriv::url::detail::normalize_nfc(actual);
        bool in_nfc = koriv::url::detail::is_nfc(input);
        // is_nfc has to say yes exactly when normalising changes nothing.
        if (actual != expected || in_nfc != (input == expected)) {
            EXPECT_EQ(shown(actual), shown(expected)) << "input " << shown(input);
            EXPECT_EQ(in_nfc, input == expected) << "input " << shown(input);
            if (++failures == 20) {
                break;
            }
        }
    }
    // An empty or shortened file would otherwise pass without testing anything.
    EXPECT_GT(cases, 10000);
}

} // namespace
