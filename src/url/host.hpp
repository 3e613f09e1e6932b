// The host parser: domains, IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <string>
#include <string_view>

namespace koriv::url::detail {

// Parses input as the host of a URL (an opaque host when the scheme is not
// special) and appends its serialisation to out. Returns nullptr on success,
// otherwise a short description of the failure; out is then unspecified.
const char* parse_host(std::string_view input, bool special, std::string& out);

// Domain to ASCII for a domain that holds non-ASCII code points (valid UTF-8):
// UTS #46 processing as the URL Standard asks. Appends the result to out.
const char* domain_to_ascii(std::string_view domain, std::string& out);

} // namespace koriv::url::detail
