#pragma once
// Owning pointers for GObjects (one reference, dropped with g_object_unref) and for GVariants (one
// strong reference, dropped with g_variant_unref).

#include <glib-object.h>

#include <memory>

namespace velmoxia::shell {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace velmoxia::shell
