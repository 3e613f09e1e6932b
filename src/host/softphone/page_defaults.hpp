// The host's defaults for what a page asks of the engine beyond the page
// itself: devices, sound, notifications, new windows, logins, keys. Each is
// one file of signal handlers; the window wires them to its view.
#pragma once

#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/top_document.hpp"

namespace koriv::host {

// media.cpp: WebRTC and media streams on; sound may start by itself on
// admitted pages.
void set_up_media(WebKitWebView* web_view, const TopDocument& top);

// permissions.cpp: microphone, camera, device names and notifications for
// admitted pages; nothing else for anyone.
void set_up_permissions(WebKitWebView* web_view, const TopDocument& top);

// notifications.cpp: a click on a page's desktop notification brings its
// window to the front.
void set_up_notifications(WebKitWebView* web_view, GtkWindow* window);

// notifications.cpp: every web process starts with notifications granted to
// these origins, read each time one starts; they must outlive the context.
void grant_notifications_at_start(WebKitWebContext* web_context, const std::vector<std::string>& origins);

// new_windows.cpp: web addresses that would open a window go to the user's
// browser, mailto: and tel: to their handlers; no second web view, ever, and
// no navigation to a scheme that the window cannot show.
void set_up_new_windows(WebKitWebView* web_view);

// logins.cpp: only admitted pages may ask for HTTP credentials.
void set_up_logins(WebKitWebView* web_view, const TopDocument& top);

// keys.cpp: F5 and Ctrl+R reload the page.
void set_up_keys(GtkWindow* window, WebKitWebView* web_view);

} // namespace koriv::host
