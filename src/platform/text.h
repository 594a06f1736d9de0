#pragma once
// Small text helpers shared by the profile, chat and teams.
#include <string>

namespace kravo {

inline bool IsSpaceChar(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// s without leading and trailing white space.
inline std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsSpaceChar(s[b])) ++b;
    while (e > b && IsSpaceChar(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace kravo
