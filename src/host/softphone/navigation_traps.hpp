// Navigations that end the web process. The engine ends it, as if it had
// crashed, when a frame or the top document is redirected to a file: address,
// and it does so before the view's navigation policy, the web-process
// extension or a content filter sees the redirect: nothing can refuse it in
// time. So a web process that crashes while a navigation to a site the window
// does not admit is under way is taken for that site's trap: the site is
// refused from then on, and the window comes back without it, not as after a
// crash of the page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/top_document.hpp"

namespace koriv::host {

class NavigationTraps {
public:
    explicit NavigationTraps(const TopDocument& top) : top_(top) {}

    // Whether a navigation to this address goes to a site that ended the web process.
    bool refuses(std::string_view address) const;

    // The view goes ahead with a navigation to this address.
    void started(std::string_view address);
    // An answer for this address arrived: that navigation is no longer under way.
    void answered(std::string_view address);
    // A new top document: the navigations of the old one's frames have ended.
    void document_changed() { under_way_.clear(); }

    // The web process crashed. Whether navigations to sites that the window
    // does not admit were under way; those sites are refused from now on.
    bool process_crashed();

    // Where the window goes back to after a trap: the top document it showed,
    // or the window's own content (home) when that is refused too.
    std::string way_back(const std::string& home) const;

private:
    const TopDocument& top_;
    std::vector<std::string> under_way_; // addresses, the oldest first
    std::vector<std::string> refused_;   // origins
};

} // namespace koriv::host
