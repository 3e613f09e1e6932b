#include "host/view_signals.hpp"

#include "host/softphone/page_defaults.hpp"

namespace koriv::host {

ViewSignals::ViewSignals(WebKitWebView* web_view, Concerns concerns)
    : web_view_(web_view), concerns_(std::move(concerns))
{
    const struct {
        const char* name;
        GCallback handler;
    } signals[] = {
        {"decide-policy", G_CALLBACK(on_web_view_decide_policy)},
        {"create", G_CALLBACK(on_web_view_create)},
        {"load-changed", G_CALLBACK(on_web_view_load_changed)},
        {"load-failed", G_CALLBACK(on_web_view_load_failed)},
        {"load-failed-with-tls-errors", G_CALLBACK(on_web_view_load_failed_with_tls_errors)},
        {"web-process-terminated", G_CALLBACK(on_web_view_web_process_terminated)},
        {"permission-request", G_CALLBACK(on_web_view_permission_request)},
        {"authenticate", G_CALLBACK(on_web_view_authenticate)},
        {"show-notification", G_CALLBACK(on_web_view_show_notification)},
        {"context-menu", G_CALLBACK(on_web_view_context_menu)},
        {"user-message-received", G_CALLBACK(on_web_view_user_message_received)},
        {"destroy", G_CALLBACK(on_web_view_destroy)},
    };
    for (const auto& signal : signals)
        g_signal_connect(web_view, signal.name, signal.handler, this);
}

ViewSignals::~ViewSignals()
{
    disconnect();
}

void ViewSignals::disconnect()
{
    if (web_view_)
        g_signal_handlers_disconnect_by_data(web_view_, this);
    web_view_ = nullptr;
}

// Navigations of the window and its frames, new windows, and responses.
gboolean ViewSignals::on_web_view_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                                WebKitPolicyDecisionType type, gpointer self_pointer)
{
    auto& concerns = static_cast<ViewSignals*>(self_pointer)->concerns_;
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        // 1. Only what the window can show stays in it.
        if (keep_to_shown_schemes(web_view, navigation))
            return TRUE;
        // 2. The program's own pages are the host's, and no site that ended
        // the web process is visited again.
        WebKitURIRequest* request =
            webkit_navigation_action_get_request(webkit_navigation_policy_decision_get_navigation_action(navigation));
        const char* uri = webkit_uri_request_get_uri(request);
        const std::string_view address = uri ? uri : "";
        SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
        const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
        const OwnLoads::Judgement judgement = concerns.own_loads.judge(address);
        if (judgement == OwnLoads::Judgement::refused ||
            concerns.traps.refuses(address, referrer ? referrer : "", judgement == OwnLoads::Judgement::by_host)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        concerns.traps.started(address);
        // 3. An admitted top document may ring.
        return let_admitted_page_play(navigation, concerns.top);
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // Never a second view: the address goes outside, after a click.
        open_outside(web_view, webkit_navigation_policy_decision_get_navigation_action(
                                   WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        concerns.traps.answered(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response)));
        // What the view cannot show may become a download.
        return concerns.downloads.decide_response(response);
    }
    }
    return FALSE;
}

// window.open: the engine asks for a view only after a click; it gets none.
GtkWidget* ViewSignals::on_web_view_create(WebKitWebView* web_view, WebKitNavigationAction* action, gpointer)
{
    open_outside(web_view, action);
    return nullptr;
}

void ViewSignals::on_web_view_load_changed(WebKitWebView* web_view, WebKitLoadEvent event,
                                           gpointer self_pointer)
{
    auto& concerns = static_cast<ViewSignals*>(self_pointer)->concerns_;
    // The document first: whatever comes after judges the new one.
    concerns.top.load_changed(web_view, event);
    if (event == WEBKIT_LOAD_COMMITTED) {
        concerns.traps.document_changed();
        concerns.foreign_bar.document_changed(concerns.top);
    }
    concerns.load_errors.load_changed(web_view, event);
}

gboolean ViewSignals::on_web_view_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error,
                                              gpointer self_pointer)
{
    auto& concerns = static_cast<ViewSignals*>(self_pointer)->concerns_;
    // Debian 13's engine refuses a redirect to file: this way, naming it a restricted port.
    if (event == WEBKIT_LOAD_STARTED && uri &&
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) &&
        concerns.traps.refused_in_place(uri)) {
        concerns.load_errors.come_back(concerns.traps.way_back(concerns.home));
        return TRUE;
    }
    return concerns.load_errors.load_failed(event, uri, error);
}

gboolean ViewSignals::on_web_view_load_failed_with_tls_errors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                                              GTlsCertificateFlags errors,
                                                              gpointer self_pointer)
{
    auto& concerns = static_cast<ViewSignals*>(self_pointer)->concerns_;
    return concerns.load_errors.load_failed_with_tls_errors(uri, errors);
}

void ViewSignals::on_web_view_web_process_terminated(WebKitWebView* web_view,
                                                     WebKitWebProcessTerminationReason reason,
                                                     gpointer self_pointer)
{
    auto& concerns = static_cast<ViewSignals*>(self_pointer)->concerns_;
    // 1. A process that the engine ended for a navigation is no crash of the page.
    const bool trapped = reason == WEBKIT_WEB_PROCESS_CRASHED && concerns.traps.process_crashed();
    // 2. Answers still on their way belong to a document that has gone.
    concerns.top.web_process_terminated();
    // 3. The window comes back.
    if (trapped)
        concerns.load_errors.come_back(concerns.traps.way_back(concerns.home));
    else
        concerns.load_errors.web_process_terminated(web_view, reason);
}

gboolean ViewSignals::on_web_view_permission_request(WebKitWebView*, WebKitPermissionRequest* request,
                                                     gpointer self_pointer)
{
    answer_permission_request(request, static_cast<ViewSignals*>(self_pointer)->concerns_.top);
    return TRUE;
}

gboolean ViewSignals::on_web_view_authenticate(WebKitWebView* web_view, WebKitAuthenticationRequest* request,
                                               gpointer self_pointer)
{
    auto& concerns = static_cast<ViewSignals*>(self_pointer)->concerns_;
    // 1. A proxy's login is the user's to give, whatever page needs it.
    if (webkit_authentication_request_is_for_proxy(request)) {
        concerns.proxy_prompt.ask(request);
        return TRUE;
    }
    // 2. A server's is the access list's.
    return answer_login(web_view, request, concerns.top);
}

// Returns TRUE: the host shows it, not the engine.
gboolean ViewSignals::on_web_view_show_notification(WebKitWebView*, WebKitNotification* notification,
                                                    gpointer self_pointer)
{
    static_cast<ViewSignals*>(self_pointer)->concerns_.notifications.show(notification);
    return TRUE;
}

// Returns FALSE: the menu, as edited, is shown.
gboolean ViewSignals::on_web_view_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                               WebKitHitTestResult* hit, gpointer self_pointer)
{
    static_cast<ViewSignals*>(self_pointer)->concerns_.downloads.edit_context_menu(menu, hit);
    return FALSE;
}

gboolean ViewSignals::on_web_view_user_message_received(WebKitWebView*, WebKitUserMessage* message,
                                                        gpointer self_pointer)
{
    return static_cast<ViewSignals*>(self_pointer)->concerns_.user_message(message);
}

void ViewSignals::on_web_view_destroy(GtkWidget*, gpointer self_pointer)
{
    auto* self = static_cast<ViewSignals*>(self_pointer);
    self->concerns_.downloads.view_destroyed();
    self->concerns_.load_errors.view_destroyed();
    self->disconnect();
}

} // namespace koriv::host
