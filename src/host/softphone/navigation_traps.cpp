#include "host/softphone/navigation_traps.hpp"

#include <algorithm>

namespace koriv::host {
namespace {

// Navigations whose answer never came (a frame's failed load) would pile up.
constexpr std::size_t most_under_way = 32;

} // namespace

bool NavigationTraps::refuses(std::string_view address) const
{
    const std::string origin = origin_of(address);
    return !origin.empty() && std::find(refused_.begin(), refused_.end(), origin) != refused_.end();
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
        const std::string origin = origin_of(address);
        if (origin.empty() || top_.admits(address))
            continue;
        if (!refuses(address))
            refused_.push_back(origin);
        trapped = true;
    }
    under_way_.clear();
    return trapped;
}

std::string NavigationTraps::way_back(const std::string& home) const
{
    const std::string& shown = top_.address();
    return shown.empty() || refuses(shown) ? home : shown;
}

} // namespace koriv::host
