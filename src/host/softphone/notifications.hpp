// The pages' desktop notifications (new Notification(title, {body, tag})),
// which the host shows through the desktop's service itself rather than the
// engine: their title and body are plain text, and stay text on a service
// that reads markup. A click on one brings the window forward and tells the
// page; the page (the engine for it, when a new one has the same tag) and the
// desktop each close them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/gobject_ptr.hpp"
#include "host/softphone/desktop_notices.hpp"

namespace koriv::host {

class PageNotifications {
public:
    // The window is the one a click brings forward; it may go first.
    explicit PageNotifications(GtkWindow* window);
    // Takes those still shown off the desktop.
    ~PageNotifications();
    PageNotifications(const PageNotifications&) = delete;
    PageNotifications& operator=(const PageNotifications&) = delete;

    // A notification that the engine has let a page show (view_signals.*).
    void show(WebKitNotification* notification);

private:
    struct Shown {
        GObjectPtr<WebKitNotification> page;
        std::uint64_t serial; // ours, known before the service's id
        std::uint32_t id;     // the service's; 0 until it answers
    };

    static void on_notification_closed(WebKitNotification* notification, gpointer self);

    void clicked(std::uint32_t id, const std::string& activation_token);
    void closed(std::uint32_t id);
    void shown(std::uint64_t serial, std::uint32_t id);
    // Forgets a notification, and what it would still tell us.
    GObjectPtr<WebKitNotification> take(std::vector<Shown>::iterator shown);

    GtkWindow* window_; // cleared when it is destroyed
    std::vector<Shown> shown_;
    std::uint64_t next_serial_ = 0;
    DesktopNotices notices_; // last: its answers stop before the rest goes
};

} // namespace koriv::host
