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
    loading_ = address;
    webkit_web_view_load_uri(web_view, address.c_str());
}

OwnLoads::Judgement OwnLoads::judge(std::string_view address)
{
    if (!loading_.empty() && address == loading_) {
        loading_.clear();
        return Judgement::by_host;
    }
    return !is_local(address) || is_local(top_.address()) ? Judgement::allowed : Judgement::refused;
}

} // namespace koriv::host
