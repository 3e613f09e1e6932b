// Downloads of one web view: only its admitted top document, from its own
// origin, or the user through the context menu, may save a file. Files go to the user's download
// folder under a plain name that is free, through a temporary name, and the
// desktop is told when one is done. Every other download is cancelled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "host/gobject_ptr.hpp"
#include "host/softphone/desktop_notices.hpp"
#include "host/top_document.hpp"

namespace koriv::host {

class Downloads {
public:
    // Judged against the window's top document, which must outlive this.
    explicit Downloads(const TopDocument& top);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // Judges the downloads of this view until it is destroyed (view_destroyed()).
    void watch(WebKitWebView* web_view);

    // What the view asks (view_signals.*). A response that the view cannot
    // show: whether this decided it (always, for one that would download).
    bool decide_response(WebKitResponsePolicyDecision* decision);
    // The context menu's download entries become ours.
    void edit_context_menu(WebKitContextMenu* menu, WebKitHitTestResult* hit);
    // The view goes: downloads still running are abandoned.
    void view_destroyed();

private:
    static void on_web_context_download_started(WebKitWebContext* web_context, WebKitDownload* download,
                                                gpointer self);
    static void on_download_menu_item_activate(GSimpleAction* action, GVariant* uri, gpointer self);
    static void on_download_ended(WebKitDownload* download, gpointer self);

    bool referred_by_top_document(WebKitURIRequest* request) const;
    void take(WebKitDownload* download);

    const TopDocument& top_;
    WebKitWebView* web_view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    // Addresses the view was told to download: responses of the admitted top
    // document, and what the user chose in the context menu.
    std::vector<std::string> expected_;
    std::vector<GObjectPtr<WebKitDownload>> running_; // taken and not ended yet
    DesktopNotices notices_;                          // "download complete"
};

} // namespace koriv::host
