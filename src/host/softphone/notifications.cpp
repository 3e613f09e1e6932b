// Notifications: the host grants them to admitted origins from the first
// script on, and shows them on the desktop itself.
#include "host/softphone/notifications.hpp"

#include <algorithm>
#include <utility>

#include "host/softphone/page_defaults.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace koriv::host {
namespace {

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

// The desktop's token for a click lets the window come forward on the next
// present: a Wayland compositor gives the focus only with one, and on X11 it
// carries the time of the click. On Wayland, present hands the compositor the
// display's startup id, once, in place of a token that GTK would ask for
// itself and that stands for no click of the user's; a window's startup id
// would go to the compositor beside that one.
void use_activation_token(GtkWindow* window, const char* token)
{
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        gdk_wayland_display_set_startup_notification_id(display, token);
        return;
    }
#endif
    gtk_window_set_startup_id(window, token);
}

const char* text_or_empty(const char* text)
{
    return text ? text : "";
}

} // namespace

void grant_notifications_at_start(WebKitWebContext* web_context, const std::vector<std::string>& origins)
{
    g_signal_connect(web_context, "initialize-notification-permissions",
                     G_CALLBACK(on_web_context_initialize_notification_permissions),
                     const_cast<std::vector<std::string>*>(&origins));
}

PageNotifications::PageNotifications(GtkWindow* window)
    : window_(window), notices_(DesktopNotices::Events{
                           [this](std::uint32_t id, const std::string& token) { clicked(id, token); },
                           [this](std::uint32_t id) { closed(id); }})
{
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
}

PageNotifications::~PageNotifications()
{
    if (window_)
        g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    // Nothing is left to answer a click on them.
    for (const Shown& shown : shown_) {
        g_signal_handlers_disconnect_by_data(shown.page.get(), this);
        notices_.close(shown.id);
    }
}

void PageNotifications::show(WebKitNotification* notification)
{
    DesktopNotice notice;
    notice.summary = text_or_empty(webkit_notification_get_title(notification));
    notice.body = text_or_empty(webkit_notification_get_body(notification));
    notice.clickable = true;
    const std::uint64_t serial = next_serial_++;
    shown_.push_back(
        {GObjectPtr<WebKitNotification>(WEBKIT_NOTIFICATION(g_object_ref(notification))), serial, 0});
    g_signal_connect(notification, "closed", G_CALLBACK(on_notification_closed), this);
    notices_.send(std::move(notice), [this, serial](std::uint32_t id) { shown(serial, id); });
}

void PageNotifications::shown(std::uint64_t serial, std::uint32_t id)
{
    auto entry =
        std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.serial == serial; });
    if (entry != shown_.end())
        entry->id = id;
    else
        notices_.close(id); // the page closed it before the service answered
}

// The page closed it, or the engine did for the page (also when the page
// shows another with the same tag, before it does).
void PageNotifications::on_notification_closed(WebKitNotification* notification, gpointer self_pointer)
{
    auto* self = static_cast<PageNotifications*>(self_pointer);
    auto entry = std::find_if(self->shown_.begin(), self->shown_.end(),
                              [&](const Shown& s) { return s.page.get() == notification; });
    if (entry == self->shown_.end())
        return;
    const std::uint32_t id = entry->id;
    self->take(entry);
    self->notices_.close(id);
}

void PageNotifications::clicked(std::uint32_t id, const std::string& activation_token)
{
    auto entry = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.id == id; });
    if (entry == shown_.end())
        return;
    if (window_) {
        if (!activation_token.empty())
            use_activation_token(window_, activation_token.c_str());
        gtk_window_present(window_);
    }
    webkit_notification_clicked(entry->page.get());
}

// The user dismissed it, or the service let it go: the page is told.
void PageNotifications::closed(std::uint32_t id)
{
    auto entry = std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.id == id; });
    if (entry != shown_.end())
        webkit_notification_close(take(entry).get());
}

GObjectPtr<WebKitNotification> PageNotifications::take(std::vector<Shown>::iterator shown)
{
    GObjectPtr<WebKitNotification> page = std::move(shown->page);
    g_signal_handlers_disconnect_by_data(page.get(), this);
    shown_.erase(shown);
    return page;
}

} // namespace koriv::host
