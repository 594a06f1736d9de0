#pragma once
// kravo-bot's backend commands: a headless game client logs in as the game does (resumed session
// or a new anonymous account) on a device folder and reports the account, or changes its gems.
#include <filesystem>
#include <ostream>
#include <string>

namespace kravo::backend_tool {

// Prints {"gamer_id":…,"display_name":…,"gems":…,"cards":{…},"guest":true|false}. 0 on success.
int Account(const std::string& url, const std::filesystem::path& home, std::ostream& out, std::ostream& err);
// Logs in, posts AddGems(amount) and prints {"gamer_id":…,"gems":…} with the server's new balance.
int Gems(const std::string& url, const std::filesystem::path& home, int amount, std::ostream& out,
         std::ostream& err);

// Logs in and opens count chests of the rarity (payment "Gems", "Videos" or "FreeChest"), each
// drawn by the server; prints one line per chest:
// {"gamer_id":…,"chest":i,"rarity":…,"payment":…,"done":…,"reason":…,"kind":…,"packs":[{"id","count"}],"gems":…}.
// 0 when every chest opened.
int Chest(const std::string& url, const std::filesystem::path& home, const std::string& rarity,
          const std::string& payment, int count, std::ostream& out, std::ostream& err);

}  // namespace kravo::backend_tool
