// Notifications: the engine shows them through the session's notification
// service itself; the host grants them to admitted origins from the first
// script on, and brings the window forward when one is clicked.
#include "host/softphone/page_defaults.hpp"

namespace koriv::host {
namespace {

void on_notification_clicked(WebKitNotification*, gpointer window)
{
    gtk_window_present(GTK_WINDOW(window));
}


// Notification.requestPermission() without a click answers "denied" even for
// an allowed origin; origins given here are "granted" before any script runs.
void on_web_context_initialize_notification_permissions(WebKitWebContext* web_context,
                                                        gpointer origins_pointer)
{
    GList* allowed = nullptr;
    for (const std::string& origin : *static_cast<const std::vector<std::string>*>(origins_pointer))
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(origin.c_str()));
    webkit_web_context_initialize_notification_permissions(web_context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

} // namespace

void present_window_on_click(WebKitNotification* notification, GtkWindow* window)
{
    g_signal_connect_object(notification, "clicked", G_CALLBACK(on_notification_clicked), window,
                            GConnectFlags(0));
}

void grant_notifications_at_start(WebKitWebContext* web_context, const std::vector<std::string>& origins)
{
    g_signal_connect(web_context, "initialize-notification-permissions",
                     G_CALLBACK(on_web_context_initialize_notification_permissions),
                     const_cast<std::vector<std::string>*>(&origins));
}

} // namespace koriv::host
