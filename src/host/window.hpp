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
#include "host/gobject_ptr.hpp"
#include "host/host.hpp"
#include "host/softphone/downloads.hpp"
#include "host/softphone/load_errors.hpp"
#include "host/softphone/proxy_prompt.hpp"
#include "host/top_document.hpp"
#include "host/view_signals.hpp"

namespace koriv::host {

class Window {
public:
    // A call as the top document sends it, through the host's web-process
    // extension or through the relay. It holds what it was read from, so its
    // views last as long as it does. Main thread only: its long strings are
    // the engine's values.
    class Call {
    public:
        explicit Call(JSCValue* relay_message);
        explicit Call(WebKitUserMessage* extension_message);

        std::string_view page() const { return page_; } // the calling document's address
        std::string_view text() const { return text_; } // the call as JSON
        // Long top-level string arguments, sent beside the JSON text: looked
        // at only when asked for, once the call is admitted.
        LongStrings take_strings() const;

    private:
        void read_head(std::string_view head);

        GObjectPtr<JSCValue> relay_message_; // none from the extension
        GCharPtr relay_head_;
        GVariantPtr extension_head_;
        std::string_view page_, text_;
    };
    // The way back to the document that made a call: its answer is sent
    // once, now or later, and only while that document is still shown; for
    // a document that has gone it is dropped. It holds the engine's objects,
    // so it is sent and let go of on the main thread.
    class Reply {
    public:
        virtual ~Reply() = default;
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;

        void send(const std::string& answer);

    protected:
        explicit Reply(std::weak_ptr<const void> document) : document_(std::move(document)) {}

    private:
        // Through the way the call came: the relay's message or the extension's.
        virtual void deliver(const std::string& answer) = 0;

        std::weak_ptr<const void> document_;
    };
    using CallHandler =
        std::function<void(const Window& window, const Call& call, std::shared_ptr<Reply> reply)>;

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
    ForeignBar foreign_bar_;
    std::optional<PageNotifications> notifications_; // made with the window
    std::optional<ProxyPrompt> proxy_prompt_;        // made with the window; waits as load_errors_ says
    std::optional<ViewSignals> view_signals_;        // asks the eight above; goes first
};

// The address a window's content loads from.
std::string content_address(const WindowContent& content);

} // namespace koriv::host
