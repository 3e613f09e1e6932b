// The host's defaults for what a page asks of the engine beyond the page
// itself: devices, sound, notifications, new windows, logins, keys. Each is
// one file of plain functions; the view's signals (view_signals.*) ask them,
// in the order written there.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/top_document.hpp"

namespace koriv::host {

// media.cpp: WebRTC and media streams on.
void turn_on_media(WebKitWebView* web_view);

// media.cpp: sound may start by itself on admitted pages. Whether this
// decided the navigation (it does for an admitted top document).
bool let_admitted_page_play(WebKitNavigationPolicyDecision* decision, const TopDocument& top);

// permissions.cpp: microphone, camera, device names and notifications for
// admitted pages; nothing else for anyone.
void answer_permission_request(WebKitPermissionRequest* request, const TopDocument& top);

// notifications.cpp: every web process starts with notifications granted to
// these origins, read each time one starts; they must outlive the context.
void grant_notifications_at_start(WebKitWebContext* web_context, const std::vector<std::string>& origins);

// new_windows.cpp: web addresses that would open a window go to the user's
// browser, mailto: and tel: to their handlers, after a click; no second web
// view, ever.
void open_outside(WebKitWebView* web_view, WebKitNavigationAction* action);

// new_windows.cpp: a navigation of the window to a scheme that it cannot show
// goes nowhere (mailto: and tel: to their handlers). Whether this decided it.
bool keep_to_shown_schemes(WebKitWebView* web_view, WebKitNavigationPolicyDecision* decision);

// logins.cpp: only admitted pages may ask for a server's HTTP credentials
// (a proxy's: proxy_prompt.*). Whether the host answered the request (false:
// the engine's dialog asks the user).
bool answer_login(WebKitWebView* web_view, WebKitAuthenticationRequest* request, const TopDocument& top);

// keys.cpp: F5 and Ctrl+R reload the page.
void set_up_keys(GtkWindow* window, WebKitWebView* web_view);

} // namespace koriv::host
