#pragma once
// Plain English debug lines at three levels, on spdlog.
#include <spdlog/spdlog.h>

namespace kravo::log {

template <class... A>
void Info(spdlog::format_string_t<A...> fmt, A&&... args) {
    spdlog::info(fmt, std::forward<A>(args)...);
}
template <class... A>
void Warn(spdlog::format_string_t<A...> fmt, A&&... args) {
    spdlog::warn(fmt, std::forward<A>(args)...);
}
template <class... A>
void Error(spdlog::format_string_t<A...> fmt, A&&... args) {
    spdlog::error(fmt, std::forward<A>(args)...);
}

// Sets the level from KRAVO_LOG ("info", "warn", "error", "off"); default info.
void InitFromEnvironment();

}  // namespace kravo::log
