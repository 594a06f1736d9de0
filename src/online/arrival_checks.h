#pragma once
// The one place where the client checks what other members of the room send, before it reaches a
// factory or a handler: numbers finite and on the map, ids that belong to the sender, counts and
// lengths within the game's limits (one lord per player, buildings per lord, soldiers per call and
// per type, "Sync" arrays, strings), and a budget for the calls this client answers, so that a
// hostile member cannot make it send a storm of replies. A refused arrival is dropped and logged
// once per sender and cause; nothing is sent back.
//
//   client.SetArrivalCheck(std::make_unique<ArrivalChecks>());   // Game::AttachRoomClient does it
//
// The figures are the match's own (Game's tuning, the chat and team managers' limits), read when
// a check runs, so a check always matches what the game itself allows.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/net/room_client.h"

namespace kravo {

class ArrivalChecks : public ArrivalCheck {
public:
    // Answers of "AskForSync" and "AskRoomObjects" one sender may have from this client at once, and
    // their refill a second.
    static constexpr double ASK_BURST = 40;
    static constexpr double ASK_RATE = 4;
    // Lords a room may hold: the largest room the room service makes. A server that claims more
    // players than that gets no more lords.
    static constexpr int MAX_LORDS = 100;
    // Longest nickname a lord may carry (what a client introduces itself with).
    static constexpr std::size_t NICKNAME_LIMIT = 64;

    bool AllowSpawn(const RoomClient& client, const SpawnInfo& info) override;
    bool AllowCall(const RoomClient& client, NetView& view, std::string_view name, const NetArgs& args,
                   int sender) override;
    bool AllowStream(const RoomClient& client, NetView& view, const NetArgs& args, int sender) override;

    // Arrivals refused so far (every refusal, logged or not).
    std::uint64_t Refused() const { return mRefused; }

    // No control character (line breaks included) and within limit bytes.
    static bool CleanText(const std::string& s, std::size_t limit);

private:
    // Logs the cause once per sender; always false, so a check can return it.
    bool Refuse(int sender, const char* cause, std::string_view what);
    bool CheckLordCall(const RoomClient& client, NetView& view, std::string_view name, const NetArgs& args,
                       int sender);
    bool CheckSceneCall(const RoomClient& client, std::string_view name, const NetArgs& args, int sender);
    bool CheckRoomObjects(const RoomClient& client, const NetArgs& args, int sender);
    bool SpendAsk(int sender);

    std::set<std::pair<int, const char*>> mLogged;
    struct Budget {
        double Tokens = ASK_BURST;
        double Last = 0;
        bool Started = false;
    };
    std::map<int, Budget> mAsks;
    std::uint64_t mRefused = 0;
};

}  // namespace kravo
