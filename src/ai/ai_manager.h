#pragma once
// The scene-wide holder of the AI personalities, loaded from data/ai/configs.json.
//
//   AIManager& ai = AIManager::Install(ctx);   // at start-up; throws data::DataError on a bad file
//   AIConfig* c = AIManager::Get()->ConfigForNumber(controller.MyNumber);
//   AIDifficulty d = AIManager::Get()->MatchDifficulty();  // the level a new brain plays at
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/ai_config.h"
#include "ai/ai_difficulty.h"
#include "platform/random.h"

namespace kravo {

class ClientContext;

class AIManager {
public:
    // The number rule reads records 0 to 3, so the data must give at least these.
    static constexpr int MIN_CONFIGS = 4;
    static constexpr const char* CONFIG_FILE = "ai/configs.json";
    static constexpr const char* DIFFICULTY_FILE = "ai/difficulty.json";
    // The stored setting with the offline menu's choice (a level's Name).
    static constexpr const char* DIFFICULTY_SETTING = "OfflineDifficulty";
    static constexpr const char* DEFAULT_DIFFICULTY = "normal";

    explicit AIManager(std::vector<AIConfig> configs, std::vector<AIDifficulty> difficulties = {});

    // Loads the records of data/ai/configs.json and registers the manager with the context (which
    // owns it). An already installed manager is returned as is.
    static AIManager& Install(ClientContext& ctx);
    // The manager of the current context, or nullptr.
    static AIManager* Get();
    // Get(), installing from data when missing. A broken data file is logged and leaves a manager
    // with default records (or only the normal level), so that a match never stops on it.
    static AIManager& Require();

    // Parses a configuration document; errors name the file and field.
    static std::vector<AIConfig> ParseConfigs(const nlohmann::json& doc, const std::string& file);
    static std::vector<AIConfig> LoadConfigs();
    // The levels of a difficulty document; "normal" must be among them, names are unique.
    static std::vector<AIDifficulty> ParseDifficulties(const nlohmann::json& doc, const std::string& file);
    static std::vector<AIDifficulty> LoadDifficulties();

    // ---- difficulty ----
    const std::vector<AIDifficulty>& Difficulties() const { return mDifficulties; }
    const AIDifficulty* FindDifficulty(const std::string& name) const;
    AIDifficulty* FindDifficulty(const std::string& name);
    // Chooses the level for the next matches regardless of the stored setting (the bot's
    // --difficulty); false for an unknown name, which changes nothing.
    bool SetDifficulty(const std::string& name);
    // The level a brain created now plays at: the one set here, else the stored setting of the
    // current device, else normal (an unknown stored name also gives normal).
    AIDifficulty MatchDifficulty() const;

    // The record at index i, or nullptr outside the array.
    AIConfig* GetConfig(int i);
    // The record at a uniformly drawn index.
    AIConfig* GetRandomConfig();
    // The record an AI takes by its number: 2..4 -> number - 2, 5..7 -> 3, any other -> 0 (so
    // the seventh AI lord of a match and those after him take record 0).
    static int ConfigIndexForNumber(int myNumber);
    AIConfig* ConfigForNumber(int myNumber);

    int ConfigCount() const { return static_cast<int>(Configs.size()); }

    // Draws of the AI lords (uniform, seedable so a headless match is reproducible).
    Random& Rng() { return mRandom; }
    void SeedRandom(std::int32_t seed) { mRandom.Seed(seed); }

    // Records live as long as the manager; their addresses never change.
    std::vector<std::unique_ptr<AIConfig>> Configs;

private:
    Random mRandom;
    std::vector<AIDifficulty> mDifficulties;
    std::string mChosenDifficulty;
};

}  // namespace kravo
