// Owning handles for GLib and GObject values.
#pragma once

#include <memory>

#include <glib-object.h>

namespace koriv::host {

// A unique_ptr does not call its deleter for null, so an empty handle needs no check here.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
// Takes over a reference without adding one; a borrowed pointer needs g_object_ref() first.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

} // namespace koriv::host
