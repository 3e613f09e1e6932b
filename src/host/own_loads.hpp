// The loads that the host itself starts in a view. The program's local
// content (the placeholder page, the error page) opens only this way, or from
// local content itself: as a browser keeps its own pages from web pages, no
// page from the network navigates to it, by a link, a script or a redirect.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "host/top_document.hpp"

namespace koriv::host {

class OwnLoads {
public:
    explicit OwnLoads(const TopDocument& top) : top_(top) {}
    OwnLoads(const OwnLoads&) = delete;
    OwnLoads& operator=(const OwnLoads&) = delete;

    void load(WebKitWebView* web_view, const std::string& address);

    // How the view's navigation to this address is judged: the host's own
    // load; another to anything but local content, or to local content when
    // the top document is local content itself; or refused.
    enum class Judgement { by_host, allowed, refused };
    Judgement judge(std::string_view address);

private:
    const TopDocument& top_;
    std::string loading_; // the address the host loads, until its navigation is decided
};

} // namespace koriv::host
