// Installer names kept from the page's file name, and the progress percent.
#include <gtest/gtest.h>

#include <string>

#include "update.hpp"

namespace koriv {
namespace {

struct NameCase {
    std::string filename;
    std::string expected; // the name, or the error text
    bool accepted;
};

// Names the case after its file name in test listings.
void PrintTo(const NameCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.filename);
}

class InstallerName : public testing::TestWithParam<NameCase> {};

TEST_P(InstallerName, KeepsOrRefuses)
{
    const NameCase& c = GetParam();
    const auto result = update_installer_name(c.filename);
    if (c.accepted) {
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << std::get<Error>(result).text;
        EXPECT_EQ(std::get<std::string>(result), c.expected);
    } else {
        ASSERT_TRUE(std::holds_alternative<Error>(result)) << std::get<std::string>(result);
        EXPECT_EQ(std::get<Error>(result).text, c.expected);
    }
}

const std::string name_of_128 = std::string(124, 'a') + ".deb";

INSTANTIATE_TEST_SUITE_P(
    Table, InstallerName,
    testing::Values(
        NameCase{"C:\\Users\\a\\My Setup 1.2.EXE", "MySetup1.2.EXE", true},
        NameCase{"../../etc/passwd", "unsupported installer kind", false},
        NameCase{"..setup.deb..", "setup.deb", true}, NameCase{".exe", "unsupported installer kind", false},
        NameCase{"dir/", "bad installer name", false}, NameCase{"dir\\", "bad installer name", false},
        NameCase{"a/b\\Tool-2.0-x86_64.AppImage", "Tool-2.0-x86_64.AppImage", true},
        NameCase{"setup.MSI", "setup.MSI", true},
        // Non-ASCII and control characters are dropped, not replaced.
        NameCase{"se\xC3\xA9tup\t\x01.deb", "setup.deb", true}, NameCase{" .. ", "bad installer name", false},
        NameCase{"", "bad installer name", false}, NameCase{"@#$%", "bad installer name", false},
        NameCase{"setup.deb.txt", "unsupported installer kind", false},
        NameCase{"setup.appimage", "setup.appimage", true},
        // The length counts after filtering and stripping.
        NameCase{"..." + name_of_128 + "!!!...", name_of_128, true},
        NameCase{"b" + name_of_128, "bad installer name", false}));

TEST(UpdatePercent, RoundsHalvesUpAndCaps)
{
    EXPECT_EQ(update_percent(1, 8), 13);
    EXPECT_EQ(update_percent(1, 3), 33);
    EXPECT_EQ(update_percent(199, 200), 100);
    EXPECT_EQ(update_percent(15, 10), 100);
    EXPECT_EQ(update_percent(0, 10), 0);
    EXPECT_EQ(update_percent(UINT64_MAX, 1), 100);
    EXPECT_EQ(update_percent(0, 0), -1);
    EXPECT_EQ(update_percent(5, 0), -1);
}

} // namespace
} // namespace koriv
