// The host's extension of every web process: a native way from the top
// document's page interface to the UI process, beside the relay. A call that
// goes this way crosses no script worlds and needs no engine values in the UI,
// so that it costs about what the engine's own channel costs.
//
// The document's address is read here, from a script world of ours that page
// scripts cannot reach, so that a page cannot claim another page's address.
#include <webkit2/webkit-web-extension.h>

#include <memory>

#include "host/channel/names.hpp"
#include "host/gobject_ptr.hpp"

namespace koriv::host {
namespace {

WebKitWebExtension* extension_ = nullptr;
WebKitScriptWorld* own_world_ = nullptr; // for reading the address

constexpr const char* document_key = "koriv-host-document";

// The top document that a page shows now. Each new document counts one up,
// so that a function left from an earlier one cannot speak for this one.
//
// The page world's context is held for as long as the document is shown:
// without it the engine makes a new context object for every call that
// reaches the native function, and calls across reloads then left the web
// process growing by about a MiB a minute. What is held goes when the next
// document replaces it.
struct Document {
    unsigned number = 0;
    GObjectPtr<JSCContext> page_world;
    GObjectPtr<JSCValue> location; // in our own world
};

// What a native function stands for: one top document of one page.
struct Caller {
    guint64 page_id;
    unsigned document;
};

void on_answer(GObject* page, GAsyncResult* result, gpointer settle_pointer)
{
    GObjectPtr<JSCValue> settle(static_cast<JSCValue*>(settle_pointer));
    // No answer (the UI dropped the call for a document that has gone) leaves
    // the call unsettled, as the relay does.
    GObjectPtr<WebKitUserMessage> answer(
        webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, nullptr));
    if (!answer)
        return;
    GVariant* text = webkit_user_message_get_parameters(answer.get());
    if (!text || !g_variant_is_of_type(text, G_VARIANT_TYPE_STRING))
        return;
    GObjectPtr<JSCValue> value(
        jsc_value_new_string(jsc_value_get_context(settle.get()), g_variant_get_string(text, nullptr)));
    GObjectPtr<JSCValue> ignored(
        jsc_value_function_call(settle.get(), JSC_TYPE_VALUE, value.get(), G_TYPE_NONE));
}

// post(call, settle): sends the call and hands its answer, as text, to settle.
void post(GPtrArray* arguments, gpointer caller_pointer)
{
    const auto* caller = static_cast<const Caller*>(caller_pointer);
    if (arguments->len < 2)
        return;
    auto* call = static_cast<JSCValue*>(g_ptr_array_index(arguments, 0));
    auto* settle = static_cast<JSCValue*>(g_ptr_array_index(arguments, 1));
    if (!jsc_value_is_string(call) || !jsc_value_is_function(settle))
        return;
    WebKitWebPage* page = webkit_web_extension_get_page(extension_, caller->page_id);
    const auto* document =
        page ? static_cast<const Document*>(g_object_get_data(G_OBJECT(page), document_key)) : nullptr;
    if (!document || document->number != caller->document || !document->location)
        return;

    GObjectPtr<JSCValue> href(jsc_value_object_get_property(document->location.get(), "href"));
    GCharPtr address(jsc_value_to_string(href.get()));
    GCharPtr text(jsc_value_to_string(call));
    // A string variant must be UTF-8; a lone surrogate from a page without
    // the host's interface would not be.
    if (!g_utf8_validate(text.get(), -1, nullptr))
        text.reset(g_utf8_make_valid(text.get(), -1));
    GVariant* head = g_variant_new_take_string(g_strconcat(address.get(), "\n", text.get(), nullptr));
    webkit_web_page_send_message_to_view(page, webkit_user_message_new(call_message, head), nullptr,
                                         on_answer, g_object_ref(settle));
}

void on_script_world_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                           gpointer)
{
    if (!webkit_frame_is_main_frame(frame))
        return;
    auto* document = static_cast<Document*>(g_object_get_data(G_OBJECT(page), document_key));
    if (!document) {
        document = std::make_unique<Document>().release();
        g_object_set_data_full(G_OBJECT(page), document_key, document,
                               [](gpointer pointer) { delete static_cast<Document*>(pointer); });
    }
    ++document->number;
    GObjectPtr<JSCContext> own(webkit_frame_get_js_context_for_script_world(frame, own_world_));
    GObjectPtr<JSCValue> own_global(jsc_context_get_global_object(own.get()));
    document->location.reset(jsc_value_object_get_property(own_global.get(), "location"));

    document->page_world.reset(webkit_frame_get_js_context_for_script_world(frame, world));
    JSCContext* context = document->page_world.get();
    GObjectPtr<JSCValue> function(jsc_value_new_function_variadic(
        context, nullptr, G_CALLBACK(post),
        std::make_unique<Caller>(Caller{webkit_web_page_get_id(page), document->number}).release(),
        [](gpointer pointer) { delete static_cast<Caller*>(pointer); }, G_TYPE_NONE));
    GObjectPtr<JSCValue> global(jsc_context_get_global_object(context));
    jsc_value_object_define_property_data(global.get(), native_post, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                          function.get());
}

} // namespace
} // namespace koriv::host

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension)
{
    using namespace koriv::host;
    extension_ = extension;
    own_world_ = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(on_script_world_window_object_cleared), nullptr);
}
