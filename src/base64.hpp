// Base64 text of installer chunks, decoded as the page sends it: the standard
// alphabet, white space between groups, padding optional.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace koriv {

// Decodes a text given in consecutive pieces, as if it were given whole: a
// group of four characters may span pieces, and once "=" is seen the rest of
// the text, later pieces too, is ignored unexamined.
class Base64Decoder {
public:
    // Room that feed() may need for a piece of `length` bytes.
    static std::size_t room_for(std::size_t length) { return length / 4 * 3 + 3; }

    // Decodes the next piece into `out`, which has room_for(text.size())
    // bytes. The bytes written, or nothing when the piece holds a byte that is
    // not accepted (the decoder is then of no further use).
    std::optional<std::size_t> feed(std::string_view text, std::uint8_t* out);

private:
    std::uint32_t bits_ = 0;
    int pending_ = 0; // bits in `bits_` not yet output; 0 at every group boundary
    bool ended_ = false;
};

// The bytes of `text`, or nothing when it holds a byte that is not accepted.
// Tab, line feed, carriage return and space are skipped; the first "=" ends the
// text unexamined; leftover bits of an incomplete last group are dropped.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace koriv
