// Logins: the engine's dialog for HTTP authentication, worded by the server
// that asks, would appear over the panel. Only a server the access list
// admits may ask, and only while the window's top document is admitted (or
// is that server's page being loaded); frames of other sites and pages that
// are not admitted get no prompt.
#include "host/gobject_ptr.hpp"
#include "host/softphone/page_defaults.hpp"

namespace koriv::host {

bool answer_login(WebKitWebView* web_view, WebKitAuthenticationRequest* request, const TopDocument& top)
{
    bool allowed = false;
    if (WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request)) {
        GCharPtr asking(webkit_security_origin_to_string(origin));
        webkit_security_origin_unref(origin);
        // A server's own address ("https://host/") is admitted as a page is.
        const std::string address = std::string(asking ? asking.get() : "") + "/";
        const char* loading = webkit_web_view_get_uri(web_view);
        const bool top_admitted =
            top.admitted() || (webkit_web_view_is_loading(web_view) && loading &&
                               origin_of(loading) + "/" == address && top.admits(loading));
        allowed =
            !webkit_authentication_request_is_for_proxy(request) && top_admitted && top.admits(address);
    }
    if (allowed)
        return false; // the engine's dialog
    // Going on without credentials, as a user's "Cancel" would: the server's
    // own 401 page shows. Cancelling the request would stop the whole page.
    webkit_authentication_request_authenticate(request, nullptr);
    return true;
}

} // namespace koriv::host
