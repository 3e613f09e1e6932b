#pragma once

#include <string>

namespace koriv {

// "<the system's description> (os error N)", as the page sees a failed system call.
std::string os_error_text(int error_number);

} // namespace koriv
