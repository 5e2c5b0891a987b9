#pragma once
// Owning pointers for GObjects: one reference, dropped with g_object_unref.

#include <glib-object.h>

#include <memory>

namespace velmoxia::shell {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

}  // namespace velmoxia::shell
