#include "host/softphone/language.hpp"

#include <glib.h>

namespace koriv::host {

// The first language of the locale (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) that we have texts in.
std::string_view user_language()
{
    for (const char* const* name = g_get_language_names(); *name; ++name) {
        const std::string_view language = *name;
        if (language.starts_with("fa"))
            return "fa";
        if (language.starts_with("en"))
            return "en";
    }
    return "en";
}

namespace {

void set_direction_of(GtkWidget* widget, gpointer direction)
{
    set_direction(widget, GtkTextDirection(GPOINTER_TO_INT(direction)));
}

} // namespace

void set_direction(GtkWidget* widget, GtkTextDirection direction)
{
    gtk_widget_set_direction(widget, direction);
    if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), set_direction_of, GINT_TO_POINTER(direction));
}

} // namespace koriv::host
