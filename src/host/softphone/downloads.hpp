// Downloads of one web view: only its admitted top document, or the user
// through the context menu, may save a file. Files go to the user's download
// folder under a plain name that is free, through a temporary name, and the
// desktop is told when one is done. Every other download is cancelled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <webkit2/webkit2.h>

#include "host/gobject_ptr.hpp"
#include "host/top_document.hpp"

namespace koriv::host {

class Downloads {
public:
    // Judged against the window's top document, which must outlive this.
    explicit Downloads(const TopDocument& top);
    ~Downloads();
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;

    // Judges the downloads of this view; the view must not outlive this.
    void watch(WebKitWebView* web_view);

private:
    static gboolean on_web_view_decide_policy(WebKitWebView* web_view, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_web_view_context_menu(WebKitWebView* web_view, WebKitContextMenu* menu,
                                             GdkEvent* event, WebKitHitTestResult* hit, gpointer self);
    static void on_web_context_download_started(WebKitWebContext* web_context, WebKitDownload* download,
                                                gpointer self);
    static void on_download_menu_item_activate(GSimpleAction* action, GVariant* uri, gpointer self);
    static void on_download_ended(WebKitDownload* download, gpointer self);
    static void on_web_view_destroy(GtkWidget* web_view, gpointer self);

    bool started_by_top_document(WebKitDownload* download) const;
    void take(WebKitDownload* download);

    const TopDocument& top_;
    WebKitWebView* web_view_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    // Addresses the view was told to download: responses of the admitted top
    // document, and what the user chose in the context menu.
    std::vector<std::string> expected_;
    std::vector<GObjectPtr<WebKitDownload>> running_; // taken and not ended yet
};

} // namespace koriv::host
