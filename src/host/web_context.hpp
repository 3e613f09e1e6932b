// The program's own web context: website data in folders named after the
// application's identifier, cookies kept across starts, and our local content.
#pragma once

#include <webkit2/webkit2.h>

#include "host/context.hpp"
#include "host/gobject_ptr.hpp"

namespace koriv::host {

// The context's assets must outlive the web context.
GObjectPtr<WebKitWebContext> create_web_context(const Context& context);

} // namespace koriv::host
