#include "host/top_document.hpp"

#include "host/local_content.hpp"
#include "url/url.hpp"

namespace koriv::host {

TopDocument::TopDocument(const AccessList& access, std::string window_label)
    : access_(access), label_(std::move(window_label))
{
}

TopDocument::~TopDocument()
{
    if (web_view_) {
        g_signal_handlers_disconnect_by_data(web_view_, this);
        g_object_remove_weak_pointer(G_OBJECT(web_view_), reinterpret_cast<gpointer*>(&web_view_));
    }
}

void TopDocument::follow(WebKitWebView* web_view)
{
    web_view_ = web_view;
    g_object_add_weak_pointer(G_OBJECT(web_view), reinterpret_cast<gpointer*>(&web_view_));
    g_signal_connect(web_view, "load-changed", G_CALLBACK(on_web_view_load_changed), this);
    g_signal_connect(web_view, "web-process-terminated", G_CALLBACK(on_web_view_web_process_terminated),
                     this);
}

bool TopDocument::admits(std::string_view address) const
{
    return admitted_page(access_, label_, address);
}

// The view's address moves to a page it only begins to load; the document
// changes when that load commits. Entries that a document adds to the history
// itself (pushState, fragments) keep its origin, and so its admission.
void TopDocument::on_web_view_load_changed(WebKitWebView* web_view, WebKitLoadEvent event,
                                           gpointer self_pointer)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    const char* uri = webkit_web_view_get_uri(web_view);
    auto* self = static_cast<TopDocument*>(self_pointer);
    self->address_ = uri ? uri : "";
    self->admitted_ = uri && self->admits(uri);
    self->shown_ = std::make_shared<int>(0);
}

void TopDocument::on_web_view_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                                     gpointer self)
{
    static_cast<TopDocument*>(self)->shown_ = std::make_shared<int>(0);
}

bool admitted_page(const AccessList& access, std::string_view window_label, std::string_view address)
{
    auto parsed = url::parse(address);
    const url::Url* page = std::get_if<url::Url>(&parsed);
    return page && access.admits_any(window_label, *page, is_local_address(*page));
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
