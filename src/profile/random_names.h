#pragma once
// Distinct random names for the lords of one match: drawn from the name list without replacement,
// never the local player's own name. When the list runs out, names repeat with a number after them
// ("Sir Emma 2"), so every lord on the map still reads differently.
#include <string>
#include <vector>

#include "platform/random.h"

namespace kravo {

// count names, each prefix + an entry of pool (entries as written), none equal to exclude (compared
// without case and surrounding spaces) and none equal to another.
std::vector<std::string> DrawDistinctNames(const std::vector<std::string>& pool, const std::string& prefix,
                                           std::size_t count, const std::string& exclude, Random& rng);

}  // namespace kravo
