// Keys: F5 and Ctrl+R reload the page (with Shift, past the cache). Zoom and
// the developer tools have no keys.
#include <gdk/gdkkeysyms.h>

#include "host/softphone/page_defaults.hpp"

namespace koriv::host {
namespace {

// Ctrl+R by the key's place, so that it works in a Persian layout too.
bool is_r_key(const GdkEventKey* event)
{
    if (gdk_keyval_to_lower(event->keyval) == GDK_KEY_r)
        return true;
    guint keyval = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
    return gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, GdkModifierType(0), 0,
                                               &keyval, nullptr, nullptr, nullptr) &&
           keyval == GDK_KEY_r;
}

gboolean on_window_key_press_event(GtkWidget*, GdkEventKey* event, gpointer web_view)
{
    const GdkModifierType modifiers =
        GdkModifierType(event->state & gtk_accelerator_get_default_mod_mask() & ~GDK_SHIFT_MASK);
    const bool reload =
        (event->keyval == GDK_KEY_F5 && modifiers == 0) || (modifiers == GDK_CONTROL_MASK && is_r_key(event));
    if (!reload)
        return FALSE;
    if (event->state & GDK_SHIFT_MASK)
        webkit_web_view_reload_bypass_cache(WEBKIT_WEB_VIEW(web_view));
    else
        webkit_web_view_reload(WEBKIT_WEB_VIEW(web_view));
    return TRUE;
}

} // namespace

void set_up_keys(GtkWindow* window, WebKitWebView* web_view)
{
    g_signal_connect_object(window, "key-press-event", G_CALLBACK(on_window_key_press_event), web_view,
                            GConnectFlags(0));
}

} // namespace koriv::host
