/*
 * Finds the data folder and reads files under it as text, JSON or lines. LoadJson and LoadLines
 * both go through LoadText, so a file that cannot be opened fails the same way in each. The root
 * is worked out again on each load, so SetRoot affects only later ones.
 */
#include "platform/data.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kravo::data {

namespace {
std::filesystem::path& OverrideRoot() {
    static std::filesystem::path root;
    return root;
}
}  // namespace

std::filesystem::path Root() {
    // An empty path means that no override is set.
    if (!OverrideRoot().empty()) return OverrideRoot();
    if (const char* env = std::getenv("KRAVO_DATA"); env && *env) return env;
#ifdef KRAVO_DATA_DIR
    return KRAVO_DATA_DIR;
#else
    return "data";
#endif
}

void SetRoot(const std::filesystem::path& root) { OverrideRoot() = root; }

std::string LoadText(const std::string& relative) {
    auto path = Root() / relative;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataError(relative + ": cannot open " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

nlohmann::json LoadJson(const std::string& relative) {
    std::string text = LoadText(relative);
    try {
        return nlohmann::json::parse(text, nullptr, true, /*ignore_comments=*/true);
    } catch (const nlohmann::json::parse_error& e) {
        throw DataError(relative + ": malformed JSON: " + e.what());
    }
}

std::vector<std::string> LoadLines(const std::string& relative) {
    std::istringstream in(LoadText(relative));
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR of a Windows line ending first, so a line holding nothing else counts as
        // empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line);
    }
    return out;
}

}  // namespace kravo::data
