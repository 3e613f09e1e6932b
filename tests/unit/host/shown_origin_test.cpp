#include <gtest/gtest.h>

#include "host/softphone/shown_origin.hpp"

using koriv::host::shown_origin;

// What the bar above a foreign page names: never a path, a query or a user
// name, and the host as the URL parser has it (a Unicode name as its A-label).
TEST(ShownOrigin, NamesTheHostInFullAndTheSchemeUnlessHttps)
{
    const struct {
        const char* address;
        const char* shown;
    } cases[] = {
        {"https://help.koriv.example/guide?x=1#top", "help.koriv.example"},
        {"http://evil.test/login", "http://evil.test"},
        {"https://evil.test:8443/", "evil.test:8443"},
        {"https://user:secret@evil.test/", "evil.test"},
        {"https://app.koriv.example.evil.test/app/voip", "app.koriv.example.evil.test"},
        {"https://\xD0\xB0pp.koriv.example/", "xn--pp-6kc.koriv.example"}, // a Cyrillic "a"
        {"blob:https://evil.test/0b6c1f3e", "evil.test"},
        {"data:text/html,<p>hi", "data:"},
        {"about:blank", "about:"},
        {"ftp://files.evil.test/x", "ftp://files.evil.test"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown_origin(c.address), c.shown) << c.address;
}
