// Chunks as the window hands them over: pieces of text that the engine holds.
// The engine's own decoder writes straight into our memory, and must give
// exactly what ours gives, or leave the text to ours.
#include <gtest/gtest.h>

#include <random>

#include "base64.hpp"
#include "host/channel/engine_text.hpp"
#include "update_fixture.hpp"

// The engine keeps what its machine allocated to the end of the process;
// leaks of ours still show.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace koriv {
namespace {

using namespace testing_support;

class EngineChunks : public UpdateTest {
protected:
    ~EngineChunks() override
    {
        // The pieces let go of the engine's values through the main loop.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    std::unique_ptr<host::JscPieces> pieces(const std::vector<std::string>& texts)
    {
        std::vector<const char*> strv;
        for (const std::string& text : texts) {
            strv.push_back(text.c_str());
        }
        strv.push_back(nullptr);
        host::GObjectPtr<JSCValue> array(jsc_value_new_array_from_strv(context_, strv.data()));
        auto made = host::JscPieces::of(array.get());
        EXPECT_TRUE(made);
        return made;
    }

    // The bytes of the engine's decoding, or nothing when it left the text to ours.
    std::optional<std::string> engine_decoding(const std::vector<std::string>& texts)
    {
        std::string bytes;
        const auto decoding =
            pieces(texts)->each_decoded_base64([&](std::size_t, std::span<const std::uint8_t> piece) {
                bytes.append(piece.begin(), piece.end());
                return true;
            });
        EXPECT_NE(decoding, TextPieces::Decoding::stopped);
        if (decoding != TextPieces::Decoding::done) {
            return std::nullopt;
        }
        return bytes;
    }

    static std::optional<std::string> our_decoding(const std::vector<std::string>& texts)
    {
        std::string whole;
        for (const std::string& text : texts) {
            whole += text;
        }
        const auto bytes = base64_decode(whole);
        if (!bytes) {
            return std::nullopt;
        }
        return std::string(bytes->begin(), bytes->end());
    }

    // One for the whole program, as in the window, where the engine's
    // machine is never taken down.
    static inline JSCContext* const context_ = jsc_context_new();
};

TEST_F(EngineChunks, EngineDecodesPlainBase64AndLeavesTheRestToOurs)
{
    const struct {
        std::vector<std::string> pieces;
        bool engine_decodes;
    } cases[] = {
        {{"aGVsbG8gd29ybGQ="}, true},
        {{"aGVsbG8gd29ybGQ"}, true},
        {{"aGVs\r\nbG8g\nd29y bGQ=\t\n"}, true},
        {{""}, true},
        {{" \t\r\n"}, true},
        {{"QR"}, true}, // low bits that are not zero are dropped
        {{"QUJD", "REVG"}, true},
        {{"QUJD\n", " REVG", "Rw"}, true},
        {{std::string(1 << 21, 'A'), "QQ=="}, true},
        // Longer than any piece that the relay sends.
        {{std::string((1 << 21) + 4, 'A')}, false},
        // Ours takes these, the engine's decoder would not or would read them
        // otherwise.
        {{"Q"}, false},
        {{"aGVsbA==  x"}, false},
        {{"aGVsbA=x"}, false},
        {{"QUJDRA==", "REVG"}, false},
        {{"QUJ", "DREVG"}, false},
        {{"QUJ", "DREV"}, false},
        // Ours refuses these.
        {{"aGVs\f"}, false},
        {{"aGV-"}, false},
        {{"aGV_"}, false},
        {{"aGVs\v"}, false},
        {{"aGVz\xC3\xA9"}, false},
    };
    for (const auto& [texts, engine_decodes] : cases) {
        const std::string name = ::testing::PrintToString(texts);
        const auto engine = engine_decoding(texts);
        EXPECT_EQ(engine.has_value(), engine_decodes) << name;
        if (engine) {
            EXPECT_EQ(engine, our_decoding(texts)) << name;
        }
    }
}

// Texts of base64's characters, white space, padding and refused characters,
// cut anywhere: whatever the engine decodes, it decodes as ours does.
TEST_F(EngineChunks, EngineAgreesWithOursOnMixedTexts)
{
    const std::vector<std::string> groups = {"AAAA", "QUJD"};
    const std::vector<std::string> others = {"A",  "z",  "0",  "+",  "/", "Q",        "=",    " ",
                                             "\n", "\r", "\t", "\f", "-", "\xC3\xA9", "QUI=", "QQ=="};
    std::mt19937 random(7);
    int decoded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::string> texts(1 + random() % 3);
        for (std::string& text : texts) {
            for (unsigned n = random() % 12; n > 0; --n) {
                // Mostly whole groups, so that many texts are plain.
                text +=
                    random() % 4 == 0 ? others[random() % others.size()] : groups[random() % groups.size()];
            }
        }
        if (const auto engine = engine_decoding(texts)) {
            ++decoded;
            EXPECT_EQ(engine, our_decoding(texts)) << ::testing::PrintToString(texts);
        }
    }
    EXPECT_GT(decoded, 300) << "the engine decoded too few texts to compare";
}

TEST_F(EngineChunks, ChunksLandWholeWhicheverDecoderReadsThem)
{
    const std::string path = value_of(koriv_update_begin(slot_, "setup.deb", 0));
    std::string expected;
    const std::string first(3000, 'x');
    const std::string second = "the rest of it";
    // The engine decodes this one.
    const auto plain = pieces({base64(first), base64(second)});
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, Text(*plain), host_)), first.size() + second.size());
    expected += first + second;
    // The engine writes the first piece, then leaves the text to ours, which
    // stops reading at the padding.
    const auto padded = pieces({"QUJD", "RA==junk"});
    EXPECT_EQ(value_of(koriv_update_chunk(slot_, Text(*padded), host_)), expected.size() + 4);
    expected += "ABCD";
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(events().size(), 2u);

    // Refused after the engine has written pieces: the file is as it was.
    std::vector<std::string> too_long(32, std::string(1 << 21, 'A'));
    too_long.push_back("AAAA");
    for (const auto& [texts, error] : {std::pair{std::vector<std::string>{"QUJD", "RE\f"}, "bad base64"},
                                       std::pair{too_long, "chunk larger than 64 MiB"}}) {
        const auto refused = pieces(texts);
        EXPECT_EQ(error_of(koriv_update_chunk(slot_, Text(*refused), host_)), error);
        EXPECT_EQ(read_file(path), expected) << error;
        EXPECT_EQ(slot_.received, expected.size()) << error;
    }
    EXPECT_EQ(events().size(), 2u);
}

} // namespace
} // namespace koriv
