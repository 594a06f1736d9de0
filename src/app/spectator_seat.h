#pragma once
// A spectator's seat in a room for the front end. The client sits in a room behind the home menu
// and the matchmaker picks a room from every lobby list; a seat is asked for from the lobby, before
// that list comes: the room the client sits in is left first, and the ask goes out as soon as the
// lobby is joined (a list that comes while a join is under way starts no search of its own).
//
//   SpectatorSeat seat;  seat.Ask(*RoomClient::Get(), "R.1.2.3");   // OnJoinedRoom follows
#include <string>

#include "platform/event.h"

namespace kravo {
class RoomClient;
}

namespace kravo::app {

class SpectatorSeat {
public:
    SpectatorSeat() = default;
    SpectatorSeat(const SpectatorSeat&) = delete;
    SpectatorSeat& operator=(const SpectatorSeat&) = delete;
    ~SpectatorSeat() { Cancel(); }

    // False when the client is not connected to the room service (nothing is asked).
    bool Ask(RoomClient& room, const std::string& roomName);
    // Forgets an ask not yet sent.
    void Cancel();
    // Asked and not yet sent: the client is on its way to the lobby.
    bool Waiting() const { return mRoom != nullptr; }

private:
    RoomClient* mRoom = nullptr;
    SubscriptionToken mLobbyToken = 0;
    std::string mName;
};

}  // namespace kravo::app
