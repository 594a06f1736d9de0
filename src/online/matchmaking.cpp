#include "online/matchmaking.h"

#include "platform/context.h"

namespace kravo {

Matchmaking::Matchmaking() {
    if (auto* c = ClientContext::Current()) c->Register<Matchmaking>(this);
}

Matchmaking::~Matchmaking() {
    if (auto* c = ClientContext::Current()) c->Unregister<Matchmaking>(this);
}

Matchmaking* Matchmaking::Get() { return GetManager<Matchmaking>(); }

void Matchmaking::LeaveRoom() { Left.Raise(); }

void Matchmaking::ShowMainMenu() { mMainMenuShown = true; }
void Matchmaking::HideMainMenu() { mMainMenuShown = false; }

}  // namespace kravo
