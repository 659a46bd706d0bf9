#pragma once

#include <glib-object.h>

namespace orvane::gtk {

// Engine objects may hold engine state that is not thread-safe: their last
// reference goes on the UI thread. Dropped elsewhere, the object waits in the
// UI queue and is released with its next batch.
struct UnrefOnUi {
    void operator()(gpointer object) const;
};

}
