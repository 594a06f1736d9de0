#pragma once
// kravo-bot --backend URL --home D cheat: tries, against a running backend, every way a client
// could give itself something of value (free gems, skins for nothing, unknown items, free cards, an
// inflated opening balance, writing the owned skins, amounts that wrap around) and prints one JSON
// line {"refused":N,"accepted":M,"cases":[{"case","refused","status","error"}…]}. A case counts as
// refused only when the server said no and the account is unchanged. Exit code 0 when none was
// accepted.
#include <filesystem>
#include <ostream>
#include <string>

namespace kravo::bot {

int RunCheat(const std::string& url, const std::filesystem::path& home, std::ostream& out, std::ostream& err);

}  // namespace kravo::bot
