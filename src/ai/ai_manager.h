#pragma once
// The scene-wide holder of the AI personalities, loaded from data/ai/configs.json.
//
//   AIManager& ai = AIManager::Install(ctx);   // at start-up; throws data::DataError on a bad file
//   AIConfig* c = AIManager::Get()->ConfigForNumber(controller.MyNumber);
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_config.h"
#include "platform/random.h"

namespace kravo {

class ClientContext;

class AIManager {
public:
    // The number rule reads records 0 to 3, so the data must give at least these.
    static constexpr int MIN_CONFIGS = 4;
    static constexpr const char* CONFIG_FILE = "ai/configs.json";

    explicit AIManager(std::vector<AIConfig> configs);

    // Loads the records of data/ai/configs.json and registers the manager with the context (which
    // owns it). An already installed manager is returned as is.
    static AIManager& Install(ClientContext& ctx);
    // The manager of the current context, or nullptr.
    static AIManager* Get();
    // Get(), installing from data when missing. A broken data file is logged and leaves a manager
    // with default records, so that a match never stops on it.
    static AIManager& Require();

    // Parses a configuration document; errors name the file and field.
    static std::vector<AIConfig> ParseConfigs(const nlohmann::json& doc, const std::string& file);
    static std::vector<AIConfig> LoadConfigs();

    // The record at index i, or nullptr outside the array.
    AIConfig* GetConfig(int i);
    // The record at a uniformly drawn index.
    AIConfig* GetRandomConfig();
    // The record an AI takes by its number: 2..4 -> number - 2, 5..7 -> 3; from 8 on the records
    // past the fourth in turn (8 -> 4, 9 -> 5, ...) while there are any, otherwise 0. (Without the
    // last rule a fifth record could never be chosen.)
    static int ConfigIndexForNumber(int myNumber, int configCount = MIN_CONFIGS);
    AIConfig* ConfigForNumber(int myNumber);

    int ConfigCount() const { return static_cast<int>(Configs.size()); }

    // Draws of the AI lords (uniform, seedable so a headless match is reproducible).
    Random& Rng() { return mRandom; }
    void SeedRandom(std::int32_t seed) { mRandom.Seed(seed); }

    // Records live as long as the manager; their addresses never change.
    std::vector<std::unique_ptr<AIConfig>> Configs;

private:
    Random mRandom;
};

}  // namespace kravo
