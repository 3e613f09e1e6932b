// A proxy that asks for a login: the proxy belongs to the user's network, so
// the user is asked, in the host's own dialog and language, whatever page
// the request is for. A login is kept for the session, or in the desktop's
// keyring when the user says so and the engine can. One prompt at a time;
// requests that arrive meanwhile get the same answer. While the prompt is
// open the window's wait is the user's (LoadErrors). A prompt turned down
// leaves the error page that says why when the document was still to come;
// a page already shown stays, and the request that asked fails.
#pragma once

#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/gobject_ptr.hpp"
#include "host/softphone/load_errors.hpp"

namespace koriv::host {

class ProxyPrompt {
public:
    // Prompts over this window, for the view of this data manager.
    ProxyPrompt(LoadErrors& load_errors, GtkWindow* window, WebKitWebsiteDataManager* data_manager);
    ~ProxyPrompt();
    ProxyPrompt(const ProxyPrompt&) = delete;
    ProxyPrompt& operator=(const ProxyPrompt&) = delete;

    // Answers this request, now or once the user has.
    void ask(WebKitAuthenticationRequest* request);

private:
    static void on_dialog_response(GtkDialog* dialog, gint response, gpointer self);
    static void on_dialog_destroy(GtkWidget* dialog, gpointer self);
    static void on_authentication_request_cancelled(WebKitAuthenticationRequest* request, gpointer self);

    void open_dialog(WebKitAuthenticationRequest* request);
    void close_dialog();
    // Gives every waiting request for the asked proxy this credential (none:
    // the user said no), then asks for the next proxy, if one waits.
    void answer(WebKitCredential* credential);

    LoadErrors& load_errors_;
    GtkWindow* window_;
    WebKitWebsiteDataManager* data_manager_;
    std::vector<GObjectPtr<WebKitAuthenticationRequest>> waiting_;
    WebKitAuthenticationRequest* asked_ = nullptr; // the waiting request the dialog names
    GtkWidget* dialog_ = nullptr;                  // owned by GTK; cleared when it is destroyed
    GtkWidget* user_ = nullptr;
    GtkWidget* password_ = nullptr;
    GtkWidget* remember_ = nullptr; // only when the engine can keep a login in the keyring
};

} // namespace koriv::host
