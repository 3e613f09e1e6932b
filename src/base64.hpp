// Base64 text of installer chunks, decoded as the page sends it: the standard
// alphabet, white space between groups, padding optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace koriv {

// The bytes of `text`, or nothing when it holds a byte that is not accepted.
// Tab, line feed, carriage return and space are skipped; the first "=" ends the
// text unexamined; leftover bits of an incomplete last group are dropped.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace koriv
