// The bare engine: GTK and WebKitGTK with nothing on top, the limit that the
// engine itself sets for our program. A maximized window whose web view loads
// the address given as the one argument. The page's own script world gets two
// raw channels: "echo" answers each message with itself, and "sink" reads a
// string and answers with its length.
#include <cstdio>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

gboolean on_echo_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer)
{
    webkit_script_message_reply_return_value(reply, message);
    return TRUE;
}

gboolean on_sink_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer)
{
    char* text = jsc_value_to_string(message);
    const double length = double(std::strlen(text));
    g_free(text);
    JSCValue* answer = jsc_value_new_number(jsc_value_get_context(message), length);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

} // namespace

int main(int argc, char** argv)
{
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "bare-engine: cannot open display\n");
        return 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare-engine <address>\n");
        return 2;
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "echo", nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "sink", nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::echo", G_CALLBACK(on_echo_message),
                     nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::sink", G_CALLBACK(on_sink_message),
                     nullptr);

    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    g_object_unref(manager);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bare engine");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), view);

    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
