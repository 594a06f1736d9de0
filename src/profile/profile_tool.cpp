/*
 * Prints a profile as JSON and changes single fields of it, for any home folder. Show and Set both
 * go through WithProfile, which sets up a client context on that folder and passes the loaded,
 * normalised profile to a callback. JsonOut and FieldSetter are visitors for CookieData::Fields,
 * which calls them with each field's name and value, so one field list serves printing, setting
 * and the error text. Results are 0 for success, 1 when the profile or its data cannot be read or
 * written, and 2 for a refused field or value.
 */
#include "profile/profile_tool.h"

#include <charconv>

#include "platform/context.h"
#include "platform/data.h"
#include "profile/data_access.h"
#include "profile/player_data.h"
#include "profile/serialization.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"

namespace kravo::profile_tool {

namespace {

using Json = nlohmann::ordered_json;

// Has one overload per field type. Absent texts and arrays become JSON null, which keeps them
// distinct from empty ones.
struct JsonOut {
    Json& J;
    void operator()(const char* n, const NullableString& v) { J[n] = v ? Json(*v) : Json(nullptr); }
    void operator()(const char* n, const StringArray& v) {
        if (!v) {
            J[n] = nullptr;
            return;
        }
        Json a = Json::array();
        for (auto& e : *v) a.push_back(e ? Json(*e) : Json(nullptr));
        J[n] = std::move(a);
    }
    void operator()(const char* n, int v) { J[n] = v; }
    void operator()(const char* n, std::int64_t v) { J[n] = v; }
    void operator()(const char* n, bool v) { J[n] = v; }
    void operator()(const char* n, const DateTime& v) { J[n] = v.ToRoundTripString(); }
};

// The whole text must be consumed, so "12x", "+5", " 5" and the empty text are refused, as are
// numbers too large for the type.
template <class Int>
bool ParseWhole(const std::string& text, Int& out) {
    const char* b = text.data();
    const char* e = b + text.size();
    auto [p, ec] = std::from_chars(b, e, out);
    return !text.empty() && ec == std::errc() && p == e;
}

// Is called for every field but acts only on the one whose name matches. It keeps references to
// the name and value, so it must not outlive them; a missing value stands for --null.
struct FieldSetter {
    const std::string& Field;
    const std::optional<std::string>& Value;
    bool Found = false;
    std::optional<std::string> Error;

    bool Matches(const char* n) {
        if (Found || Field != n) return false;
        // Set even if the value is refused later, which lets SetField tell an unknown field from a
        // bad value.
        Found = true;
        return true;
    }
    void Fail(const std::string& what) { Error = "profile: " + Field + ": " + what; }
    bool NeedValue() {
        if (Value) return true;
        Fail("--null is only for text and array fields");
        return false;
    }

    void operator()(const char* n, NullableString& v) {
        if (Matches(n)) v = Value;
    }
    // Splits at each comma and keeps empty parts: "a,,b" gives three entries, and an empty text
    // gives one empty entry. A single entry therefore cannot contain a comma or be set to null.
    void operator()(const char* n, StringArray& v) {
        if (!Matches(n)) return;
        if (!Value) {
            v.reset();
            return;
        }
        std::vector<NullableString> entries;
        std::size_t start = 0;
        while (true) {
            std::size_t comma = Value->find(',', start);
            entries.emplace_back(
                Value->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        v = std::move(entries);
    }
    void operator()(const char* n, int& v) {
        if (!Matches(n) || !NeedValue()) return;
        int parsed = 0;
        if (!ParseWhole(*Value, parsed)) return Fail("'" + *Value + "' is not a whole number in range");
        v = parsed;
    }
    void operator()(const char* n, std::int64_t& v) {
        if (!Matches(n) || !NeedValue()) return;
        std::int64_t parsed = 0;
        if (!ParseWhole(*Value, parsed)) return Fail("'" + *Value + "' is not a whole number in range");
        v = parsed;
    }
    void operator()(const char* n, bool& v) {
        if (!Matches(n) || !NeedValue()) return;
        if (*Value == "true")
            v = true;
        else if (*Value == "false")
            v = false;
        else
            Fail("'" + *Value + "' is not true or false");
    }
    void operator()(const char* n, DateTime& v) {
        if (!Matches(n) || !NeedValue()) return;
        auto parsed = DateTime::Parse(*Value);
        if (!parsed) return Fail("'" + *Value + "' is not a date-time such as 2026-12-23T00:00:00+01:00");
        v = *parsed;
    }
};

std::string FieldNames() {
    std::string names;
    // A default record is enough, as only the names are used.
    CookieData c;
    CookieData::Fields(c, [&](const char* n, auto&) { names += names.empty() ? n : std::string(", ") + n; });
    return names;
}

// Loads the profile as the game would, from home. Refuses a file it cannot read rather than keeping it
// aside: a support tool changes nothing it was not asked to.
template <class Fn>
int WithProfile(const std::filesystem::path& home, std::ostream& err, Fn&& fn) {
    auto file = home / DataAccess::FILE_NAME;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        try {
            // The result is dropped; only the exception matters. This has to run before PlayerData
            // is created, whose own loading would rename an unreadable file.
            Serialization::FromFile<CookieData>(file);
        } catch (const SerializationError& e) {
            err << "profile: cookie.dat cannot be read: " << e.what() << "\n";
            return 1;
        }
    }
    try {
        // The context must be current before the managers and the profile are created. Destruction
        // runs in reverse, so the profile can still unregister from a living context.
        ClientContext ctx(std::make_shared<SystemClock>(), home);
        ContextScope scope(ctx);
        ItemsManager items;
        CardsManager cards;
        PlayerData profile;
        return fn(profile);
    } catch (const data::DataError& e) {
        err << "profile: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace

Json ToJson(const CookieData& c) {
    Json j = Json::object();
    CookieData::Fields(c, JsonOut{j});
    return j;
}

std::optional<std::string> SetField(CookieData& c, const std::string& field,
                                    const std::optional<std::string>& value) {
    // Changes go to a copy, so the caller's record is untouched when the field is unknown or the
    // value is refused.
    CookieData copy = c;
    FieldSetter setter{field, value, false, std::nullopt};
    CookieData::Fields(copy, setter);
    if (!setter.Found) return "profile: unknown field '" + field + "' (fields: " + FieldNames() + ")";
    if (setter.Error) return setter.Error;
    c = std::move(copy);
    return std::nullopt;
}

// Shows the record after normalisation, so defaults may appear that the file does not hold.
// Nothing is saved.
int Show(const std::filesystem::path& home, std::ostream& out, std::ostream& err) {
    return WithProfile(home, err, [&](PlayerData& profile) {
        out << ToJson(profile.MyCookieData).dump() << "\n";
        return 0;
    });
}

int Set(const std::filesystem::path& home, const std::string& field, const std::optional<std::string>& value,
        std::ostream& out, std::ostream& err) {
    return WithProfile(home, err, [&](PlayerData& profile) {
        // A refused value returns before the save, leaving the file as it was.
        if (auto error = SetField(profile.MyCookieData, field, value)) {
            err << *error << "\n";
            return 2;
        }
        // Writes the whole record, including repairs made while loading. The new value is checked
        // only for its type: an unknown skin id is accepted here and replaced by the default at
        // the next load.
        if (!DataAccess::SaveCookie(profile.MyCookieData)) {
            err << "profile: cookie.dat could not be written in " << home.string() << "\n";
            return 1;
        }
        out << ToJson(profile.MyCookieData).dump() << "\n";
        return 0;
    });
}

}  // namespace kravo::profile_tool
