// How the bar above a foreign page names the page (foreign_bar.*), apart from
// the toolkit.
#pragma once

#include <string>
#include <string_view>

namespace koriv::host {

// A page's origin as the user reads it: its host name in full, with the port
// when there is one and the scheme when it is not https; a page without a
// host by its scheme alone.
std::string shown_origin(std::string_view address);

} // namespace koriv::host
