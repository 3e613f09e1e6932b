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

} // namespace koriv::host
