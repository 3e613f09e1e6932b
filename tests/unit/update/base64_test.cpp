// The chunk decoder: the accepted alphabet, white space, padding and its tail.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base64.hpp"

namespace koriv {
namespace {

std::string decoded_text(std::string_view text)
{
    const auto bytes = base64_decode(text);
    if (!bytes) {
        return "<refused>";
    }
    return std::string(bytes->begin(), bytes->end());
}

struct DecodeCase {
    std::string text;
    std::string expected;
};

// Names the case after its text in test listings.
void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << testing::PrintToString(c.text);
}

class Base64Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, Decodes)
{
    EXPECT_EQ(decoded_text(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Base64Decode,
    testing::Values(
        DecodeCase{"", ""}, DecodeCase{" \t\r\n", ""}, DecodeCase{"TWFu", "Man"}, DecodeCase{"TWE=", "Ma"},
        DecodeCase{"TWE", "Ma"}, DecodeCase{"TQ==", "M"}, DecodeCase{"TQ", "M"}, DecodeCase{"T", ""},
        // Low bits left over need not be zero.
        DecodeCase{"TR", "M"}, DecodeCase{"TWF", "Ma"}, DecodeCase{"aGVsbG8g\nd29ybGQ=", "hello world"},
        DecodeCase{"aGVs\r\nbG8g\r\nd29y\r\nbGQ", "hello world"},
        DecodeCase{"a G V s b G 8 g d 2 9 y b G Q =", "hello world"},
        DecodeCase{"aGVsbG8gd29ybGQ=junk-_\x80\f", "hello world"},
        DecodeCase{"aGVsbG8gd29ybGQ===", "hello world"}, DecodeCase{"=", ""},
        DecodeCase{"aGVsbG8gd29y=bGQ", "hello wor"}, DecodeCase{"+/+/", "\xfb\xff\xbf"},
        DecodeCase{"aGVsbG8-d29ybGQ", "<refused>"}, DecodeCase{"aGVsbG8_d29ybGQ", "<refused>"},
        DecodeCase{"aGVsbG8g\fd29ybGQ", "<refused>"}, DecodeCase{"aGVsbG8g\vd29ybGQ", "<refused>"},
        DecodeCase{"aGVsbG8g\xC3\xA9", "<refused>"}, DecodeCase{std::string("aGVs\0bG8g", 9), "<refused>"},
        // A refused byte far along, past many whole groups.
        DecodeCase{std::string(400, 'A') + "*", "<refused>"}));

std::string encode(const std::vector<std::uint8_t>& bytes)
{
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) {
            text += alphabet[(v >> shift) & 63];
        }
    }
    if (bytes.size() - i == 1) {
        text += alphabet[bytes[i] >> 2];
        text += alphabet[(bytes[i] & 3) << 4];
        text += "==";
    } else if (bytes.size() - i == 2) {
        const std::uint32_t v = (bytes[i] << 8) | bytes[i + 1];
        text += alphabet[v >> 10];
        text += alphabet[(v >> 4) & 63];
        text += alphabet[(v << 2) & 63];
        text += '=';
    }
    return text;
}

// The rules byte by byte, plainly, to hold the block-wise paths against.
std::optional<std::vector<std::uint8_t>> decode_plainly(std::string_view text)
{
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int pending = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        const auto value = alphabet.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> pending));
        }
    }
    return bytes;
}

// Every byte value at every place of a long run of whole groups.
TEST(Base64Decode, EveryByteAnywhereInABlock)
{
    const std::string run =
        "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NTY3ODkrLw";
    for (int byte = 0; byte < 256; ++byte) {
        for (std::size_t place = 0; place < 64; ++place) {
            std::string text = run;
            text[place] = static_cast<char>(byte);
            ASSERT_EQ(base64_decode(text), decode_plainly(text)) << "byte " << byte << " at " << place;
        }
    }
}

// The decoder reads no byte past the text it is given.
TEST(Base64Decode, StopsAtTheEndOfTheText)
{
    const std::string buffer = "TWFuTWFuTWFuTWFu*";
    for (std::size_t length = 0; length < buffer.size(); ++length) {
        EXPECT_TRUE(base64_decode(std::string_view(buffer).substr(0, length))) << length;
    }
}

// The quick path over whole groups hands over to the careful one at white
// space and back; white space anywhere must leave the bytes as they are.
TEST(Base64Decode, WhiteSpaceAnywhereKeepsTheBytes)
{
    std::mt19937 random(6);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::uint8_t> bytes(random() % 700);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
        const std::string plain = encode(bytes);
        std::string spaced;
        for (char c : plain) {
            while (random() % 7 == 0) {
                spaced += " \t\r\n"[random() % 4];
            }
            spaced += c;
        }
        ASSERT_EQ(base64_decode(plain), bytes) << plain;
        ASSERT_EQ(base64_decode(spaced), bytes) << spaced;
        std::string unpadded = plain.substr(0, plain.find('='));
        ASSERT_EQ(base64_decode(unpadded), bytes) << unpadded;
    }
}

// A chunk arrives in pieces that may cut a group, white space or the text
// after "=" anywhere: cut at every place, twice, the bytes and the refusal are
// those of the whole text.
TEST(Base64Decode, PiecesCutAnywhereDecodeAsTheWholeText)
{
    const std::vector<std::string> texts = {"aGVs\r\nbG8gd29ybGQ=junk-_",
                                            "aGVsbG8gd29ybGQ",
                                            std::string(70, 'A') + " Q\tUJD",
                                            "aGVsbG8-d29ybGQ",
                                            "TWE=*",
                                            "T"};
    for (const std::string& text : texts) {
        const auto whole = base64_decode(text);
        for (std::size_t a = 0; a <= text.size(); ++a) {
            for (std::size_t b = a; b <= text.size(); ++b) {
                Base64Decoder decoder;
                std::vector<std::uint8_t> bytes;
                bool refused = false;
                for (const std::string_view piece :
                     {std::string_view(text).substr(0, a), std::string_view(text).substr(a, b - a),
                      std::string_view(text).substr(b)}) {
                    std::vector<std::uint8_t> out(Base64Decoder::room_for(piece.size()));
                    const auto size = decoder.feed(piece, out.data());
                    if (!size) {
                        refused = true;
                        break;
                    }
                    bytes.insert(bytes.end(), out.begin(), out.begin() + static_cast<long>(*size));
                }
                ASSERT_EQ(refused ? std::nullopt : std::optional(bytes), whole)
                    << text << " cut at " << a << ", " << b;
            }
        }
    }
}

} // namespace
} // namespace koriv
