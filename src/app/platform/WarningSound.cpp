// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/platform/WarningSound.h"

#include <memory>

#ifdef VEK_HAVE_CANBERRA
#include <canberra.h>
#endif

namespace vek {

// Hands out a callable whose copies share one lazily made sound context through a shared_ptr; the
// context is destroyed when the last copy goes.
std::function<void()> warningSoundPlayer() {
#ifdef VEK_HAVE_CANBERRA
    struct Context {
        ca_context* handle = nullptr;
        ~Context() {
            if (handle) ca_context_destroy(handle);
        }
    };
    auto context = std::make_shared<Context>();
    return [context] {
        // Created on first use: most runs never need a sound.
        if (!context->handle && ca_context_create(&context->handle) != CA_SUCCESS) {
            // Back to null, so that the next call tries again and the destructor has nothing to
            // destroy.
            context->handle = nullptr;
            return;
        }
        ca_context_play(context->handle, 0, CA_PROP_EVENT_ID, "dialog-warning", nullptr);
    };
#else
    return [] {};
#endif
}

}  // namespace vek
