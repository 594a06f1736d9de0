// What the screenshot checkers share: a failure counter that names each unmet expectation, and
// the reader of the JSON a scripted run records next to each screenshot.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

namespace shot_check {

inline int gFailures = 0;

inline void Expect(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++gFailures;
    }
}

// The record of screenshot `name` in `dir`; a missing or broken file is a failure and reads empty.
inline nlohmann::json Load(const std::string& dir, const std::string& name) {
    std::ifstream f(dir + "/" + name + ".json");
    if (!f) {
        Expect(false, name + ".json is missing");
        return nlohmann::json::object();
    }
    try {
        return nlohmann::json::parse(f);
    } catch (const nlohmann::json::exception& e) {
        Expect(false, name + ".json: " + e.what());
        return nlohmann::json::object();
    }
}

}  // namespace shot_check
