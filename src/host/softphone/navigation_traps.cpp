#include "host/softphone/navigation_traps.hpp"

#include <algorithm>

namespace koriv::host {
namespace {

// Navigations whose answer never came (a frame's failed load) would pile up.
constexpr std::size_t most_under_way = 32;

} // namespace

bool NavigationTraps::refuses(std::string_view address, std::string_view referrer, bool by_host) const
{
    const std::string origin = origin_of(address);
    if (origin.empty())
        return false;
    if (std::find(refused_.begin(), refused_.end(), origin) != refused_.end())
        return true;
    // The engine names the document that started a navigation in its
    // Referer (its origin, at least, unless that document withholds it).
    return sprung_ && !by_host && panel_shown() && !top_.admits(address) &&
           origin_of(referrer) != origin_of(top_.address());
}

void NavigationTraps::started(std::string_view address)
{
    if (under_way_.size() == most_under_way)
        under_way_.erase(under_way_.begin());
    under_way_.emplace_back(address);
}

void NavigationTraps::answered(std::string_view address)
{
    if (auto found = std::find(under_way_.begin(), under_way_.end(), address); found != under_way_.end())
        under_way_.erase(found);
}

bool NavigationTraps::process_crashed()
{
    bool trapped = false;
    for (const std::string& address : under_way_) {
        // The window's own sites are never refused: a crash there is the page's.
        if (top_.admits(address) || !refuse(address))
            continue;
        trapped = true;
    }
    under_way_.clear();
    // A page of another site shown at the time set the trap itself or holds
    // the frame that did.
    if (trapped && !panel_shown())
        refuse(top_.address());
    sprung_ = sprung_ || trapped;
    return trapped;
}

bool NavigationTraps::refused_in_place(std::string_view address)
{
    if (panel_shown() || top_.admits(address) || !refuse(address))
        return false;
    answered(address);
    // As after a crash: a page of another site shown set the trap itself.
    refuse(top_.address());
    sprung_ = true;
    return true;
}

bool NavigationTraps::refuse(std::string_view address)
{
    // Only a web address: the host's own pages (the error page the trap
    // may have come from) stay its own.
    if (!is_web_address(address))
        return false;
    std::string origin = origin_of(address);
    if (origin.empty())
        return false;
    if (std::find(refused_.begin(), refused_.end(), origin) == refused_.end())
        refused_.push_back(std::move(origin));
    return true;
}

std::string NavigationTraps::way_back(const std::string& home) const
{
    return panel_shown() ? top_.address() : home;
}

// An admitted page from the network; the host's own pages, admitted as they
// are, show no panel to come back to.
bool NavigationTraps::panel_shown() const
{
    return top_.admitted() && is_web_address(top_.address());
}

} // namespace koriv::host
