#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "host/web_process_libraries.hpp"

using koriv::host::loaded_library;
using koriv::host::needed_libraries;
using koriv::host::rasteriser_compiler_library;

namespace {

std::string read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScratchFile {
public:
    ScratchFile() : path_(std::filesystem::temp_directory_path() / ("needed-" + std::to_string(getpid()))) {}
    ~ScratchFile() { std::filesystem::remove(path_); }
    std::string write(const std::string& bytes) const
    {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
        return path_.string();
    }

private:
    std::filesystem::path path_;
};

} // namespace

TEST(NeededLibraries, ReadsTheNamesInTheirOrder)
{
    const std::string engine = loaded_library("libwebkit2gtk-4.1.so");
    ASSERT_FALSE(engine.empty());
    const auto names = needed_libraries(engine);
    const auto at = [&names](const char* name) { return std::find(names.begin(), names.end(), name); };
    ASSERT_NE(at("libjavascriptcoregtk-4.1.so.0"), names.end());
    ASSERT_NE(at("libgtk-3.so.0"), names.end());
    ASSERT_NE(at("libc.so.6"), names.end());
    EXPECT_LT(at("libgtk-3.so.0"), at("libc.so.6"));
}

// A file cut short or with bytes changed anywhere is read within its bounds:
// it gives the whole list or nothing, never a name read from past its end.
TEST(NeededLibraries, DamagedFilesGiveAllOrNothing)
{
    // A small library that the engine needs, read whole.
    const std::string small = loaded_library("libatomic.so");
    ASSERT_FALSE(small.empty());
    const std::string bytes = read_whole(small);
    const auto whole = needed_libraries(small);
    ASSERT_FALSE(whole.empty());
    ScratchFile scratch;
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{63}, std::size_t{64},
                               std::size_t{4096}, bytes.size() / 2, bytes.size() - 1}) {
        const auto names = needed_libraries(scratch.write(bytes.substr(0, length)));
        EXPECT_TRUE(names.empty() || names == whole) << "cut at " << length;
    }
    // Bytes changed in the headers, in the first pages (the names) or
    // anywhere (the dynamic section lies near the end).
    constexpr std::size_t zones[] = {1024, 8192, SIZE_MAX};
    std::mt19937 random(7);
    for (int round = 0; round < 600; ++round) {
        std::string changed = bytes;
        const std::size_t zone = std::min(changed.size(), zones[round % std::size(zones)]);
        for (int i = 0; i < 4; ++i)
            changed[random() % zone] = static_cast<char>(random());
        const auto names = needed_libraries(scratch.write(changed));
        for (const std::string& name : names)
            EXPECT_EQ(name.find('\0'), std::string::npos);
    }
    EXPECT_TRUE(needed_libraries(scratch.write("#!/bin/sh\necho not a library\n")).empty());
    EXPECT_TRUE(needed_libraries("/nonexistent/libnothing.so").empty());
    EXPECT_TRUE(needed_libraries("/usr/lib").empty());
}

// Mesa's software rasteriser, which the engine's packages bring, links LLVM.
TEST(NeededLibraries, FindsTheRasterisersCompiler)
{
    const std::string library = rasteriser_compiler_library();
    ASSERT_FALSE(library.empty());
    EXPECT_TRUE(std::filesystem::path(library).filename().string().starts_with("libLLVM")) << library;
    EXPECT_EQ(access(library.c_str(), R_OK), 0) << library;
}
