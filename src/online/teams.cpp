#include "online/teams.h"

#include "army/player.h"
#include "online/chat.h"
#include "platform/context.h"

namespace kravo {

Teams::Teams() {
    if (auto* c = ClientContext::Current()) c->Register<Teams>(this);
}
Teams::~Teams() {
    if (auto* c = ClientContext::Current()) c->Unregister<Teams>(this);
}
Teams* Teams::Get() {
    return GetManager<Teams>();
}

void Teams::AddPlayerToTeam(const std::string& teamName, Player* player, bool isLeader) {
    if (!player) return;
    player->Team = teamName;
    player->NicknameText.Value = teamName + player->Nickname;
    player->TeamLeaderShown = isLeader;
}

Chat::Chat() {
    if (auto* c = ClientContext::Current()) c->Register<Chat>(this);
}
Chat::~Chat() {
    if (auto* c = ClientContext::Current()) c->Unregister<Chat>(this);
}
Chat* Chat::Get() {
    return GetManager<Chat>();
}

}  // namespace kravo
