#include "host/softphone/load_errors.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/gobject_ptr.hpp"
#include "host/softphone/language.hpp"
#include "host/local_content.hpp"

namespace koriv::host {
namespace {

constexpr std::chrono::seconds longest_pause{60};
// A page that has run this long counts as back: the next failure starts
// again from the shortest pause, and the next crash is reloaded at once.
constexpr std::chrono::seconds back_after{30};

std::string error_page_base()
{
    return local_address(error_page_path.substr(1));
}

bool is_error_page(std::string_view address)
{
    const std::string base = error_page_base();
    return address.starts_with(base) && (address.size() == base.size() || address[base.size()] == '?');
}

// The engine's error in the words of the error page; nothing for the
// failures that are not ours to show (a load replaced by another, a
// response turned into a download, an address the engine may not load).
std::string_view reason_of(const GError* error, bool network_available)
{
    if (error->domain == WEBKIT_NETWORK_ERROR)
        return error->code == WEBKIT_NETWORK_ERROR_CANCELLED ? "" : "failed";
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR)
        return "";
    if (error->domain == G_RESOLVER_ERROR)
        return network_available ? "dns" : "offline";
    if (error->domain == G_TLS_ERROR)
        return "tls";
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CANCELLED:
            // The engine gives up on a server that takes the connection and
            // never answers the secure handshake (after 10 s). A load that
            // another replaced fails with WebKit's own cancellation instead.
            return "timeout";
        case G_IO_ERROR_CONNECTION_REFUSED:
            return "refused";
        case G_IO_ERROR_NETWORK_UNREACHABLE:
        case G_IO_ERROR_HOST_UNREACHABLE:
            return network_available ? "unreachable" : "offline";
        case G_IO_ERROR_TIMED_OUT:
            return "timeout";
        case G_IO_ERROR_CONNECTION_CLOSED:
        case G_IO_ERROR_NOT_CONNECTED:
            return "closed";
        default:
            break;
        }
    }
    return "failed";
}

// The certificate's problems, as the error page names them, comma-separated.
std::string certificate_problems(GTlsCertificateFlags errors)
{
    static constexpr std::pair<GTlsCertificateFlags, const char*> names[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown-ca"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "bad-identity"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not-activated"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "generic-error"},
    };
    std::string problems;
    // Appended in place: GCC 12 warns falsely (-Wrestrict) about
    // "…" + std::string at -O3.
    for (const auto& [flag, name] : names) {
        if (errors & flag) {
            if (!problems.empty())
                problems += ',';
            problems += name;
        }
    }
    return problems.empty() ? "generic-error" : problems;
}

} // namespace

LoadErrors::LoadErrors(std::chrono::milliseconds answer_limit, OwnLoads& loads)
    : answer_limit_(answer_limit), loads_(loads)
{
}

LoadErrors::~LoadErrors()
{
    view_destroyed();
}

void LoadErrors::look_after(WebKitWebView* web_view)
{
    web_view_ = web_view;
    network_monitor_ = g_network_monitor_get_default();
    g_signal_connect(network_monitor_, "network-changed", G_CALLBACK(on_network_monitor_network_changed),
                     this);
}

void LoadErrors::view_destroyed()
{
    stop_timer(answer_timer_);
    stop_timer(retry_timer_);
    stop_timer(stayed_up_timer_);
    if (network_monitor_)
        g_signal_handlers_disconnect_by_data(network_monitor_, this);
    network_monitor_ = nullptr;
    web_view_ = nullptr;
}

void LoadErrors::stop_timer(guint& source)
{
    if (source)
        g_source_remove(source);
    source = 0;
}

void LoadErrors::load_changed(WebKitWebView* web_view, WebKitLoadEvent event)
{
    const std::string address = webkit_web_view_get_uri(web_view) ? webkit_web_view_get_uri(web_view) : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
        error_page_ready_ = false;
        loading_address_ = address;
        committed_ = false;
        start_answer_timer();
        break;
    case WEBKIT_LOAD_COMMITTED:
        stop_timer(answer_timer_);
        committed_ = true;
        if (is_error_page(address))
            break;
        failed_address_.clear();
        waits_for_user_ = false;
        error_page_asked_ = false;
        stop_timer(retry_timer_);
        stop_timer(stayed_up_timer_);
        stayed_up_timer_ =
            g_timeout_add(guint(std::chrono::milliseconds(back_after).count()), on_page_stayed_up, this);
        break;
    case WEBKIT_LOAD_FINISHED:
        // The page's script has run: it shows what the host gives it.
        error_page_ready_ = error_page_asked_ && is_error_page(address);
        show_words();
        break;
    }
}

bool LoadErrors::load_failed(WebKitLoadEvent event, const char* uri, const GError* error)
{
    // Only a document that never arrived; one that broke off part-way stays as far as it came.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED || !uri || !is_web_address(uri))
        return false;
    // A load that a newer one replaced: the newer one decides.
    if (loading_address_ != uri)
        return true;
    const std::string_view reason = reason_of(error, g_network_monitor_get_network_available(network_monitor_));
    if (reason.empty())
        return false;
    fail(uri, reason);
    return true;
}

// Never bypassable: the page says what is wrong with the certificate, and
// nothing lets the user go on to the site.
bool LoadErrors::load_failed_with_tls_errors(const char* uri, GTlsCertificateFlags errors)
{
    fail(uri ? uri : "", "certificate", certificate_problems(errors));
    return true;
}

void LoadErrors::web_process_terminated(WebKitWebView* web_view, WebKitWebProcessTerminationReason reason)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    stop_timer(answer_timer_);
    stop_timer(stayed_up_timer_);
    error_page_asked_ = false; // whatever it showed is gone
    error_page_ready_ = false;
    const char* shown = webkit_web_view_get_uri(web_view);
    std::string address = shown ? shown : "";
    if (is_error_page(address) || address.empty())
        address = failed_address_;
    if (address.empty())
        return;
    if (crashes_in_a_row_++ == 0) {
        loads_.load(web_view, address);
        return;
    }
    fail(address, "crashed");
}

void LoadErrors::come_back(const std::string& address)
{
    stop_timer(answer_timer_);
    stop_timer(retry_timer_);
    error_page_asked_ = false;
    error_page_ready_ = false;
    if (web_view_ && !address.empty())
        loads_.load(web_view_, address);
}

void LoadErrors::on_network_monitor_network_changed(GNetworkMonitor*, gboolean available,
                                                    gpointer self_pointer)
{
    auto* self = static_cast<LoadErrors*>(self_pointer);
    if (!available || self->failed_address_.empty() || self->waits_for_user_)
        return;
    self->next_pause_ = std::chrono::seconds(1);
    self->retry();
}

gboolean LoadErrors::on_answer_limit_reached(gpointer self_pointer)
{
    auto* self = static_cast<LoadErrors*>(self_pointer);
    self->answer_timer_ = 0;
    self->fail(self->loading_address_, "timeout");
    return G_SOURCE_REMOVE;
}

gboolean LoadErrors::on_retry_pause_over(gpointer self_pointer)
{
    auto* self = static_cast<LoadErrors*>(self_pointer);
    self->retry_timer_ = 0;
    self->retry();
    return G_SOURCE_REMOVE;
}

gboolean LoadErrors::on_page_stayed_up(gpointer self_pointer)
{
    auto* self = static_cast<LoadErrors*>(self_pointer);
    self->stayed_up_timer_ = 0;
    self->next_pause_ = std::chrono::seconds(1);
    self->crashes_in_a_row_ = 0;
    return G_SOURCE_REMOVE;
}

void LoadErrors::login_asked()
{
    stop_timer(answer_timer_);
}

void LoadErrors::login_given()
{
    start_answer_timer();
}

// A login asked for by something of a page already shown only fails that
// request; the page stays.
bool LoadErrors::login_refused()
{
    // A navigation from the error page's "Try again" starts under the error
    // page's address.
    const std::string& address = is_web_address(loading_address_) ? loading_address_ : failed_address_;
    if (committed_ || !is_web_address(address) || !web_view_)
        return false;
    waits_for_user_ = true;
    show_error_page(address, "proxy-login", {});
    return true;
}

void LoadErrors::start_answer_timer()
{
    // A server that takes the connection and never answers would otherwise
    // leave the window blank for good.
    stop_timer(answer_timer_);
    if (!committed_ && is_web_address(loading_address_))
        answer_timer_ = g_timeout_add(guint(answer_limit_.count()), on_answer_limit_reached, this);
}

void LoadErrors::fail(const std::string& address, std::string_view reason, std::string_view detail)
{
    waits_for_user_ = false;
    show_error_page(address, reason, detail);
    retry_timer_ =
        g_timeout_add(guint(std::chrono::milliseconds(next_pause_).count()), on_retry_pause_over, this);
    next_pause_ = std::min(next_pause_ * 2, std::chrono::seconds(longest_pause));
}

void LoadErrors::show_error_page(const std::string& address, std::string_view reason, std::string_view detail)
{
    stop_timer(answer_timer_);
    stop_timer(retry_timer_);
    failed_address_ = address;
    // A failed attempt leaves the error page in place, with new words if need be: no flicker.
    const ErrorWords words{address, std::string(reason), std::string(detail)};
    const bool changed = words != words_;
    words_ = words;
    if (!error_page_asked_) {
        error_page_asked_ = true;
        loads_.load(web_view_, error_page_base());
    } else if (changed) {
        show_words();
    }
}

void LoadErrors::retry()
{
    stop_timer(retry_timer_);
    if (!failed_address_.empty())
        loads_.load(web_view_, failed_address_);
}

// The error page's words come from what the host showed, never from its
// address: no page can make it say something else.
void LoadErrors::show_words()
{
    if (!error_page_ready_ || !web_view_)
        return;
    const nlohmann::json words = {
        {"address", words_.address},
        {"reason", words_.reason},
        {"detail", words_.detail},
        {"language", std::string(user_language())},
        {"retry", is_web_address(words_.address) ? words_.address : ""},
    };
    const std::string script =
        "window.korivErrorPage?.(" + words.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    webkit_web_view_evaluate_javascript(web_view_, script.data(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace koriv::host
