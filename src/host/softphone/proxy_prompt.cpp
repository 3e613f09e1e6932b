#include "host/softphone/proxy_prompt.hpp"

#include <signal.h>

#include <algorithm>
#include <string>

#include "host/child_processes.hpp"
#include "host/softphone/language.hpp"

namespace koriv::host {
namespace {

// The engine's own dialog has no Persian, and does not say that it is the
// proxy that asks.
struct PromptTexts {
    const char* title;
    const char* needs_login; // before the proxy's address
    const char* needs_login_end;
    const char* realm; // before the proxy's own words
    const char* not_accepted;
    const char* user;
    const char* password;
    const char* remember;
    const char* cancel;
    const char* log_in;
};

constexpr PromptTexts english{
    "Proxy login",
    "The proxy server ",
    " needs a user name and password to reach the network.",
    "The proxy says: ",
    "The proxy did not accept that login. Check it and try again.",
    "_User name",
    "_Password",
    "_Keep it in the desktop’s keyring",
    "_Cancel",
    "_Log in",
};

constexpr PromptTexts persian{
    "ورود به پراکسی",
    "سرور پراکسی ",
    " برای دسترسی به شبکه نام کاربری و گذرواژه می‌خواهد.",
    "پیام پراکسی: ",
    "پراکسی این نام کاربری و گذرواژه را نپذیرفت. آن‌ها را بررسی کنید و "
    "دوباره "
    "امتحان "
    "کنید.",
    "_نام کاربری",
    "_گذرواژه",
    "_نگه‌داشتن در جاکلیدی میزکار",
    "_لغو",
    "_ورود",
};

const PromptTexts& texts()
{
    return user_language() == "fa" ? persian : english;
}

// An address or a name of the proxy's own, kept in its own direction
// inside text of either direction.
std::string isolated(const std::string& text)
{
    return "\u2068" + text + "\u2069";
}

std::string proxy_address(WebKitAuthenticationRequest* request)
{
    return std::string(webkit_authentication_request_get_host(request)) + ":" +
           std::to_string(webkit_authentication_request_get_port(request));
}

bool same_proxy(WebKitAuthenticationRequest* one, WebKitAuthenticationRequest* other)
{
    return g_strcmp0(webkit_authentication_request_get_host(one),
                     webkit_authentication_request_get_host(other)) == 0 &&
           webkit_authentication_request_get_port(one) == webkit_authentication_request_get_port(other);
}

GtkWidget* wrapped_label(const std::string& text, bool bold)
{
    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    if (bold) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
    }
    return label;
}

GtkWidget* field(GtkWidget* grid, int row, const char* name)
{
    GtkWidget* label = gtk_label_new_with_mnemonic(name);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_widget_set_hexpand(entry, TRUE);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), entry, 1, row, 1, 1);
    return entry;
}

// The proxy that asked, as the engine's proxy settings name one.
std::string proxy_uri(WebKitAuthenticationRequest* request)
{
    GCharPtr uri(g_uri_join(G_URI_FLAGS_NONE, "http", nullptr, webkit_authentication_request_get_host(request),
                            int(webkit_authentication_request_get_port(request)), "", nullptr, nullptr));
    return uri.get();
}

// The engine's network session keeps one proxy login, and once that is
// turned down it never asks for one again: the page's next request, or the
// error page's "Try again", would fail without a word. Its network process,
// ended, is started afresh with the next load, which asks once more. The
// engine of Debian 13 starts that process without the system's proxy, and
// its loads would go around it: the proxy that asked is named to the engine
// first, and every later network process uses it.
void restart_network_session(WebKitWebsiteDataManager* data_manager, const std::string& proxy)
{
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(data_manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                           settings);
    webkit_network_proxy_settings_free(settings);
    for (const ChildProcess& child : child_processes())
        if (!child.ended && child.name.starts_with("WebKitNetworkP"))
            kill(child.pid, SIGTERM);
}

} // namespace

ProxyPrompt::ProxyPrompt(LoadErrors& load_errors, GtkWindow* window, WebKitWebsiteDataManager* data_manager)
    : load_errors_(load_errors), window_(window), data_manager_(data_manager)
{
}

ProxyPrompt::~ProxyPrompt()
{
    for (const auto& request : waiting_)
        g_signal_handlers_disconnect_by_data(request.get(), this);
    close_dialog();
}

void ProxyPrompt::ask(WebKitAuthenticationRequest* request)
{
    // A login kept in the keyring is used as it is, once; the prompt comes
    // only if the proxy turns it down.
    WebKitCredential* kept = webkit_authentication_request_get_proposed_credential(request);
    const bool use_kept =
        kept && !webkit_authentication_request_is_retry(request) && webkit_credential_has_password(kept);
    if (use_kept)
        webkit_authentication_request_authenticate(request, kept);
    if (kept)
        webkit_credential_free(kept);
    if (use_kept)
        return;

    waiting_.emplace_back(static_cast<WebKitAuthenticationRequest*>(g_object_ref(request)));
    g_signal_connect(request, "cancelled", G_CALLBACK(on_authentication_request_cancelled), this);
    load_errors_.login_asked();
    if (!dialog_)
        open_dialog(request);
}

void ProxyPrompt::open_dialog(WebKitAuthenticationRequest* request)
{
    const PromptTexts& words = texts();
    asked_ = request;
    dialog_ = gtk_dialog_new_with_buttons(
        words.title, window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), words.cancel,
        GTK_RESPONSE_CANCEL, words.log_in, GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT);
    gtk_window_set_resizable(GTK_WINDOW(dialog_), FALSE);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_box_pack_start(
        GTK_BOX(box),
        wrapped_label(words.needs_login + isolated(proxy_address(request)) + words.needs_login_end, true),
        FALSE, FALSE, 0);
    // The realm is the proxy's own text: shown as plain text, never as markup.
    if (const char* realm = webkit_authentication_request_get_realm(request); realm && *realm)
        gtk_box_pack_start(GTK_BOX(box), wrapped_label(words.realm + isolated(realm), false), FALSE, FALSE,
                           0);
    if (webkit_authentication_request_is_retry(request))
        gtk_box_pack_start(GTK_BOX(box), wrapped_label(words.not_accepted, false), FALSE, FALSE, 0);

    GtkWidget* grid = gtk_grid_new();
    gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
    gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
    user_ = field(grid, 0, words.user);
    password_ = field(grid, 1, words.password);
    gtk_entry_set_visibility(GTK_ENTRY(password_), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(password_), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);
    remember_ = nullptr;
    if (webkit_authentication_request_can_save_credentials(request)) {
        remember_ = gtk_check_button_new_with_mnemonic(words.remember);
        gtk_box_pack_start(GTK_BOX(box), remember_, FALSE, FALSE, 0);
    }
    // The name the proxy turned down, or the one kept, to correct.
    if (WebKitCredential* proposed = webkit_authentication_request_get_proposed_credential(request)) {
        if (const char* name = webkit_credential_get_username(proposed))
            gtk_entry_set_text(GTK_ENTRY(user_), name);
        webkit_credential_free(proposed);
    }

    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog_))), box);
    set_direction(dialog_, user_language() == "fa" ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
    g_signal_connect(dialog_, "response", G_CALLBACK(on_dialog_response), this);
    g_signal_connect(dialog_, "destroy", G_CALLBACK(on_dialog_destroy), this);
    gtk_widget_show_all(dialog_);
    gtk_widget_grab_focus(user_);
}

void ProxyPrompt::close_dialog()
{
    if (!dialog_)
        return;
    g_signal_handlers_disconnect_by_data(dialog_, this);
    GtkWidget* dialog = dialog_;
    dialog_ = user_ = password_ = remember_ = nullptr;
    asked_ = nullptr;
    gtk_widget_destroy(dialog);
}

void ProxyPrompt::on_dialog_response(GtkDialog*, gint response, gpointer self_pointer)
{
    auto* self = static_cast<ProxyPrompt*>(self_pointer);
    if (response != GTK_RESPONSE_ACCEPT) {
        self->answer(nullptr);
        return;
    }
    const bool keep = self->remember_ && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(self->remember_));
    WebKitCredential* credential = webkit_credential_new(
        gtk_entry_get_text(GTK_ENTRY(self->user_)), gtk_entry_get_text(GTK_ENTRY(self->password_)),
        keep ? WEBKIT_CREDENTIAL_PERSISTENCE_PERMANENT : WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    self->answer(credential);
    webkit_credential_free(credential);
}

void ProxyPrompt::on_dialog_destroy(GtkWidget*, gpointer self_pointer)
{
    auto* self = static_cast<ProxyPrompt*>(self_pointer);
    self->dialog_ = self->user_ = self->password_ = self->remember_ = nullptr;
    self->asked_ = nullptr;
}

void ProxyPrompt::on_authentication_request_cancelled(WebKitAuthenticationRequest* request,
                                                      gpointer self_pointer)
{
    auto* self = static_cast<ProxyPrompt*>(self_pointer);
    g_signal_handlers_disconnect_by_data(request, self);
    std::erase_if(self->waiting_, [request](const auto& waiting) { return waiting.get() == request; });
    // The load that needed it is gone (another replaced it): nothing to ask.
    if (request == self->asked_) {
        self->close_dialog();
        if (!self->waiting_.empty())
            self->open_dialog(self->waiting_.front().get());
    }
}

void ProxyPrompt::answer(WebKitCredential* credential)
{
    WebKitAuthenticationRequest* asked = asked_;
    const std::string proxy = proxy_uri(asked);
    close_dialog();
    std::vector<GObjectPtr<WebKitAuthenticationRequest>> answered;
    const auto others = std::stable_partition(waiting_.begin(), waiting_.end(), [asked](const auto& waiting) {
        return same_proxy(waiting.get(), asked);
    });
    std::move(waiting_.begin(), others, std::back_inserter(answered));
    waiting_.erase(waiting_.begin(), others);

    // Without a login, a document still to come gives way to the error page;
    // a request of a page already shown goes on without one, and fails.
    const bool page_replaced = !credential && load_errors_.login_refused();
    if (credential)
        load_errors_.login_given();
    for (const auto& request : answered) {
        g_signal_handlers_disconnect_by_data(request.get(), this);
        if (page_replaced)
            webkit_authentication_request_cancel(request.get());
        else
            webkit_authentication_request_authenticate(request.get(), credential);
    }
    if (!credential)
        restart_network_session(data_manager_, proxy);
    if (!waiting_.empty())
        open_dialog(waiting_.front().get());
}

} // namespace koriv::host
