#include "host/own_loads.hpp"

#include "host/local_content.hpp"
#include "url/url.hpp"

namespace koriv::host {
namespace {

bool is_local(std::string_view address)
{
    auto parsed = url::parse(address);
    const url::Url* page = std::get_if<url::Url>(&parsed);
    return page && is_local_address(*page);
}

} // namespace

void OwnLoads::load(WebKitWebView* web_view, const std::string& address)
{
    if (is_local(address))
        loading_ = address;
    webkit_web_view_load_uri(web_view, address.c_str());
}

bool OwnLoads::allows(std::string_view address)
{
    if (!is_local(address))
        return true;
    if (!loading_.empty() && address == loading_) {
        loading_.clear();
        return true;
    }
    return is_local(top_.address());
}

} // namespace koriv::host
