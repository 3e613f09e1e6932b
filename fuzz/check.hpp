// What every fuzz target shares: a broken property is a finding, reported
// with the input's view that shows it and ended like a crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace koriv::fuzz {

[[noreturn]] inline void broken(const char* property, std::string_view detail = {})
{
    std::fprintf(stderr, "property broken: %s\n", property);
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: ");
        for (unsigned char c : detail) {
            if (c >= 0x20 && c < 0x7f && c != '\\') {
                std::fputc(c, stderr);
            } else {
                std::fprintf(stderr, "\\x%02x", c);
            }
        }
        std::fputc('\n', stderr);
    }
    std::abort();
}

inline void check(bool holds, const char* property, std::string_view detail = {})
{
    if (!holds) {
        broken(property, detail);
    }
}

} // namespace koriv::fuzz
