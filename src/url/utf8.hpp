// UTF-8 repair, for text that must be shown or sent as UTF-8: the URL parser
// and the paths the updater reports.
#pragma once

#include <string>
#include <string_view>

namespace koriv::url {

// Replaces every ill-formed UTF-8 sequence with U+FFFD (one per maximal
// subpart, as the Encoding Standard's decoder does). Returns false when the
// input was already well-formed and nothing was written.
bool repair_utf8(std::string_view input, std::string& out);

// The input with every ill-formed sequence replaced as above.
std::string valid_utf8(std::string_view input);

// The input, or its first `limit` code points and "…" when it has more: for
// outside text echoed in a message, which must stay short. The cut falls
// between code points.
std::string shortened(std::string_view input, std::size_t limit = 100);

} // namespace koriv::url
