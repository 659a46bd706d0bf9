/*
 * Wraps GLib objects, strings and errors in move-only owners that free them with the matching GLib
 * call, so an early return still releases them.
 */
#pragma once

#include <glib-object.h>
#include <memory>

namespace orvane::gtk {

struct GObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Adopts a reference the caller already owns.
template<typename T>
GObjectPtr<T> adopt(T* object)
{
    return GObjectPtr<T>(object);
}

// Takes a new reference.
template<typename T>
GObjectPtr<T> retain(T* object)
{
    // g_object_ref rejects null with a critical warning, so null skips it and gives an empty
    // pointer.
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}
