/*
 * Builds a GTK window around a WebKit view and carries calls from its top document to one handler.
 * A call comes as a script message from the relay or as a user message from the extension; both
 * become a Window::Call, handed on with a Reply bound to the document current at that moment. The
 * answer returns the way the call came. The constructor adds the scripts and the channel before
 * the view exists, attaches the helpers to the view, and only then starts the first load. Closing
 * from our side and destruction by GTK both leave the window and view pointers null, which later
 * calls test.
 */
#include "host/window.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "host/channel/engine_text.hpp"
#include "host/channel/names.hpp"
#include "host/local_content.hpp"
#include "host/softphone/page_defaults.hpp"
#include "host/web_process_libraries.hpp"

extern const unsigned char koriv_host_page_script[];
extern const std::size_t koriv_host_page_script_size;
extern const unsigned char koriv_host_relay_script[];
extern const std::size_t koriv_host_relay_script_size;

namespace koriv::host {
namespace {

// The size comes apart because the bytes need not end in a NUL; the copy does, as add_script
// needs.
std::string embedded_text(const unsigned char* bytes, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// A null world puts the script among the page's own scripts; a named one keeps its variables apart
// from them. Either way it runs in the top frame only, before the document's own scripts.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world)
{
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    // The manager keeps its own reference, so ours is given up here.
    webkit_user_script_unref(script);
}

// Every size we have: the window manager and the taskbar pick the one that
// fits their scale.
void set_icons(GtkWindow* window, const std::vector<Icon>& icons)
{
    GList* pixbufs = nullptr;
    // The pixbufs borrow the pixels: with no destroy function given, GdkPixbuf neither copies nor
    // frees them, so the icon data must outlive the pixbufs that GTK keeps. Rows are packed
    // without padding, so an icon 48 pixels wide has rows of 192 bytes.
    for (const Icon& icon : icons)
        pixbufs = g_list_append(pixbufs, gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE,
                                                                  8, icon.width, icon.height, icon.width * 4,
                                                                  nullptr, nullptr));
    if (pixbufs)
        gtk_window_set_icon_list(window, pixbufs);
    // Frees the list and our references; GTK holds its own to the pixbufs in use.
    g_list_free_full(pixbufs, g_object_unref);
}

// The long string arguments of a call, by name.
LongStrings string_members(JSCValue* object)
{
    LongStrings members;
    g_auto(GStrv) names = jsc_value_object_enumerate_properties(object);
    // The name array is null for an object with no enumerable properties, hence the test before
    // the first read. Values that JscPieces::of does not take are left out.
    for (char** name = names; name && *name; ++name) {
        GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, *name));
        if (auto text = JscPieces::of(value.get()))
            members.emplace_back(*name, std::move(text));
    }
    return members;
}

// The reply is reference-counted but not a GObject, so it needs an unref function of its own.
struct ScriptMessageReplyUnref {
    void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// An answer through the relay, as the value its message resolves with. One
// never sent reaches the page as undefined, which the page interface ignores.
class RelayReply final : public Window::Reply {
public:
    // Takes references of its own: the signal lends the reply and the context only while its
    // handler runs, and the answer may come later.
    RelayReply(WebKitScriptMessageReply* reply, JSCContext* context, std::weak_ptr<const void> document)
        : Reply(std::move(document)), reply_(webkit_script_message_reply_ref(reply)),
          context_(static_cast<JSCContext*>(g_object_ref(context)))
    {
    }

private:
    void deliver(const std::string& answer) override
    {
        // JSON text never holds a raw NUL, so a C string carries all of it.
        GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), answer.c_str()));
        webkit_script_message_reply_return_value(reply_.get(), value.get());
    }

    std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyUnref> reply_;
    GObjectPtr<JSCContext> context_;
};

// An answer to the extension's user message. One never sent leaves the call
// unsettled, as it is for a document that has gone.
class ExtensionReply final : public Window::Reply {
public:
    ExtensionReply(WebKitUserMessage* message, std::weak_ptr<const void> document)
        : Reply(std::move(document)), message_(static_cast<WebKitUserMessage*>(g_object_ref(message)))
    {
    }

private:
    void deliver(const std::string& answer) override
    {
        // The new variant and the new message are both floating, and the calls that receive them
        // take them over, so nothing is released here.
        webkit_user_message_send_reply(
            message_.get(), webkit_user_message_new(answer_message, g_variant_new_string(answer.c_str())));
    }

    GObjectPtr<WebKitUserMessage> message_;
};

} // namespace

// The first load, the way home from the foreign bar and the view signals all take the address from
// here, so they agree on what the window's own content is.
std::string content_address(const WindowContent& content)
{
    if (const auto* page = std::get_if<LocalPage>(&content))
        return local_address(page->path);
    return std::string(std::get<url::Url>(content).href());
}

// Members are built in the order the class declares them, whatever the order here. top_ has to
// stay declared before own_loads_, traps_ and downloads_, and own_loads_ before load_errors_,
// since each is built from the earlier one.
Window::Window(GtkApplication* application, WebKitWebContext* web_context, const WindowDesc& desc,
               const std::vector<Icon>& icons, const AccessList& access, CallHandler on_call)
    : label_(desc.label), on_call_(std::move(on_call)), content_manager_(webkit_user_content_manager_new()),
      top_(access, desc.label), own_loads_(top_), traps_(top_), downloads_(top_),
      load_errors_(desc.answer_limit, own_loads_),
      foreign_bar_([this, home = content_address(desc.content)] {
          // This function is made before the view exists and may be called after it has gone, so
          // it reads the pointer at each call.
          if (web_view_)
              own_loads_.load(web_view_, home);
      })
{
    WebKitUserContentManager* manager = content_manager_.get();
    // The channel lives in our private world: no page script and no frame can
    // post to it, only the relay that we inject into the top frame.
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(manager, relay_handler,
                                                                                relay_world))
        fatal("cannot register the host's channel to the page");
    // The handler's name is the signal's detail, so messages posted to other handlers do not
    // arrive here.
    g_signal_connect(manager, ("script-message-with-reply-received::" + std::string(relay_handler)).c_str(),
                     G_CALLBACK(on_user_content_manager_script_message), this);
    // Added before the view loads anything, so the first document already has them. They are
    // injected in the order added: the init scripts run after the host's page script.
    add_script(manager, embedded_text(koriv_host_relay_script, koriv_host_relay_script_size), relay_world);
    add_script(manager, embedded_text(koriv_host_page_script, koriv_host_page_script_size), nullptr);
    for (const std::string& script : desc.init_scripts)
        add_script(manager, script, nullptr);

    // Both properties can be given only at construction, so the content manager must be ready by
    // now.
    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                             "user-content-manager", manager, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    window_ = gtk_application_window_new(application);
    GtkWindow* window = GTK_WINDOW(window_);
    gtk_window_set_title(window, desc.title.c_str());
    gtk_window_set_default_size(window, desc.width, desc.height);
    if (desc.min_width > 0 || desc.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = desc.min_width;
        hints.min_height = desc.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    set_icons(window, icons);
    if (desc.maximized)
        gtk_window_maximize(window);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);
    // The bar for foreign pages above the view, the view below it.
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(column), foreign_bar_.widget(), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(web_view_), TRUE, TRUE, 0);
    // The view was floating until it was packed; from here the widget tree owns it, and web_view_
    // is a borrowed pointer that has to be cleared with the window.
    gtk_container_add(GTK_CONTAINER(window_), column);

    downloads_.watch(web_view_);
    load_errors_.look_after(web_view_);
    turn_on_media(web_view_);
    set_up_keys(window, web_view_);
    // These are optional because they need the window or the view, which the initialiser list does
    // not have yet. view_signals_ comes last, as it dereferences the other two.
    notifications_.emplace(window);
    proxy_prompt_.emplace(load_errors_, window, webkit_web_view_get_website_data_manager(web_view_));
    view_signals_.emplace(web_view_, ViewSignals::Concerns{top_, own_loads_, traps_, load_errors_, downloads_,
                                                           *notifications_, foreign_bar_, *proxy_prompt_,
                                                           content_address(desc.content),
                                                           [this](WebKitUserMessage* message) {
                                                               return receive_extension_call(message);
                                                           }});

    {
        // The first load starts the web process.
        const WebProcessLaunch launch;
        // The block is kept this small so that the variable is emptied again straight after the
        // load.
        own_loads_.load(web_view_, content_address(desc.content));
    }
    gtk_widget_show_all(window_);
}

Window::~Window()
{
    // The content manager is reference-counted and may outlive this object, so its signal must not
    // keep pointing here.
    g_signal_handlers_disconnect_by_data(content_manager_.get(), this);
    close();
}

void Window::close()
{
    top_.forget();
    if (window_) {
        // Our destroy handler is cut off and both pointers are cleared before the widget goes, so
        // code that runs during the destruction finds no view to use, and a second close()
        // destroys nothing twice.
        g_signal_handlers_disconnect_by_data(window_, this);
        GtkWidget* window = window_;
        window_ = nullptr;
        web_view_ = nullptr;
        gtk_widget_destroy(window);
    }
}

// Nothing reports back: without a view the script is dropped, and with no callback given its
// result and its errors are not seen here.
void Window::run_host_script(const std::string& script)
{
    if (web_view_)
        webkit_web_view_evaluate_javascript(web_view_, script.data(), gssize(script.size()), relay_world,
                                            nullptr, nullptr, nullptr, nullptr);
}

// The relay sends the document's address and the call on one line each, as a
// string, or inside an object beside the call's long strings.
Window::Call::Call(JSCValue* relay_message)
    : relay_message_(static_cast<JSCValue*>(g_object_ref(relay_message)))
{
    // Owns the "head" property while the plain pointer looks at it; for a message that is itself a
    // string, that pointer borrows the argument.
    GObjectPtr<JSCValue> object_head;
    JSCValue* head = relay_message;
    if (jsc_value_is_object(relay_message)) {
        object_head.reset(jsc_value_object_get_property(relay_message, "head"));
        head = object_head.get();
    }
    if (jsc_value_is_string(head)) {
        // page_ and text_ will point into this string, so the call stores it before splitting it.
        // For a head of another type both stay empty.
        relay_head_.reset(jsc_value_to_string(head));
        read_head(relay_head_.get());
    }
}

// No long strings go the extension's way.
Window::Call::Call(WebKitUserMessage* extension_message)
{
    GVariant* head = webkit_user_message_get_parameters(extension_message);
    if (head && g_variant_is_of_type(head, G_VARIANT_TYPE_STRING)) {
        // g_variant_get_string returns the variant's own bytes, so the call keeps a reference for
        // as long as its views may be read.
        extension_head_.reset(g_variant_ref(head));
        read_head(g_variant_get_string(head, nullptr));
    }
}

// Both ways send the document's address, a line break, then the call: an
// address as the engine writes it holds no line break. A head without one is
// a call with no address, which the access check refuses.
void Window::Call::read_head(std::string_view head)
{
    // Splits at the first line break only, so the call's text may hold more of them: "P", a break,
    // "A", a break, "B" gives page "P" and the rest, with its break, as text.
    if (const auto line_end = head.find('\n'); line_end != std::string_view::npos) {
        page_ = head.substr(0, line_end);
        text_ = head.substr(line_end + 1);
    }
}

// Reads the message afresh each time it is called. A call from the extension, or one sent as a
// bare string, gives an empty list.
LongStrings Window::Call::take_strings() const
{
    LongStrings members;
    if (relay_message_ && jsc_value_is_object(relay_message_.get())) {
        GObjectPtr<JSCValue> strings(jsc_value_object_get_property(relay_message_.get(), "strings"));
        if (jsc_value_is_object(strings.get()))
            members = string_members(strings.get());
    }
    return members;
}

gboolean Window::on_user_content_manager_script_message(WebKitUserContentManager*, JSCValue* message,
                                                        WebKitScriptMessageReply* reply,
                                                        gpointer self_pointer)
{
    auto* self = static_cast<Window*>(self_pointer);
    Call call(message);
    // The reply is bound to the document current now, so an answer that comes after that document
    // has gone is dropped.
    self->on_call_(*self, call,
                   std::make_shared<RelayReply>(reply, jsc_value_get_context(message), self->top_.current()));
    // TRUE tells WebKit that the message is taken and that its reply may come later, through the
    // reference that RelayReply holds.
    return TRUE;
}

bool Window::receive_extension_call(WebKitUserMessage* message)
{
    // False tells the caller that the message is not a call of ours, and nothing has been done
    // with it.
    if (g_strcmp0(webkit_user_message_get_name(message), call_message) != 0)
        return false;
    Call call(message);
    on_call_(*this, call, std::make_shared<ExtensionReply>(message, top_.current()));
    return true;
}

void Window::Reply::send(const std::string& answer)
{
    if (document_.expired())
        return;
    // An empty weak pointer counts as expired, so clearing it before delivery makes a second
    // send() return at the test above, even one made from within deliver().
    document_.reset();
    deliver(answer);
}

void Window::on_window_destroy(GtkWidget*, gpointer self_pointer)
{
    // GTK is already destroying the widget, so the pointers are only cleared. When the destructor
    // later runs close(), it finds no window left to destroy.
    auto* self = static_cast<Window*>(self_pointer);
    self->top_.forget();
    self->window_ = nullptr;
    self->web_view_ = nullptr;
}

} // namespace koriv::host
