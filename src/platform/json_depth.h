#pragma once
// Nesting check for untrusted JSON text, run before a value is built: copying, dumping or freeing a
// parsed value recurses once per level, so a body of a few hundred kilobytes nested tens of
// thousands deep would overflow the stack of whoever touches it.
#include <cstddef>
#include <string_view>

namespace kravo {

// The deepest nesting a backend request body may have: the API's bodies need five levels at most.
constexpr int MAX_JSON_DEPTH = 32;
// The deepest nesting the game accepts in a backend answer (a request's depth and a few levels of
// envelope around it).
constexpr int MAX_ANSWER_JSON_DEPTH = 64;

enum class JsonShape { Ok, Invalid, TooDeep };

// Whether text is one JSON value whose arrays and objects nest at most maxDepth deep. Scans the text
// once without building anything.
JsonShape CheckJsonShape(std::string_view text, int maxDepth = MAX_JSON_DEPTH);

}  // namespace kravo
