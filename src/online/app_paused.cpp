/*
 * Reports this client's focus and pause changes to the room and gives up the master role when the
 * application leaves the foreground. Device events arrive through the two subscriptions made in
 * the constructor; each handler first sends the new focus state, then hands over the role if this
 * client holds it. Update only watches the round trip.
 */
#include "online/app_paused.h"

#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"

namespace kravo {

AppPaused::AppPaused() {
    try {
        const auto json = data::LoadJson("online/app_paused.json");
        data::Reader r(json, "online/app_paused.json");
        PingMaxToBeMasterClient = r.Get<int>("PingMaxToBeMasterClient");
        CheckPeriod = r.Get<float>("CheckPeriod");
        if (PingMaxToBeMasterClient <= 0) r.Fail("PingMaxToBeMasterClient", "must be above 0");
        if (CheckPeriod <= 0) r.Fail("CheckPeriod", "must be above 0");
    } catch (const std::exception& e) {
        log::Error("focus settings not loaded, defaults used: {}", e.what());
    }
    // Without a current client context nothing is subscribed, and the handlers run only when
    // called directly.
    if (auto* ctx = ClientContext::Current()) {
        Device& device = ctx->GetDevice();
        mFocusToken = device.OnFocusChanged.Subscribe([this](bool f) { OnApplicationFocus(f); });
        mPauseToken = device.OnPauseChanged.Subscribe([this](bool p) { OnApplicationPause(p); });
    }
}

AppPaused::~AppPaused() {
    // The subscribed lambdas hold this object's pointer, so they must be removed before it is
    // gone.
    if (auto* ctx = ClientContext::Current()) {
        ctx->GetDevice().OnFocusChanged.Unsubscribe(mFocusToken);
        ctx->GetDevice().OnPauseChanged.Unsubscribe(mPauseToken);
    }
}

// The latency rule of the master role is the room server's, which measures every player's round
// trip and moves the role only to a player clearly better (server/rooms/master_rule.h): a client
// that gave the role away by itself would hand it to someone no faster, again and again. Here the
// slow master is only logged, once per check period.
void AppPaused::Update() {
    const double now = CurrentTime().RealTime();
    // Real time is used, and mLastCheck starts at 0, so no check happens until the clock has
    // passed one full CheckPeriod.
    if (now - mLastCheck <= CheckPeriod) return;
    mLastCheck = now;
    RoomClient* client = RoomClient::Get();
    if (client && client->IsConnected() && client->IsMasterClient() &&
        client->RoundTripTime() > PingMaxToBeMasterClient)
        log::Warn("round trip {} ms above {} ms as master", client->RoundTripTime(), PingMaxToBeMasterClient);
}

void AppPaused::SendFocus(bool hasFocus) {
    RoomClient* client = RoomClient::Get();
    Game* game = Game::Get();
    // Outside a joined room, or before the game has its net view, the change is dropped and not
    // sent later.
    if (!client || !client->IsConnected() || !client->InRoom() || !game || !game->MyNetView) return;
    // The player id travels as a 16-bit integer because ArrivalChecks reads this argument as that
    // exact type.
    game->MyNetView->Rpc("UpdatePlayerFocus", RpcTarget::All,
                         static_cast<std::int16_t>(client->LocalPlayerId()), hasFocus);
}

void AppPaused::OnApplicationFocus(bool hasFocus) {
    log::Info("has focus : {}", hasFocus ? "True" : "False");
    SendFocus(hasFocus);
    RoomClient* client = RoomClient::Get();
    // Regaining focus only reports it; the master role is not claimed back here.
    if (!hasFocus && client && client->IsConnected() && client->IsMasterClient())
        SendMasterClientToNextPlayer();
}

void AppPaused::OnApplicationPause(bool isPaused) {
    log::Info("isPaused : {}", isPaused ? "True" : "False");
    SendFocus(!isPaused);
    RoomClient* client = RoomClient::Get();
    if (isPaused && client && client->IsConnected() && client->IsMasterClient())
        SendMasterClientToNextPlayer();
}

void AppPaused::SendMasterClientToNextPlayer() {
    Game* game = Game::Get();
    RoomClient* client = RoomClient::Get();
    const int next = game ? game->GetNextMasterClient() : 0;
    // Player id 0 means that nobody can take over, and this client then stays master.
    if (next == 0 || !client) {
        log::Info("no eligible master client found");
        return;
    }
    client->SetMasterClient(next);
    // Sending at once matters because a client going to the background may not reach its next
    // regular send.
    client->SendOutgoingNow();
    log::Info("sending masterClient to : {}", next);
}

void AppPaused::OnWebGLApplicationQuit() {
    const float spent = static_cast<float>(CurrentTime().RealTime());
    log::Info("ApplicationQuit TimeSpent {}", spent);
    ApplicationQuit.Raise(spent);
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogApplicationQuit(spent);
}

}  // namespace kravo
