// New windows: the program has one window. A page that would open another on
// a web address (window.open, target=_blank) hands it to the user's browser;
// mailto: and tel: links go to the desktop's handler for them, if any. No
// other scheme is handed to anything, and only on a click: a server's
// redirect is none. A navigation of the window itself to a scheme that it
// cannot show goes nowhere, so the engine's error for it never takes the
// panel's place.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "host/gobject_ptr.hpp"
#include "host/local_content.hpp"
#include "host/softphone/page_defaults.hpp"
#include "url/utf8.hpp"

namespace koriv::host {
namespace {

enum class Destination { browser, scheme_handler, nowhere };

std::string scheme_of(const char* uri)
{
    GCharPtr scheme(g_uri_parse_scheme(uri));
    return scheme ? scheme.get() : "";
}

Destination destination_of(const char* uri)
{
    const std::string name = scheme_of(uri);
    if (name == "http" || name == "https")
        return Destination::browser;
    if (name == "mailto" || name == "tel")
        return Destination::scheme_handler;
    return Destination::nowhere;
}

// What the engine shows in a window of ours; anything else (ftp:, file: from
// a web page, a scheme of another program) ends on the engine's error.
bool shown_in_window(std::string_view scheme)
{
    return scheme == "http" || scheme == "https" || scheme == local_scheme || scheme == "about" ||
           scheme == "data" || scheme == "blob";
}

// The header fields of a mailto: address that a mail program composes a
// message from (RFC 6068). Others, attachments among them ("attach=file:…",
// which some mail programs honour), are left out.
constexpr std::array<std::string_view, 6> composed_fields = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};

bool composed_field(std::string_view field)
{
    GCharPtr name(g_uri_unescape_segment(field.data(), field.data() + field.size(), nullptr));
    return name && std::any_of(composed_fields.begin(), composed_fields.end(), [&](std::string_view known) {
               return g_ascii_strcasecmp(name.get(), std::string(known).c_str()) == 0;
           });
}

// The mailto: address again, with its recipients and the composed fields
// only, each as it was written.
std::string composed_mailto(std::string_view uri)
{
    uri = uri.substr(0, uri.find('#'));
    const auto query_start = uri.find('?');
    std::string kept(uri.substr(0, query_start));
    if (query_start == std::string_view::npos)
        return kept;
    char separator = '?';
    std::string_view query = uri.substr(query_start + 1);
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view field = query.substr(0, end);
        if (!field.empty() && composed_field(field.substr(0, field.find('=')))) {
            kept += separator;
            kept += field;
            separator = '&';
        }
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    }
    return kept;
}

// As xdg-open would: the desktop's default application for the scheme.
void hand_to_desktop(GtkWidget* widget, const char* given)
{
    const std::string scheme = scheme_of(given);
    const std::string uri = scheme == "mailto" ? composed_mailto(given) : given;
    GObjectPtr<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(scheme.c_str()));
    if (!handler)
        return;
    GObjectPtr<GdkAppLaunchContext> launch(
        gdk_display_get_app_launch_context(gtk_widget_get_display(widget)));
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    GError* error = nullptr;
    if (!g_app_info_launch_uris(handler.get(), &uris, G_APP_LAUNCH_CONTEXT(launch.get()), &error)) {
        // The address is the page's, of any length.
        g_warning("cannot open %s: %s", url::shortened(uri).c_str(), error->message);
        g_error_free(error);
    }
}

const char* uri_of(WebKitNavigationAction* action)
{
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

} // namespace

void open_outside(WebKitWebView* web_view, WebKitNavigationAction* action)
{
    const char* uri = uri_of(action);
    if (uri && webkit_navigation_action_is_user_gesture(action) && !webkit_navigation_action_is_redirect(action) &&
        destination_of(uri) != Destination::nowhere)
        hand_to_desktop(GTK_WIDGET(web_view), uri);
}

// The window's own navigations, the top document's and its frames' alike.
bool keep_to_shown_schemes(WebKitWebView* web_view, WebKitNavigationPolicyDecision* decision)
{
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    const char* uri = uri_of(action);
    if (!uri || shown_in_window(scheme_of(uri)))
        return false;
    // A mailto: or tel: link in the page itself still goes to its handler.
    open_outside(web_view, action);
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return true;
}

} // namespace koriv::host
