/*
 * Applies the KRAVO_LOG environment variable to spdlog's global level, leaving it unchanged when
 * unset.
 */
#include "platform/log.h"

#include <cstdlib>
#include <string>

namespace kravo::log {

void InitFromEnvironment() {
    const char* env = std::getenv("KRAVO_LOG");
    if (!env) return;
    spdlog::set_level(spdlog::level::from_str(env));
}

}  // namespace kravo::log
