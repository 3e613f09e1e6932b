// A top document that cannot be shown: the address cannot be reached, its
// server does not answer in time, its certificate is not trusted, or the web
// process that showed it ended. The view then shows the host's error page,
// and comes back by itself: when the network comes up, and otherwise after
// a pause that grows from 1 to 60 seconds. A crashed page is reloaded at once
// the first time. A proxy login that the user did not give shows the page
// too, and only the user's "Try again" asks again.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "host/own_loads.hpp"

namespace koriv::host {

class LoadErrors {
public:
    // Loads through the host's own loads, which must outlive this.
    LoadErrors(std::chrono::milliseconds answer_limit, OwnLoads& loads);
    ~LoadErrors();
    LoadErrors(const LoadErrors&) = delete;
    LoadErrors& operator=(const LoadErrors&) = delete;

    // Looks after this view until it is destroyed (view_destroyed()).
    void look_after(WebKitWebView* web_view);
    void view_destroyed();

    // What the view tells (view_signals.*). The two failures answer whether
    // the host showed the failure (TRUE) or leaves it to the engine.
    void load_changed(WebKitWebView* web_view, WebKitLoadEvent event);
    bool load_failed(WebKitLoadEvent event, const char* uri, const GError* error);
    bool load_failed_with_tls_errors(const char* uri, GTlsCertificateFlags errors);
    void web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason);
    // The web process ended for a navigation the window would not show: no
    // crash of the page, so the view goes to this address at once.
    void come_back(const std::string& address);

    // The proxy asks the user for a login: the wait is the user's, not the
    // server's, until the login is given (or not). Without a login, a top
    // document still to come gives way to the error page (true).
    void login_asked();
    void login_given();
    bool login_refused();

private:
    static void on_network_monitor_network_changed(GNetworkMonitor* monitor, gboolean available,
                                                   gpointer self);
    static gboolean on_answer_limit_reached(gpointer self);
    static gboolean on_retry_pause_over(gpointer self);
    static gboolean on_page_stayed_up(gpointer self);

    // Shows the error page for this address and plans the next attempt.
    void fail(const std::string& address, std::string_view reason, std::string_view detail = {});
    void show_error_page(const std::string& address, std::string_view reason, std::string_view detail);
    void start_answer_timer();
    void retry();
    void show_words();
    void stop_timer(guint& source);

    struct ErrorWords {
        std::string address;
        std::string reason;
        std::string detail;
        bool operator==(const ErrorWords&) const = default;
    };

    std::chrono::milliseconds answer_limit_;
    OwnLoads& loads_;
    WebKitWebView* web_view_ = nullptr;
    GNetworkMonitor* network_monitor_ = nullptr; // GIO's, never freed
    std::string loading_address_;                // the address last started
    std::string failed_address_;                 // the address to come back to, or ""
    ErrorWords words_;                           // what the error page shows
    bool error_page_asked_ = false;              // the error page was loaded and nothing replaced it
    bool error_page_ready_ = false;              // its script has run: it takes words
    bool committed_ = false;                     // the load last started has shown its document
    bool waits_for_user_ = false;                // the error page shown retries only on the user's word
    std::chrono::seconds next_pause_{1};
    unsigned crashes_in_a_row_ = 0;
    guint answer_timer_ = 0;
    guint retry_timer_ = 0;
    guint stayed_up_timer_ = 0;
};

} // namespace koriv::host
