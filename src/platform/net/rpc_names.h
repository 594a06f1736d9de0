#pragma once
// The one ordered list of remote-call names. A call travels by its index in this list (its
// shortcut), so every client and the server must use the same list: it is compiled in, and a
// change of it needs a new app version. Add a name by appending one line to RPC_NAMES below;
// never reorder or remove lines. A name missing from the list still works but travels as text.
#include <array>
#include <cstdint>
#include <string_view>

namespace kravo {

inline constexpr std::array RPC_NAMES = {
    // match manager
    std::string_view("RemoveBuildings"),
    std::string_view("AskForSync"),
    std::string_view("Sync"),
    std::string_view("PingAll"),
    std::string_view("UpdatePlayerFocus"),
    std::string_view("SendChatMessage"),
    std::string_view("SendSmiley"),
    // lord
    std::string_view("ReceivePosition"),
    std::string_view("AddSoldiers"),
    std::string_view("AddSplitPosition"),
    std::string_view("StartCapture"),
    std::string_view("StopCapture"),
    std::string_view("StartAttackAllRPC"),
    std::string_view("GroupStartAttackRPC"),
    std::string_view("GroupCaptureSoldierRPC"),
    std::string_view("GroupHitSoldiersRPC"),
    std::string_view("GroupHitBuildingsRPC"),
    std::string_view("GroupRemoveSoldiersRPC"),
    std::string_view("BuildByMasterClient"),
    std::string_view("RefundBuilding"),
    // building
    std::string_view("SellBuilding"),
    std::string_view("UpgradeBuilding"),
    // team manager
    std::string_view("CreateTeam"),
    std::string_view("AskJoinTeam"),
    std::string_view("JoinTeam"),
    std::string_view("LeaveTeam"),
    // load tests
    std::string_view("BotBatch"),
    // convergence
    std::string_view("ArmyDigest"),
    std::string_view("RoomObjectsDigest"),
    std::string_view("AskRoomObjects"),
    std::string_view("RoomObjects"),
};

// Shortcut value meaning "the name follows as text".
inline constexpr std::uint16_t RPC_BY_NAME = 0xFFFF;

// The shortcut of a name, or RPC_BY_NAME when it is not listed.
constexpr std::uint16_t RpcShortcut(std::string_view name) {
    for (std::size_t i = 0; i < RPC_NAMES.size(); ++i)
        if (RPC_NAMES[i] == name) return static_cast<std::uint16_t>(i);
    return RPC_BY_NAME;
}

// The name of a shortcut, or an empty view when it is out of range.
constexpr std::string_view RpcName(std::uint16_t shortcut) {
    return shortcut < RPC_NAMES.size() ? RPC_NAMES[shortcut] : std::string_view();
}

}  // namespace kravo
