#include "host/softphone/desktop_notices.hpp"

#include <memory>
#include <utility>

namespace koriv::host {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";

// Each of these means that the service reads tags in a body.
bool reads_markup(const gchar* const* capabilities)
{
    for (const char* capability : {"body-markup", "body-hyperlinks", "body-images"}) {
        if (g_strv_contains(capabilities, capability))
            return true;
    }
    return false;
}

GVariant* notify_parameters(const DesktopNotice& notice, bool body_is_markup)
{
    GCharPtr body(body_is_markup ? g_markup_escape_text(notice.body.c_str(), -1)
                                 : g_strdup(notice.body.c_str()));
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (notice.clickable) {
        // The action a click on the notice itself invokes; it has no button.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "");
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The launcher's name, which the program is named after: the desktop shows
    // its icon and name beside the notice.
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(g_get_prgname()));
    if (!notice.category.empty())
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(notice.category.c_str()));
    return g_variant_new("(susssasa{sv}i)", g_get_application_name(), 0u, notice.icon.c_str(),
                         notice.summary.c_str(), body.get(), &actions, &hints, -1);
}

} // namespace

// One notice on its way to the service. Once the client's cancellable is
// cancelled, the answers come back as cancelled and never reach the client.
struct DesktopNotices::Sending {
    DesktopNotices* client;
    DesktopNotice notice;
    std::function<void(std::uint32_t id)> shown;
};

DesktopNotices::DesktopNotices(Events events) : events_(std::move(events)), cancellable_(g_cancellable_new())
{
}

DesktopNotices::~DesktopNotices()
{
    g_cancellable_cancel(cancellable_.get());
    if (subscription_ != 0)
        g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void DesktopNotices::send(DesktopNotice notice, std::function<void(std::uint32_t id)> shown)
{
    auto sending = std::make_unique<Sending>(Sending{this, std::move(notice), std::move(shown)});
    if (!bus_) {
        g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_session_bus_ready, sending.release());
        return;
    }
    // Its capabilities first, every time: a body is markup only where the
    // service that runs now says so.
    g_dbus_connection_call(bus_.get(), service_name, service_path, service_interface, "GetCapabilities",
                           nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           on_capabilities_answered, sending.release());
}

void DesktopNotices::close(std::uint32_t id)
{
    if (!bus_ || id == 0)
        return;
    g_dbus_connection_call(bus_.get(), service_name, service_path, service_interface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                           nullptr);
}

void DesktopNotices::on_session_bus_ready(GObject*, GAsyncResult* result, gpointer sending_pointer)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(sending_pointer));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return; // no session bus, or the client has gone
    DesktopNotices& client = *sending->client;
    client.use_bus(bus);
    client.send(std::move(sending->notice), std::move(sending->shown));
}

// The first bus is kept; signals are watched from before the first notice.
void DesktopNotices::use_bus(GDBusConnection* bus)
{
    if (bus_) {
        g_object_unref(bus);
        return;
    }
    bus_.reset(bus);
    if (events_.clicked || events_.closed)
        subscription_ = g_dbus_connection_signal_subscribe(bus, service_name, service_interface, nullptr,
                                                           service_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                           on_service_signal, this, nullptr);
}

void DesktopNotices::on_capabilities_answered(GObject* bus, GAsyncResult* result, gpointer sending_pointer)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(sending_pointer));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply)
        return; // no notification service: nobody to tell
    const gchar** capabilities = nullptr;
    g_variant_get(reply, "(^a&s)", &capabilities);
    const bool markup = reads_markup(capabilities);
    g_free(capabilities);
    g_variant_unref(reply);
    GVariant* parameters = notify_parameters(sending->notice, markup);
    GCancellable* cancellable = sending->client->cancellable_.get();
    g_dbus_connection_call(G_DBUS_CONNECTION(bus), service_name, service_path, service_interface, "Notify",
                           parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
                           on_notify_answered, sending.release());
}

void DesktopNotices::on_notify_answered(GObject* bus, GAsyncResult* result, gpointer sending_pointer)
{
    std::unique_ptr<Sending> sending(static_cast<Sending*>(sending_pointer));
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (!reply)
        return;
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (sending->shown)
        sending->shown(id);
}

// The service may tell every client of every notice: ids that are not ours
// mean nothing to the listeners.
void DesktopNotices::on_service_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                       const gchar* name, GVariant* parameters, gpointer self_pointer)
{
    auto& self = *static_cast<DesktopNotices*>(self_pointer);
    const Events& events = self.events_;
    std::uint32_t id = 0;
    const char* text = nullptr;
    if (g_str_equal(name, "ActivationToken") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        g_variant_get(parameters, "(u&s)", &id, &text);
        self.token_id_ = id;
        self.token_ = text;
    } else if (g_str_equal(name, "ActionInvoked") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        g_variant_get(parameters, "(u&s)", &id, &text);
        // A token is good for the one click it came with.
        std::string token = std::exchange(self.token_, {});
        if (std::exchange(self.token_id_, 0) != id)
            token.clear();
        if (events.clicked && g_str_equal(text, "default"))
            events.clicked(id, token);
    } else if (g_str_equal(name, "NotificationClosed") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        g_variant_get(parameters, "(uu)", &id, nullptr);
        if (events.closed)
            events.closed(id);
    }
}

} // namespace koriv::host
