/*
 * Writes each analytics event or request as one JSON line through Append, which opens and closes
 * the log for every line. Callers are answered from that write alone, with no network involved.
 */
#include "engagement/social_outlet.h"

#include <fstream>

#include "platform/log.h"

namespace kravo {

using json = nlohmann::ordered_json;

SocialOutlet::SocialOutlet(std::filesystem::path file) : mFile(std::move(file)) {}

bool SocialOutlet::Append(const json& line) {
    // An empty path turns the log off and counts as success.
    if (mFile.empty()) return true;
    std::ofstream out(mFile, std::ios::binary | std::ios::app);
    if (!out) return false;
    out << line.dump() << '\n';
    return static_cast<bool>(out);
}

void SocialOutlet::ActivateApp() {
    // Counts calls, whether or not the line could be written.
    ++mActivations;
    Append({{"activate", true}});
}

void SocialOutlet::LogAppEvent(const std::string& name, std::optional<float> valueToSum, const json& params) {
    json line = {{"event", name}, {"params", params}};
    if (valueToSum) line["valueToSum"] = *valueToSum;
    if (!Append(line)) log::Warn("social outlet: could not append to {}", mFile.string());
}

void SocialOutlet::GraphRequest(const std::string& method, const std::string& path, const std::string& queryKey,
                                const std::string& queryValue,
                                const std::function<void(const std::string&, const std::string&)>& done) {
    json line = {{"graph", {{"method", method}, {"path", path}, {"query", {{queryKey, queryValue}}}}}};
    bool ok = Append(line);
    // One argument is always empty: the result on failure, the error text on success.
    if (done) done(ok ? "" : "could not write the social log", ok ? R"({"success":true})" : "");
}

}  // namespace kravo
