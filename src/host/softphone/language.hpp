// The user's language for the host's own texts, from the locale.
#pragma once

#include <string_view>

namespace koriv::host {

// "fa" for Persian locales, otherwise "en".
std::string_view user_language();

} // namespace koriv::host
