#include "profile/random_names.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace kravo {

namespace {

std::string Folded(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    std::string out = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::vector<std::string> DrawDistinctNames(const std::vector<std::string>& pool, const std::string& prefix,
                                           std::size_t count, const std::string& exclude, Random& rng) {
    std::set<std::string> taken{Folded(exclude)};
    // The candidates in list order, duplicates in the list and the excluded name left out.
    std::vector<std::string> bag;
    for (const auto& entry : pool) {
        std::string name = prefix + entry;
        if (entry.empty() || !taken.insert(Folded(name)).second) continue;
        bag.push_back(std::move(name));
    }
    std::vector<std::string> out;
    out.reserve(count);
    // Partial Fisher-Yates: each draw takes one of the names not drawn yet.
    for (std::size_t i = 0; i < bag.size() && out.size() < count; ++i) {
        const int j = rng.RangeInt(static_cast<int>(i), static_cast<int>(bag.size()));
        std::swap(bag[i], bag[static_cast<std::size_t>(j)]);
        out.push_back(bag[i]);
    }
    // More lords than names: the names again, numbered.
    const std::string fallback = prefix + "Lord";
    for (int round = 2; out.size() < count; ++round) {
        for (std::size_t i = 0; i < std::max<std::size_t>(bag.size(), 1) && out.size() < count; ++i) {
            std::string name = (bag.empty() ? fallback : bag[i]) + " " + std::to_string(round);
            if (taken.insert(Folded(name)).second) out.push_back(std::move(name));
        }
    }
    return out;
}

}  // namespace kravo
