// The configuration as the build embeds it, resolved into the access list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "host/context.hpp"
#include "settings.hpp"

// Builds the host's context from the embedded JSON texts and icon pixels, then checks what came
// out: identity, icons, permissions, and which page may call which command from which window. Most
// tests start from a fresh embedded_context() and only read it. The death test instead patches
// copies of the JSON texts and builds a context from each, to see which faults stop the program
// and which changes are tolerated. The icon arrays declared here are defined elsewhere and linked
// in.
extern const unsigned char koriv_window_icons_rgba[];
extern const std::size_t koriv_window_icons_rgba_size;
extern const int koriv_window_icons_rgba_dimensions[];
extern const std::size_t koriv_window_icons_rgba_count;

namespace koriv::host {
namespace {

Context embedded_context()
{
    ContextSource source;
    source.app_config = settings::app_config;
    source.permissions = settings::permissions;
    source.capability = settings::capability;
    // The pixels of all icons lie in one array. The dimensions take two integers for each icon,
    // hence twice the count.
    source.window_icons =
        embedded_icons({koriv_window_icons_rgba, koriv_window_icons_rgba_size},
                       {koriv_window_icons_rgba_dimensions, 2 * koriv_window_icons_rgba_count});
    return build_context(source);
}

TEST(Configuration, IdentityAndPackage)
{
    const Context context = embedded_context();
    EXPECT_EQ(context.identity.product_name, "Koriv-voip");
    EXPECT_EQ(context.identity.version, "1.0.0");
    EXPECT_EQ(context.identity.identifier, "io.koriv.desktop.voip");
    // The window icon at every size that the package installs, each whole.
    std::vector<int> sizes;
    for (const Icon& icon : context.window_icons) {
        EXPECT_EQ(icon.width, icon.height);
        // Four bytes for each pixel, so the 16 by 16 icon must have 1024. The cast makes the
        // multiplication run in size_t rather than int.
        EXPECT_EQ(icon.rgba.size(), std::size_t(icon.width) * icon.height * 4);
        sizes.push_back(icon.width);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));

    // What the host does as it is built, the configuration still says.
    const nlohmann::json app = nlohmann::json::parse(settings::app_config);
    EXPECT_EQ(app["package"]["name"], "koriv_voip");
    EXPECT_EQ(app["package"]["authors"], "Koriv");
    EXPECT_EQ(app["package"]["description"], "Koriv desktop standalone \u2014 voip");
    // The size counts bytes, not characters: the text has 31 characters, and the dash takes three
    // bytes in UTF-8.
    EXPECT_EQ(app["package"]["description"].get<std::string>().size(), 33u);
    EXPECT_EQ(app["windows"], nlohmann::json::array());
    const nlohmann::json& features = app["features"];
    EXPECT_EQ(features["globalInterface"], true);
    EXPECT_EQ(features["freezePrototype"], false);
    EXPECT_EQ(features["assetProtocol"], false);
    EXPECT_EQ(features["toolkitAppId"], false);
    EXPECT_TRUE(features["contentSecurityPolicy"].is_null());
    EXPECT_EQ(app["icons"], (nlohmann::json{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                            "icons/icon.png", "icons/icon.ico"}));
}

// Every fault stops the program with one kind of message, naming the field;
// fields the host does not read cannot stop it.
TEST(ConfigurationDeathTest, FaultsStopWithOneKindOfMessage)
{
    struct Case {
        const char* change; // a JSON merge patch on the embedded text
        const char* file;   // "app", "permissions" or "capability"
        // Null means that the change must be accepted.
        const char* message;
    };
    // In a merge patch, null removes the member, which is how "is missing" is provoked. Objects
    // are merged member by member, while a list replaces the old one completely.
    const Case cases[] = {
        {R"({"identifier": null})", "app", R"(application configuration: "identifier" is missing)"},
        {R"({"productName": 7})", "app", R"(application configuration: "productName" is not a text)"},
        {R"({"version": "1.0"})", "app", R"(application configuration: "version" is not a semantic version)"},
        {R"({"version": "1.0.0-rc.1+7"})", "app", nullptr},
        {R"({"package": null})", "app", nullptr},
        {R"({"features": {"globalInterface": "yes"}})", "app", nullptr},
        {R"({"permissions": {}})", "permissions", R"(permission list: "permissions" is not a list)"},
        {R"({"local": "yes"})", "capability", R"(capability: "local" is not true or false)"},
        {R"({"remote": ["https://a.test", 3]})", "capability",
         R"(capability: "remote" holds an item that is not a text)"},
        {R"({"permissions": ["allow-nothing"]})", "capability",
         R"(capability: unknown permission "allow-nothing")"},
    };
    for (const Case& c : cases) {
        // All three texts are parsed anew for each case, so one patch cannot leak into the next.
        nlohmann::json app = nlohmann::json::parse(settings::app_config);
        nlohmann::json permissions = nlohmann::json::parse(settings::permissions);
        nlohmann::json capability = nlohmann::json::parse(settings::capability);
        // A string_view makes the comparisons below compare text; on the raw pointers they would
        // compare addresses.
        const std::string_view file = c.file;
        (file == "app"           ? app
         : file == "permissions" ? permissions
                                 : capability)
            .merge_patch(nlohmann::json::parse(c.change));
        // Named strings keep the texts alive until build_context has run; dump() alone returns
        // temporaries.
        const std::string app_text = app.dump(), permissions_text = permissions.dump(),
                          capability_text = capability.dump();
        ContextSource source;
        source.app_config = app_text;
        source.permissions = permissions_text;
        source.capability = capability_text;
        if (c.message) {
            // The statement runs in a child process, so the test program survives. The message is
            // taken as a regular expression and searched for in what the child writes to its error
            // stream.
            EXPECT_DEATH(build_context(source), std::string("invalid configuration: ") + c.message)
                << c.change;
        } else {
            EXPECT_EQ(build_context(source).identity.identifier, "io.koriv.desktop.voip") << c.change;
        }
    }
}

// Each identifier must follow from its command: `tts_speak` under allow gives "allow-tts-speak".
// The side that the prefix does not name has to be empty.
TEST(Configuration, PermissionsAllowOrDenyOneCommandEach)
{
    const Context context = embedded_context();
    ASSERT_EQ(context.permissions.size(), 12u);
    for (const Permission& permission : context.permissions) {
        const bool allow = permission.identifier.starts_with("allow-");
        // Whatever does not start with "allow-" is treated as a denial here; the comparison at the
        // end of the loop catches any other prefix.
        const auto& listed = allow ? permission.allow : permission.deny;
        ASSERT_EQ(listed.size(), 1u) << permission.identifier;
        EXPECT_TRUE((allow ? permission.deny : permission.allow).empty()) << permission.identifier;
        std::string expected = listed[0];
        std::replace(expected.begin(), expected.end(), '_', '-');
        EXPECT_EQ(permission.identifier, (allow ? "allow-" : "deny-") + expected);
    }
}

// Each command has one entry for local pages, then one for the app's own address, then one for its
// subdomains. The checks go by index, so reordering the entries fails the test even if access
// stays the same.
TEST(Configuration, EveryCommandHasTheThreeEntriesInOrder)
{
    const Context context = embedded_context();
    const std::set<std::string> expected_commands = {
        "tts_available",        "tts_speak", "tts_stop",    "koriv_update_begin", "koriv_update_chunk",
        "koriv_update_install", "app_name",  "app_version", "app_identifier"};
    std::set<std::string> commands;
    for (const auto& [command, entries] : context.access.allowed) {
        // Collected here and compared after the loop, so that both a missing and an additional
        // command are noticed.
        commands.insert(command);
        ASSERT_EQ(entries.size(), 3u) << command;
        EXPECT_TRUE(entries[0].local) << command;
        EXPECT_FALSE(entries[0].remote) << command;
        ASSERT_TRUE(entries[1].remote) << command;
        EXPECT_FALSE(entries[1].local);
        EXPECT_EQ(entries[1].remote->text(), "https://app.koriv.test");
        ASSERT_TRUE(entries[2].remote) << command;
        EXPECT_EQ(entries[2].remote->text(), "https://*.koriv.test");
        for (const AccessEntry& entry : entries) {
            ASSERT_EQ(entry.windows.size(), 1u);
            EXPECT_EQ(entry.windows[0].text(), "main");
        }
    }
    EXPECT_EQ(commands, expected_commands);
    EXPECT_TRUE(context.access.denied.empty());
}

// Path, query and fragment play no part, but scheme, host and window do. The wildcard covers
// several labels, as in a.b.koriv.test, but not the bare koriv.test. Local pages are tied to the
// window "main" as well.
TEST(Configuration, AccessCheck)
{
    const Context context = embedded_context();
    struct Case {
        const char* address;
        const char* window;
        bool local;
        bool admitted;
    };
    const Case cases[] = {
        {"https://app.koriv.test/app/voip?standalone=1", "main", false, true},
        {"https://app.koriv.test/other/path?x=1#frag", "main", false, true},
        {"https://a.b.koriv.test/", "main", false, true},
        {"https://koriv.test/", "main", false, false},
        {"http://app.koriv.test/", "main", false, false},
        {"https://evil.test/", "main", false, false},
        {"https://app.koriv.test/", "second", false, false},
        {"koriv://localhost/index.html", "main", true, true},
        {"koriv://localhost/index.html", "other", true, false},
    };
    for (const Case& c : cases) {
        auto parsed = url::parse(c.address);
        ASSERT_TRUE(std::holds_alternative<url::Url>(parsed)) << c.address;
        // Every command has the same three entries, so these must all get the same answer.
        for (const char* command : {"tts_speak", "koriv_update_install", "app_version"})
            EXPECT_EQ(context.access.admits(command, c.window, std::get<url::Url>(parsed), c.local),
                      c.admitted)
                << c.address << " in " << c.window << " calling " << command;
    }
    // Names are compared exactly, with letter case and trailing spaces counting.
    EXPECT_FALSE(context.access.knows("Tts_speak"));
    EXPECT_FALSE(context.access.knows("tts_speak "));
}

} // namespace
} // namespace koriv::host
