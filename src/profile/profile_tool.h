#pragma once
// Support commands for players and operators, run by kravo-bot:
//   profile show [--home DIR]               the loaded, normalised record as one JSON object
//   profile set FIELD VALUE [--home DIR]    sets one field and saves (arrays: comma-separated values)
//   profile set FIELD --null [--home DIR]   sets a string or array field to null
// Exit codes: 0 done, 1 the profile could not be read or written, 2 a bad field name or value. On any
// error the file is left as it was.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "profile/cookie_data.h"

namespace kravo::profile_tool {

// Field names as in CookieData, in file order; dates in the file's text form; null for absent values.
nlohmann::ordered_json ToJson(const CookieData& c);

// Sets one field from its command-line text (nullopt: --null). The error text when the name or the
// value is bad; the record is unchanged then.
std::optional<std::string> SetField(CookieData& c, const std::string& field,
                                    const std::optional<std::string>& value);

int Show(const std::filesystem::path& home, std::ostream& out, std::ostream& err);
int Set(const std::filesystem::path& home, const std::string& field, const std::optional<std::string>& value,
        std::ostream& out, std::ostream& err);

}  // namespace kravo::profile_tool
