/*
 * Converts between tick counts, calendar dates and the ISO 8601 text form. A tick count is split
 * by floored division into a day number, which two closed formulas turn into year, month and day
 * and back, and a time within the day. Local offsets come from the system's time zone data, so
 * results for local values depend on the device's settings. Parse and FromParts build values,
 * while the getters and ToRoundTripString derive the calendar fields afresh on every call.
 */
#include "profile/date_time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace kravo {

namespace {

constexpr std::int64_t TPS = DateTime::TICKS_PER_SECOND;
constexpr std::int64_t TPD = DateTime::TICKS_PER_DAY;
// 1970-01-01 as ticks since 0001-01-01.
constexpr std::int64_t UNIX_EPOCH_TICKS = 719'162LL * TPD;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the shifted year. 2024-02-29 becomes year 2023, month index 11, day 365 counted from 1
    // March.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The month index runs from 0 for March to 11 for February; 153 / 5 reproduces the 31 and 30
    // day pattern without a table. For 1 January this is (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 years, and 719468 the number from 0000-03-01 to
    // 1970-01-01, so 1970-01-01 gives exactly 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t Year;
    unsigned Month;
    unsigned Day;
};

// The inverse of DaysFromCivil, using the same years from 1 March.
constexpr Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take the leap days out before dividing by 365. On the last day of a 400-year
    // era, 146096, they give 145999 / 365 = 399; without them the result would be 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2), m, d};
}

constexpr bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}
// The month must be 1 to 12, as it indexes the table.
constexpr unsigned DaysInMonth(std::int64_t y, unsigned m) {
    constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Plain division rounds toward zero and would put moments before 1970 in the wrong day:
// FloorDiv(-1, 86400) is -1, where -1 / 86400 is 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

Civil CivilOfTicks(std::int64_t ticks) {
    return CivilFromDays(FloorDiv(ticks - UNIX_EPOCH_TICKS, TPD));
}

// Local offset, in seconds, at a UTC instant.
std::int64_t OffsetAtUtc(std::int64_t utcSeconds) {
    std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    // An instant the system cannot convert counts as having no offset.
    if (!localtime_r(&t, &tm)) return 0;
    return tm.tm_gmtoff;
}

}  // namespace

// The second lookup matters near a clock change. Where clocks go from +1 to +2 at 01:00 UTC, local
// 01:30 that day first finds +2, but the corrected instant, 23:30 UTC, gives the right +1.
std::int64_t LocalOffsetSeconds(std::int64_t localTicks) {
    std::int64_t localSeconds = FloorDiv(localTicks - UNIX_EPOCH_TICKS, TPS);
    // Guess with the offset at the same numbers read as UTC, then correct once (enough except inside
    // a clock change, where either answer is a valid reading of the wall time).
    return OffsetAtUtc(localSeconds - OffsetAtUtc(localSeconds));
}

DateTime DateTime::Now() {
    std::timespec ts{};
    std::timespec_get(&ts, TIME_UTC);
    std::int64_t offset = OffsetAtUtc(ts.tv_sec);
    return {UNIX_EPOCH_TICKS + (ts.tv_sec + offset) * TPS + ts.tv_nsec / 100, Kind::Local};
}

DateTime DateTime::Today() {
    DateTime now = Now();
    // Tick 0 is a midnight, so the remainder is the time of day.
    return {now.Ticks - (now.Ticks % TPD), Kind::Local};
}

// Checks nothing: the date must exist. Parse validates its fields before calling this.
DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second,
                             std::int64_t fractionTicks, Kind kind) {
    std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return {UNIX_EPOCH_TICKS + days * TPD + (hour * 3600LL + minute * 60LL + second) * TPS + fractionTicks,
            kind};
}

int DateTime::Year() const {
    return static_cast<int>(CivilOfTicks(Ticks).Year);
}
int DateTime::Month() const {
    return static_cast<int>(CivilOfTicks(Ticks).Month);
}
int DateTime::Day() const {
    return static_cast<int>(CivilOfTicks(Ticks).Day);
}

std::string DateTime::ToRoundTripString() const {
    Civil c = CivilOfTicks(Ticks);
    std::int64_t inDay = Ticks - FloorDiv(Ticks, TPD) * TPD;
    std::int64_t secs = inDay / TPS;
    std::int64_t fraction = inDay % TPS;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(c.Year), c.Month, c.Day,
                  static_cast<int>(secs / 3600), static_cast<int>(secs / 60 % 60),
                  static_cast<int>(secs % 60));
    std::string out = buf;
    // A fraction of 2,500,000 ticks prints as .2500000 and is cut to .25. The trimming stops
    // because a nonzero fraction has a nonzero digit.
    if (fraction != 0) {
        std::snprintf(buf, sizeof buf, ".%07lld", static_cast<long long>(fraction));
        std::string f = buf;
        while (f.back() == '0') f.pop_back();
        out += f;
    }
    if (TimeKind == Kind::Utc) {
        out += 'Z';
    } else if (TimeKind == Kind::Local) {
        std::int64_t offsetMinutes = LocalOffsetSeconds(Ticks) / 60;
        char sign = offsetMinutes < 0 ? '-' : '+';
        // The sign is printed separately, so -210 minutes becomes -03:30.
        if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(offsetMinutes / 60),
                      static_cast<int>(offsetMinutes % 60));
        out += buf;
    }
    return out;
}

std::optional<DateTime> DateTime::Parse(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    std::size_t pos = 0;
    // Reads exactly n digits and moves pos only on success.
    auto digits = [&](int n, int& out) {
        if (pos + n > text.size()) return false;
        out = 0;
        for (int i = 0; i < n; ++i) {
            char ch = text[pos + i];
            if (ch < '0' || ch > '9') return false;
            out = out * 10 + (ch - '0');
        }
        pos += n;
        return true;
    };
    auto expect = [&](char ch) {
        if (pos >= text.size() || text[pos] != ch) return false;
        ++pos;
        return true;
    };
    int y, mo, d, h = 0, mi = 0, s = 0;
    if (!digits(4, y) || !expect('-') || !digits(2, mo) || !expect('-') || !digits(2, d)) return std::nullopt;
    // The month is checked before DaysInMonth uses it as an index.
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > static_cast<int>(DaysInMonth(y, mo))) return std::nullopt;
    std::int64_t fraction = 0;
    if (pos < text.size() && text[pos] == 'T') {
        ++pos;
        if (!digits(2, h) || !expect(':') || !digits(2, mi)) return std::nullopt;
        if (pos < text.size() && text[pos] == ':') {
            ++pos;
            if (!digits(2, s)) return std::nullopt;
            if (pos < text.size() && text[pos] == '.') {
                ++pos;
                int count = 0;
                while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
                    // Digits after the seventh are dropped, not rounded. Shorter fractions are
                    // scaled up below: .25 reads as 25 and becomes 2,500,000 ticks.
                    if (count < 7) fraction = fraction * 10 + (text[pos] - '0');
                    ++count;
                    ++pos;
                }
                if (count == 0) return std::nullopt;
                for (; count < 7; ++count) fraction *= 10;
            }
        }
        if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    }
    DateTime dt = FromParts(y, mo, d, h, mi, s, fraction, Kind::Unspecified);
    if (pos == text.size()) return dt;
    if (text[pos] == 'Z' && pos + 1 == text.size()) {
        dt.TimeKind = Kind::Utc;
        return dt;
    }
    if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
    int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(2, oh) || !expect(':') || !digits(2, om) || pos != text.size() || oh > 14 || om > 59)
        return std::nullopt;
    // Midnight at +01:00 is 23:00 UTC of the day before; the device's own offset at that instant
    // is then added.
    std::int64_t utc = dt.Ticks - sign * (oh * 3600LL + om * 60LL) * TPS;
    std::int64_t local = utc + OffsetAtUtc(FloorDiv(utc - UNIX_EPOCH_TICKS, TPS)) * TPS;
    // The shift can leave years 1 to 9999: 0001-01-01T00:00:00+01:00 falls below tick 0 on a
    // device set to UTC.
    if (local < 0 || local >= DaysFromCivil(10000, 1, 1) * TPD + UNIX_EPOCH_TICKS) return std::nullopt;
    return DateTime{local, Kind::Local};
}

}  // namespace kravo
