// The base64 decoder against a plain reference of the same rules, whole and in pieces.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base64.hpp"
#include "check.hpp"

namespace {

// The rules read literally, one byte at a time: alphabet values feed a bit
// buffer, the four white-space bytes are skipped, the first "=" ends the
// text, anything else refuses it, and fewer than 8 leftover bits are dropped.
std::optional<std::vector<std::uint8_t>> reference_decode(std::string_view text)
{
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    unsigned buffer = 0;
    int pending = 0;
    for (char c : text) {
        if (c == '=') {
            break;
        }
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
            continue;
        }
        const auto value = alphabet.find(c);
        if (value == std::string_view::npos) {
            return std::nullopt;
        }
        buffer = (buffer << 6 | static_cast<unsigned>(value)) & 0xfff;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> pending));
        }
    }
    return out;
}

// Fuzzed bytes are mostly refused at once; read as indices into a mix of
// alphabet, white space and padding they make long decodable runs too.
std::string mostly_alphabet(const std::uint8_t* data, std::size_t size)
{
    const std::string_view pick = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
                                  "\r\n \t=-_\f\v\x80\xff";
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        text += pick[data[i] % pick.size()];
    }
    return text;
}

// The text fed to one decoder in two pieces, cut at `cut`.
std::optional<std::vector<std::uint8_t>> decode_in_two(std::string_view text, std::size_t cut)
{
    koriv::Base64Decoder decoder;
    std::vector<std::uint8_t> bytes;
    for (const std::string_view piece : {text.substr(0, cut), text.substr(cut)}) {
        std::vector<std::uint8_t> out(koriv::Base64Decoder::room_for(piece.size()));
        const auto size = decoder.feed(piece, out.data());
        if (!size) {
            return std::nullopt;
        }
        bytes.insert(bytes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*size));
    }
    return bytes;
}

void compare(std::string_view text, std::size_t cut)
{
    const auto ours = koriv::base64_decode(text);
    const auto expected = reference_decode(text);
    koriv::fuzz::check(ours.has_value() == expected.has_value(), "refused exactly when the reference refuses",
                       text);
    if (ours) {
        koriv::fuzz::check(*ours == *expected, "same bytes as the reference", text);
    }
    koriv::fuzz::check(decode_in_two(text, cut) == expected, "in two pieces as the reference", text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        compare({}, 0);
        return 0;
    }
    // The first byte chooses the reading and where the text is cut in two.
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = (data[0] >> 1) * rest.size() / 127;
    if (data[0] & 1) {
        compare(mostly_alphabet(data + 1, size - 1), cut);
    } else {
        compare(rest, cut);
    }
    return 0;
}
