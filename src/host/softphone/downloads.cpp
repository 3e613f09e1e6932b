#include "host/softphone/downloads.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "host/softphone/download_names.hpp"
#include "host/gobject_ptr.hpp"
#include "host/softphone/language.hpp"

namespace koriv::host {
namespace {

// One download we save: where its bytes go while it runs, and where they end up.
struct Saving {
    std::string folder;
    std::string name;
    std::string temporary;
    bool failed = false;
};

constexpr const char* saving_key = "koriv-saving";

Saving* saving_of(WebKitDownload* download)
{
    return static_cast<Saving*>(g_object_get_data(G_OBJECT(download), saving_key));
}

// The desktop's download folder; a folder set to the home folder means
// "none" to the desktop, and then ~/Downloads is used.
std::string download_folder()
{
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (configured && std::string_view(configured) != g_get_home_dir())
        return configured;
    GCharPtr fallback(g_build_filename(g_get_home_dir(), "Downloads", nullptr));
    return fallback.get();
}

// "scheme://host[:port]" of an address, also for the origin inside a blob:
// address; "" when it has none.
std::string document_origin(std::string_view address)
{
    if (address.starts_with("blob:"))
        address.remove_prefix(5);
    return origin_of(address);
}

// Moves the finished file to the first free name: never over an existing
// file, even one that appears while we look.
std::optional<std::string> move_to_free_name(const Saving& saving)
{
    for (unsigned n = 0; n < 10000; ++n) {
        const std::string name = n == 0 ? saving.name : numbered_file_name(saving.name, n);
        GCharPtr path(g_build_filename(saving.folder.c_str(), name.c_str(), nullptr));
        if (renameat2(AT_FDCWD, saving.temporary.c_str(), AT_FDCWD, path.get(), RENAME_NOREPLACE) == 0)
            return name;
        if (errno == EEXIST)
            continue;
        // A file system without the no-replace rename: a new link fails on a taken name too.
        if (errno != EINVAL || link(saving.temporary.c_str(), path.get()) != 0) {
            if (errno == EEXIST)
                continue;
            return std::nullopt;
        }
        unlink(saving.temporary.c_str());
        return name;
    }
    return std::nullopt;
}

// "Download complete", naming the file.
DesktopNotice saved_notice(const std::string& name)
{
    const bool persian = user_language() == "fa";
    DesktopNotice notice;
    notice.summary = persian ? "\xd8\xa8\xd8\xa7\xd8\xb1\xda\xaf\xdb\x8c\xd8\xb1\xdb\x8c "
                               "\xd8\xaa\xd9\x85\xd8\xa7\xd9\x85 \xd8\xb4\xd8\xaf" // "بارگیری تمام شد"
                             : "Download complete";
    notice.body = name;
    notice.icon = "folder-download";
    notice.category = "transfer.complete";
    return notice;
}

gboolean on_download_decide_destination(WebKitDownload* download, gchar* suggested, gpointer)
{
    Saving& saving = *saving_of(download);
    saving.folder = download_folder();
    saving.name = plain_file_name(suggested ? suggested : "");
    if (g_mkdir_with_parents(saving.folder.c_str(), 0755) != 0) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // Hidden while it runs; the name is ours alone from here on.
    GCharPtr pattern(
        g_build_filename(saving.folder.c_str(), ("." + saving.name + ".XXXXXX.part").c_str(), nullptr));
    const int fd = g_mkstemp_full(pattern.get(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        webkit_download_cancel(download);
        return TRUE;
    }
    close(fd);
    saving.temporary = pattern.get();
    GCharPtr uri(g_filename_to_uri(saving.temporary.c_str(), nullptr, nullptr));
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer)
{
    Saving& saving = *saving_of(download);
    saving.failed = true;
    if (!saving.temporary.empty())
        unlink(saving.temporary.c_str());
}

// A download still running when its view goes (the program quits): the
// engine may not get to say that it failed before the process ends, so its
// files go now, the engine's own partial file beside ours included.
void abandon(WebKitDownload* download)
{
    on_download_failed(download, nullptr, nullptr);
    const Saving& saving = *saving_of(download);
    if (!saving.temporary.empty())
        unlink((saving.temporary + ".wkdownload").c_str());
    webkit_download_cancel(download);
}

// A connection that ends early can pass for the end of the body; the length
// the server announced tells. (Encoded bodies are counted decoded, so they
// cannot be compared.)
bool cut_short(WebKitDownload* download)
{
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (!response)
        return false;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* encoding = headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
    if (encoding && g_ascii_strcasecmp(encoding, "identity") != 0)
        return false;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    return announced > 0 && webkit_download_get_received_data_length(download) < announced;
}

// A download that has ended, well or not: the name it was saved under, if it was.
std::optional<std::string> put_in_place(WebKitDownload* download)
{
    Saving& saving = *saving_of(download);
    if (saving.failed || saving.temporary.empty())
        return std::nullopt;
    if (cut_short(download)) {
        unlink(saving.temporary.c_str());
        return std::nullopt;
    }
    auto name = move_to_free_name(saving);
    if (!name)
        unlink(saving.temporary.c_str());
    return name;
}

bool would_download(WebKitResponsePolicyDecision* decision)
{
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    const bool attachment = headers &&
                            soup_message_headers_get_content_disposition(headers, &disposition, nullptr) &&
                            g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment || !webkit_response_policy_decision_is_mime_type_supported(decision);
}

// The context menu's own download entries, which start downloads that no
// page asked for; ours do the same and say so.
constexpr WebKitContextMenuAction menu_downloads[] = {
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK};

const char* menu_target(WebKitContextMenuAction action, WebKitHitTestResult* hit)
{
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return webkit_hit_test_result_get_link_uri(hit);
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return webkit_hit_test_result_get_image_uri(hit);
    default:
        return webkit_hit_test_result_get_media_uri(hit);
    }
}

} // namespace

Downloads::Downloads(const TopDocument& top) : top_(top)
{
}

Downloads::~Downloads()
{
    for (const auto& download : running_)
        g_signal_handlers_disconnect_by_data(download.get(), this);
    if (web_context_)
        g_signal_handlers_disconnect_by_data(web_context_, this);
}

void Downloads::watch(WebKitWebView* web_view)
{
    web_view_ = web_view;
    web_context_ = webkit_web_view_get_context(web_view);
    g_signal_connect(web_context_, "download-started", G_CALLBACK(on_web_context_download_started), this);
}

// A response that the view cannot show becomes a download: the top
// document's, when it is admitted and started the navigation itself; never a
// frame's, and never one that a frame of another site sent the window to.
bool Downloads::decide_response(WebKitResponsePolicyDecision* response)
{
    if (!would_download(response))
        return false;
    auto* decision = WEBKIT_POLICY_DECISION(response);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) && referred_by_top_document(request)) {
        expected_.push_back(webkit_uri_request_get_uri(request));
        webkit_policy_decision_download(decision);
    } else {
        webkit_policy_decision_ignore(decision);
    }
    return true;
}

void Downloads::edit_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit)
{
    GList* items = webkit_context_menu_get_items(menu);
    for (guint position = 0; GList* entry = g_list_nth(items, position); ++position) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        const char* target = menu_target(action, hit);
        if (std::find(std::begin(menu_downloads), std::end(menu_downloads), action) ==
                std::end(menu_downloads) ||
            !target)
            continue;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const std::string label = gtk_action_get_label(webkit_context_menu_item_get_action(item));
        G_GNUC_END_IGNORE_DEPRECATIONS
        GObjectPtr<GSimpleAction> ours(g_simple_action_new("koriv-download", G_VARIANT_TYPE_STRING));
        g_signal_connect(ours.get(), "activate", G_CALLBACK(on_download_menu_item_activate), this);
        WebKitContextMenuItem* replacement = webkit_context_menu_item_new_from_gaction(
            G_ACTION(ours.get()), label.c_str(), g_variant_new_string(target));
        webkit_context_menu_remove(menu, item);
        webkit_context_menu_insert(menu, replacement, gint(position));
        items = webkit_context_menu_get_items(menu);
    }
}

void Downloads::on_download_menu_item_activate(GSimpleAction*, GVariant* uri, gpointer self_pointer)
{
    auto* self = static_cast<Downloads*>(self_pointer);
    if (!self->web_view_)
        return;
    self->expected_.push_back(g_variant_get_string(uri, nullptr));
    g_object_unref(webkit_web_view_download_uri(self->web_view_, g_variant_get_string(uri, nullptr)));
}

// The engine does not say which frame started a navigation or a download.
// The request names the document it came from (the referrer, a blob's
// origin), through redirects too; when that is not the admitted top
// document's origin, or says nothing, it is not the top document's.
bool Downloads::referred_by_top_document(WebKitURIRequest* request) const
{
    if (!top_.admitted())
        return false;
    const std::string top_origin = document_origin(top_.address());
    if (top_origin.empty())
        return false;
    const std::string_view address = webkit_uri_request_get_uri(request);
    if (address.starts_with("blob:"))
        return document_origin(address) == top_origin;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referrer && document_origin(referrer) == top_origin;
}

void Downloads::on_web_context_download_started(WebKitWebContext*, WebKitDownload* download,
                                                gpointer self_pointer)
{
    auto* self = static_cast<Downloads*>(self_pointer);
    if (!self->web_view_ || webkit_download_get_web_view(download) != self->web_view_)
        return;
    const std::string address = webkit_uri_request_get_uri(webkit_download_get_request(download));
    auto expected = std::find(self->expected_.begin(), self->expected_.end(), address);
    if (expected != self->expected_.end()) {
        self->expected_.erase(expected);
        self->take(download);
    } else if (self->referred_by_top_document(webkit_download_get_request(download))) {
        self->take(download);
    } else {
        webkit_download_cancel(download);
    }
}

void Downloads::take(WebKitDownload* download)
{
    auto saving = std::make_unique<Saving>();
    g_object_set_data_full(G_OBJECT(download), saving_key, saving.release(),
                           [](gpointer data) { delete static_cast<Saving*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_ended), this);
    running_.emplace_back(static_cast<WebKitDownload*>(g_object_ref(download)));
}

// Also the last signal of a failed download.
void Downloads::on_download_ended(WebKitDownload* download, gpointer self_pointer)
{
    auto* self = static_cast<Downloads*>(self_pointer);
    if (auto name = put_in_place(download))
        self->notices_.send(saved_notice(*name));
    g_signal_handlers_disconnect_by_data(download, self);
    std::erase_if(self->running_, [download](const auto& running) { return running.get() == download; });
}

void Downloads::view_destroyed()
{
    for (const auto& download : running_) {
        g_signal_handlers_disconnect_by_data(download.get(), this);
        abandon(download.get());
    }
    running_.clear();
    web_view_ = nullptr;
}

} // namespace koriv::host
