#pragma once
// The social network's analytics outlet on the desktop: app events (name, value to sum, record) and
// graph requests are appended as JSON lines to a local log, "social_events.log" in the data
// folder, where an operator or a test reads them. Appending one short line is all a call costs.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kravo {

class SocialOutlet {
public:
    static constexpr const char* LOG_FILE = "social_events.log";

    explicit SocialOutlet(std::filesystem::path file);

    // The kit is initialised at creation; activation is recorded once.
    bool IsInitialized() const { return true; }
    void ActivateApp();
    void LogAppEvent(const std::string& name, std::optional<float> valueToSum, const nlohmann::ordered_json& params);
    // A graph request; done(errorText, rawResult) is called at once with the outcome of the write.
    void GraphRequest(const std::string& method, const std::string& path, const std::string& queryKey,
                      const std::string& queryValue,
                      const std::function<void(const std::string&, const std::string&)>& done);

    const std::filesystem::path& File() const { return mFile; }
    int Activations() const { return mActivations; }

private:
    bool Append(const nlohmann::ordered_json& line);
    std::filesystem::path mFile;
    int mActivations = 0;
};

}  // namespace kravo
