// NFC for host names, on the Unicode version of the IDNA mapping table.
#pragma once

#include <string>
#include <string_view>

namespace koriv::url::detail {

// Normalises s to NFC in place.
void normalize_nfc(std::u32string& s);

// Whether s is in NFC; most text needs no copy to tell.
bool is_nfc(std::u32string_view s);

} // namespace koriv::url::detail
