#include <gtest/gtest.h>

#include "host/softphone/download_names.hpp"

using koriv::host::numbered_file_name;
using koriv::host::plain_file_name;

TEST(DownloadNames, SuggestedNamesBecomePlainFileNames)
{
    const struct {
        const char* suggested;
        const char* saved;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.ssh/authorized_keys", "authorized_keys"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {".bashrc", "bashrc"},
        {"...hidden", "hidden"},
        {" . .x", "x"},
        {"", "download"},
        {"dir/", "download"},
        {"..", "download"},
        {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
        {"\xff\xfe.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
        {"گزارش.pdf", "گزارش.pdf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_file_name(c.suggested), c.saved) << c.suggested;
}

TEST(DownloadNames, LongNamesAreCutOnACharacterBoundaryAndKeepTheirExtension)
{
    std::string persian;
    for (int i = 0; i < 150; ++i)
        persian += "ش"; // two bytes each
    const std::string saved = plain_file_name(persian + ".pdf");
    EXPECT_LE(saved.size(), 200u);
    EXPECT_EQ(saved.substr(saved.size() - 4), ".pdf");
    EXPECT_EQ(saved.size() % 2, 0u) << "no half characters";

    const std::string long_extension = "a." + std::string(300, 'x');
    EXPECT_EQ(plain_file_name(long_extension).size(), 200u);
}

TEST(DownloadNames, TakenNamesGetANumberBeforeTheExtension)
{
    EXPECT_EQ(numbered_file_name("report.pdf", 1), "report (1).pdf");
    EXPECT_EQ(numbered_file_name("archive.tar.gz", 2), "archive.tar (2).gz");
    EXPECT_EQ(numbered_file_name("README", 3), "README (3)");
    EXPECT_EQ(numbered_file_name(".profile", 1), ".profile (1)");
}
