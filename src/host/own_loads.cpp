#include "host/own_loads.hpp"

#include "host/local_content.hpp"

namespace koriv::host {
void OwnLoads::load(WebKitWebView* web_view, const std::string& address)
{
    loading_ = address;
    webkit_web_view_load_uri(web_view, address.c_str());
}

OwnLoads::Judgement OwnLoads::judge(std::string_view address)
{
    if (!loading_.empty() && address == loading_) {
        loading_.clear();
        return Judgement::by_host;
    }
    return !is_local_address(address) || is_local_address(top_.address()) ? Judgement::allowed : Judgement::refused;
}

} // namespace koriv::host
