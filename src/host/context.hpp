// The configuration context: everything fixed at build time that the host
// needs to open the application and to judge command calls.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "url/pattern.hpp"
#include "url/url.hpp"

namespace koriv::host {

struct Identity {
    std::string product_name;
    std::string version; // a semantic version
    std::string identifier;
};

// A file of the local content, stored Brotli-compressed.
struct Asset {
    std::string mime_type;
    std::span<const std::uint8_t> brotli;
};
using Assets = std::map<std::string, Asset, std::less<>>; // keyed "/index.html"

struct Icon {
    int width = 0, height = 0;
    std::span<const std::uint8_t> rgba; // rows top to bottom, 8 bits a channel
};

struct Permission {
    std::string identifier;
    std::vector<std::string> allow, deny;
};

struct AccessEntry {
    bool local = false;                   // pages of our own local content
    std::optional<url::Pattern> remote;   // or pages whose address matches
    std::vector<url::WindowGlob> windows; // window labels it admits
};

struct AccessList {
    std::map<std::string, std::vector<AccessEntry>, std::less<>> allowed;
    std::map<std::string, std::vector<AccessEntry>, std::less<>> denied;

    bool knows(std::string_view command) const;
    // `page` is the calling document's address; `local` says it is one of our
    // own local pages.
    bool admits(std::string_view command, std::string_view window, const url::Url& page, bool local) const;
    // Whether any command at all is admitted for this page in this window.
    bool admits_any(std::string_view window, const url::Url& page, bool local) const;
};

struct Context {
    Identity identity;
    Assets assets;
    std::vector<Icon> window_icons; // the window's icon at several sizes
    std::vector<Permission> permissions;
    AccessList access;
};

// What the build embeds: the configuration texts and the local content.
struct ContextSource {
    std::string_view app_config;  // identity, package information, features, icons (JSON)
    std::string_view permissions; // the program's permission sets (JSON)
    std::string_view capability;  // the one capability (JSON)
    Assets assets;
    std::vector<Icon> window_icons;
};

// Images as the build embeds them: their pixels one after another, and each
// one's width and height in `dimensions`.
std::vector<Icon> embedded_icons(std::span<const std::uint8_t> rgba, std::span<const int> dimensions);

// Parses and resolves the configuration; a fault in it is a fatal stop.
Context build_context(const ContextSource& source);

} // namespace koriv::host
