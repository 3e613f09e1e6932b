// The file names under which downloads are saved.
#pragma once

#include <string>
#include <string_view>

namespace koriv::host {

// A server's or a page's suggested name reduced to a plain file name: the
// last path component, no leading dots or spaces, control characters as "_",
// valid UTF-8, at most a length that leaves room for a number and a
// temporary suffix; "download" when nothing is left.
std::string plain_file_name(std::string_view suggested);

// The n-th alternative of a name taken already: "name (n).ext" (n >= 1).
std::string numbered_file_name(std::string_view name, unsigned n);

} // namespace koriv::host
