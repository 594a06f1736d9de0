#pragma once
// kravo-bot --print-map --seed S: generates the map of seed S with the tuning of data/ and prints
// every placed object, one per line in generation order: "<kind> <x> <y>" (floats with 9
// significant digits, enough to tell any two floats apart). Seeds are 16-bit: S is reduced to its
// low 16 bits read as signed, as a room's seed is.
#include <cstdint>
#include <ostream>

namespace kravo::bot {

// Returns the process exit code (0, or 1 with a message on stderr when the data is broken).
int RunPrintMap(std::int64_t seed, std::ostream& out);

}  // namespace kravo::bot
