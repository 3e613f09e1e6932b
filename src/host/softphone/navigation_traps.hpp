// Navigations that end the web process. The engine ends it, as if it had
// crashed, when a frame or the top document is redirected to a file: address,
// and it does so before the view's navigation policy, the web-process
// extension or a content filter sees the redirect: nothing can refuse it in
// time. So a web process that crashes while a navigation to a site the window
// does not admit is under way is taken for that site's trap: the site is
// refused from then on, and the window comes back without it, not as after a
// crash of the page. Newer engines refuse the top document's redirect in
// place instead (a failed load), which is taken the same way while no panel is
// shown. A frame of another site could keep up the trap through a new site
// each time (a wildcard domain has any number): once one has sprung, the
// panel's frames go only where the panel itself sends them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/top_document.hpp"

namespace koriv::host {

class NavigationTraps {
public:
    explicit NavigationTraps(const TopDocument& top) : top_(top) {}

    // Whether a navigation to this address, from the document at referrer
    // ("" when the request names none) or by the host itself, is refused: it
    // goes to a site that ended the web process; or a trap has sprung, the
    // panel is shown, and a page of another site, not the panel nor the
    // host, sends a frame or the window to a site the window does not admit.
    bool refuses(std::string_view address, std::string_view referrer, bool by_host) const;

    // The view goes ahead with a navigation to this address.
    void started(std::string_view address);
    // An answer for this address arrived: that navigation is no longer under way.
    void answered(std::string_view address);
    // A new top document: the navigations of the old one's frames have ended.
    void document_changed() { under_way_.clear(); }

    // The web process crashed. Whether navigations to sites that the window
    // does not admit were under way; those sites are refused from now on.
    bool process_crashed();
    // The engine refused the top document's load of this address in place
    // (newer engines do so for a redirect to file:, where older ones end the
    // web process). Whether it is taken for a trap, as process_crashed() would:
    // only while no panel is shown (the host's error page or a page of another
    // site, which the window would otherwise stay on).
    bool refused_in_place(std::string_view address);

    // Where the window goes back to after a trap: the admitted page it
    // showed, else the window's own content (home).
    std::string way_back(const std::string& home) const;

private:
    // Whether the top document is an admitted page from the network.
    bool panel_shown() const;
    // Refuses the origin of this web address from now on; false for any other address.
    bool refuse(std::string_view address);

    const TopDocument& top_;
    std::vector<std::string> under_way_; // addresses, the oldest first
    std::vector<std::string> refused_;   // origins
    bool sprung_ = false;                // a trap has ended the web process
};

} // namespace koriv::host
