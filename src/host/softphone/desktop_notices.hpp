// A client of the desktop's notification service (org.freedesktop.Notifications
// on the session bus), for the host's own notices and the pages' alike.
// Summaries and bodies are plain text: a body goes escaped to a service that
// reads markup in it, so that whatever it holds is shown as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gio/gio.h>

#include "host/gobject_ptr.hpp"

namespace koriv::host {

struct DesktopNotice {
    std::string summary;
    std::string body;
    std::string icon;       // an icon name, or none
    std::string category;   // the "category" hint, or none
    bool clickable = false; // a click on it is reported
};

class DesktopNotices {
public:
    // What the service says of the notices it shows, by their ids.
    struct Events {
        // activation_token: the one the service sent for this click, for
        // bringing a window forward (on Wayland a compositor lets a window take
        // the focus only with one); empty when it sent none.
        std::function<void(std::uint32_t id, const std::string& activation_token)> clicked;
        std::function<void(std::uint32_t id)> closed; // gone, whatever the reason
    };

    explicit DesktopNotices(Events events = {});
    // Drops every answer still to come.
    ~DesktopNotices();
    DesktopNotices(const DesktopNotices&) = delete;
    DesktopNotices& operator=(const DesktopNotices&) = delete;

    // Hands the notice to the service; shown gets the id that the service
    // gave it. Without a service nothing is shown and shown is not called.
    void send(DesktopNotice notice, std::function<void(std::uint32_t id)> shown = {});

    // Takes a shown notice off the desktop.
    void close(std::uint32_t id);

private:
    struct Sending;
    static void on_session_bus_ready(GObject* source, GAsyncResult* result, gpointer sending);
    static void on_capabilities_answered(GObject* bus, GAsyncResult* result, gpointer sending);
    static void on_notify_answered(GObject* bus, GAsyncResult* result, gpointer sending);
    static void on_service_signal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                  const gchar* interface, const gchar* name, GVariant* parameters,
                                  gpointer self);

    void use_bus(GDBusConnection* bus);

    Events events_;
    GObjectPtr<GCancellable> cancellable_;
    GObjectPtr<GDBusConnection> bus_;
    guint subscription_ = 0; // to the service's signals, on bus_
    // The service sends a click's token just before the click itself.
    std::uint32_t token_id_ = 0;
    std::string token_;
};

} // namespace koriv::host
