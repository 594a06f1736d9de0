/*
 * Initialises ENet through a once flag, so concurrent callers are fine, and registers its shutdown
 * at process exit if that succeeded.
 */
#include "platform/net/enet_init.h"

#include <enet/enet.h>

#include <cstdlib>
#include <mutex>

#include "platform/log.h"

namespace kravo {

void EnsureEnet() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (enet_initialize() != 0) {
            log::Error("ENet could not be initialised");
            return;
        }
        std::atexit(enet_deinitialize);
    });
}

}  // namespace kravo
