#include "online/matchmaking.h"

#include "match/game.h"
#include "platform/context.h"
#include "platform/net/room_client.h"

namespace kravo {

Matchmaking::Matchmaking() {
    if (auto* c = ClientContext::Current()) c->Register<Matchmaking>(this);
}

Matchmaking::~Matchmaking() {
    if (auto* c = ClientContext::Current()) c->Unregister<Matchmaking>(this);
}

Matchmaking* Matchmaking::Get() {
    return GetManager<Matchmaking>();
}

void Matchmaking::LeaveRoom() {
    if (auto* room = RoomClient::Get(); room && room->InRoom()) room->LeaveRoom();
    // The map of the room goes with it.
    if (auto* game = Game::Get()) game->Clear();
    Left.Raise();
}

void Matchmaking::ShowMainMenu() {
    mMainMenuShown = true;
}
void Matchmaking::HideMainMenu() {
    mMainMenuShown = false;
}

}  // namespace kravo
