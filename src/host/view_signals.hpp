// The one owner of a window's web-view signals. Each signal that the engine
// emits is connected once, here, and its handler asks the concerns that care
// (the top document, load failures, downloads, the softphone's page
// defaults) in the order written in its body: that order is the policy.
#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/softphone/downloads.hpp"
#include "host/softphone/foreign_bar.hpp"
#include "host/own_loads.hpp"
#include "host/softphone/load_errors.hpp"
#include "host/softphone/navigation_traps.hpp"
#include "host/softphone/notifications.hpp"
#include "host/softphone/proxy_prompt.hpp"
#include "host/top_document.hpp"

namespace koriv::host {

class ViewSignals {
public:
    struct Concerns {
        TopDocument& top;
        OwnLoads& own_loads;
        NavigationTraps& traps;
        LoadErrors& load_errors;
        Downloads& downloads;
        PageNotifications& notifications;
        ForeignBar& foreign_bar;
        ProxyPrompt& proxy_prompt;
        std::string home; // the address of the window's content
        // A message from the host's web-process extension; whether it was one of ours.
        std::function<bool(WebKitUserMessage* message)> user_message;
    };

    // Connects to the view; disconnects when this goes or the view does,
    // whichever comes first. The concerns must outlive this.
    ViewSignals(WebKitWebView* web_view, Concerns concerns);
    ~ViewSignals();
    ViewSignals(const ViewSignals&) = delete;
    ViewSignals& operator=(const ViewSignals&) = delete;

private:
    static gboolean on_web_view_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_web_view_create(WebKitWebView* web_view, WebKitNavigationAction* action,
                                         gpointer self);
    static void on_web_view_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer self);
    static gboolean on_web_view_load_failed(WebKitWebView* web_view, WebKitLoadEvent event, gchar* uri,
                                            GError* error, gpointer self);
    static gboolean on_web_view_load_failed_with_tls_errors(WebKitWebView* web_view, gchar* uri,
                                                            GTlsCertificate* certificate,
                                                            GTlsCertificateFlags errors, gpointer self);
    static void on_web_view_web_process_terminated(WebKitWebView* web_view,
                                                   WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean on_web_view_permission_request(WebKitWebView* web_view, WebKitPermissionRequest* request,
                                                   gpointer self);
    static gboolean on_web_view_authenticate(WebKitWebView* web_view, WebKitAuthenticationRequest* request,
                                             gpointer self);
    static gboolean on_web_view_show_notification(WebKitWebView* web_view, WebKitNotification* notification,
                                                  gpointer self);
    static gboolean on_web_view_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu,
                                             GdkEvent* event, WebKitHitTestResult* hit, gpointer self);
    static gboolean on_web_view_user_message_received(WebKitWebView* web_view, WebKitUserMessage* message,
                                                      gpointer self);
    static void on_web_view_destroy(GtkWidget* web_view, gpointer self);

    void disconnect();

    WebKitWebView* web_view_; // cleared once the view is destroyed
    Concerns concerns_;
};

} // namespace koriv::host
