#pragma once
// Date-times of the stored profile: a tick count (100-nanosecond intervals since 0001-01-01 00:00)
// plus what the clock the value was read from was (unspecified, UTC or local). The text form is the
// ISO 8601 round-trip form; a local value carries the local UTC offset of that moment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kravo {

struct DateTime {
    enum class Kind { Unspecified, Utc, Local };

    static constexpr std::int64_t TICKS_PER_SECOND = 10'000'000;
    static constexpr std::int64_t TICKS_PER_DAY = 86'400 * TICKS_PER_SECOND;

    std::int64_t Ticks = 0;
    Kind TimeKind = Kind::Unspecified;

    constexpr bool operator==(const DateTime&) const = default;

    // The current local time and today's local date at 00:00.
    static DateTime Now();
    static DateTime Today();
    // From a calendar date and time; fractionTicks in [0, TICKS_PER_SECOND).
    static DateTime FromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                              std::int64_t fractionTicks = 0, Kind kind = Kind::Unspecified);

    int Year() const;
    int Month() const;
    int Day() const;

    // "2026-12-23T00:00:00+01:00", "2026-12-23T08:30:00.25Z", "0001-01-01T00:00:00".
    std::string ToRoundTripString() const;
    // Reads the round-trip form (and the shorter ISO forms without seconds' fraction). A value with an
    // offset becomes local time, as the profile reads it; "Z" stays UTC; no suffix is unspecified.
    static std::optional<DateTime> Parse(std::string_view text);
};

// The local UTC offset, in seconds, at the local wall-clock time given as ticks.
std::int64_t LocalOffsetSeconds(std::int64_t localTicks);

// The current local time as a tick count, as the profile stores reward times.
inline std::int64_t LocalNowTicks() {
    return DateTime::Now().Ticks;
}

}  // namespace kravo
