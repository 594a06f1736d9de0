#pragma once
// The owned-skin list of the profile: ids each followed by ';'.
#include <string>
#include <string_view>

namespace kravo {

// Whether the list holds id as a whole entry. A plain substring test would count "Knight_Gold" as
// owned by anyone who owns "Knight_Gold_Body", and hand out a skin nobody paid for.
inline bool SkinListHolds(std::string_view list, std::string_view id) {
    if (id.empty()) return false;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == id) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace kravo
