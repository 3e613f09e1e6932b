// The program's own local pages, served decompressed under koriv://localhost/.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "host/context.hpp"

namespace koriv::host {

inline constexpr std::string_view local_scheme = "koriv";
inline constexpr std::string_view local_origin = "koriv://localhost";

// The host's own page for a top document that could not be shown, served
// beside the program's local content.
inline constexpr std::string_view error_page_path = "/host/error.html";

// Registers the scheme on the web context, as a secure one. The assets must
// outlive the context.
void register_local_content(WebKitWebContext* web_context, const Assets& assets);

std::string local_address(std::string_view path);

// True for an address that our local content serves.
bool is_local_address(const url::Url& address);
bool is_local_address(std::string_view address);

} // namespace koriv::host
