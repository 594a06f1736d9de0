/*
 * Sends the seat request at once when the client is in the lobby or on the master; otherwise it
 * keeps one pending ask, replaced by each new one, until the lobby is joined.
 */
#include "app/spectator_seat.h"

#include "platform/log.h"
#include "platform/net/room_client.h"

namespace kravo::app {

bool SpectatorSeat::Ask(RoomClient& room, const std::string& roomName) {
    Cancel();
    if (!room.IsConnected() || room.OfflineMode()) return false;
    if (room.InLobby() || room.State() == ClientState::ConnectedToMaster) return room.JoinRoomAsSpectator(roomName);
    mRoom = &room;
    mName = roomName;
    mLobbyToken = room.OnJoinedLobby.Subscribe([this] {
        // Both members are copied first, because Cancel clears them and drops this subscription
        // before the request goes out.
        RoomClient* r = mRoom;
        const std::string name = mName;
        Cancel();
        if (r && !r->JoinRoomAsSpectator(name)) log::Warn("the spectator's seat in {} could not be asked for", name);
    });
    // Leaving lands in the lobby, where the ask goes out.
    if (room.InRoom()) room.LeaveRoom();
    return true;
}

void SpectatorSeat::Cancel() {
    // Unsubscribes only while the stored client is still the current one, so a replaced client is
    // not touched through an old pointer.
    if (mRoom && RoomClient::Get() == mRoom) mRoom->OnJoinedLobby.Unsubscribe(mLobbyToken);
    mRoom = nullptr;
    mLobbyToken = 0;
    mName.clear();
}

}  // namespace kravo::app
