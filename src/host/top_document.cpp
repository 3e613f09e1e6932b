#include "host/top_document.hpp"

#include "host/local_content.hpp"
#include "url/url.hpp"

namespace koriv::host {

TopDocument::TopDocument(const AccessList& access, std::string window_label)
    : access_(access), label_(std::move(window_label))
{
}

bool TopDocument::admits(std::string_view address) const
{
    return admitted_page(access_, label_, address);
}

// The view's address moves to a page it only begins to load; the document
// changes when that load commits. Entries that a document adds to the history
// itself (pushState, fragments) keep its origin, and so its admission.
void TopDocument::load_changed(WebKitWebView* web_view, WebKitLoadEvent event)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const char* uri = webkit_web_view_get_uri(web_view);
    address_ = uri ? uri : "";
    admitted_ = uri && admits(uri);
    shown_ = std::make_shared<int>(0);
}

bool admitted_page(const AccessList& access, std::string_view window_label, std::string_view address)
{
    auto parsed = url::parse(address);
    const url::Url* page = std::get_if<url::Url>(&parsed);
    return page && access.admits_any(window_label, *page, is_local_address(*page));
}

bool is_web_address(std::string_view address)
{
    return address.starts_with("https://") || address.starts_with("http://");
}

std::string origin_of(std::string_view address)
{
    auto parsed = url::parse(address);
    const url::Url* page = std::get_if<url::Url>(&parsed);
    if (!page || page->hostname().empty())
        return "";
    // Appended in place: GCC 12 warns falsely (-Wrestrict) about
    // "…" + std::string at -O3.
    std::string origin(page->protocol());
    origin += "//";
    origin += page->hostname();
    if (!page->port().empty()) {
        origin += ':';
        origin += page->port();
    }
    return origin;
}

} // namespace koriv::host
