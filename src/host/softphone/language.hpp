// The user's language for the host's own texts, from the locale.
#pragma once

#include <string_view>

#include <gtk/gtk.h>

namespace koriv::host {

// "fa" for Persian locales, otherwise "en".
std::string_view user_language();

// Gives a widget and everything inside it this direction: GTK gives each
// widget the locale's, not its parent's, and the host's words may be in
// another language than the locale's.
void set_direction(GtkWidget* widget, GtkTextDirection direction);

} // namespace koriv::host
