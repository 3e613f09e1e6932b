// One top-level window with its web view, and the channel from its top
// document to the native side.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "host/context.hpp"
#include "host/softphone/downloads.hpp"
#include "host/gobject_ptr.hpp"
#include "host/host.hpp"
#include "host/softphone/load_errors.hpp"
#include "host/top_document.hpp"
#include "host/view_signals.hpp"

namespace koriv::host {

class Window {
public:
    // A call as the top document sends it, through the host's web-process
    // extension or through the relay.
    struct Call {
        std::string_view page; // the calling document's address
        std::string_view text; // the call as JSON
        // Long top-level string arguments, sent beside the JSON text: looked
        // at only when asked for, once the call is admitted.
        std::function<LongStrings()> take_strings;
    };
    // The way back to the document that made a call: its answer is sent
    // once, on the main thread, now or later, and only while that document
    // is still shown; for a document that has gone it is dropped.
    class Reply {
    public:
        Reply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<const void> document);
        Reply(WebKitUserMessage* message, std::weak_ptr<const void> document);
        ~Reply();
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;

        void send(const std::string& answer);

    private:
        // One of the two: the relay's message, or the extension's.
        WebKitScriptMessageReply* reply_ = nullptr;
        GObjectPtr<JSCContext> context_;
        GObjectPtr<WebKitUserMessage> message_;
        std::weak_ptr<const void> document_;
    };
    using CallHandler = std::function<void(const Window& window, Call& call, std::shared_ptr<Reply> reply)>;

    Window(GtkApplication* application, WebKitWebContext* web_context, const WindowDesc& desc,
           const std::vector<Icon>& icons, const AccessList& access, CallHandler on_call);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return label_; }

    // Runs a script in the host's private world of the top document.
    void run_host_script(const std::string& script);

    void close();

private:
    static gboolean on_user_content_manager_script_message(WebKitUserContentManager* manager,
                                                           JSCValue* message, WebKitScriptMessageReply* reply,
                                                           gpointer self);
    static void on_window_destroy(GtkWidget* widget, gpointer self);

    bool receive_extension_call(WebKitUserMessage* message);

    std::string label_;
    CallHandler on_call_;
    GtkWidget* window_ = nullptr; // owned by GTK; cleared when it is destroyed
    WebKitWebView* web_view_ = nullptr;
    GObjectPtr<WebKitUserContentManager> content_manager_;
    TopDocument top_; // also what replies hold, weakly
    OwnLoads own_loads_;
    NavigationTraps traps_;
    Downloads downloads_; // judged against top_
    LoadErrors load_errors_;
    std::optional<PageNotifications> notifications_; // made with the window
    std::optional<ViewSignals> view_signals_;        // asks the six above; goes first
};

// The address a window's content loads from.
std::string content_address(const WindowContent& content);

} // namespace koriv::host
