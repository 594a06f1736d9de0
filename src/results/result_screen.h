#pragma once
// The result screen: when the local lord's life ends it shows the life's statistics and gems, pays
// the gems (profile and backend), uses up the equipped cards after a life of more than 30 s, and
// offers the ways on: a respawn bought by a rewarded video (keeps buildings and statistics), a
// plain respawn, doubling the gems by a video, or the main menu (with the interstitial rule).
// Gems and cards move only in normal online rooms.
//
// One lives for the whole run (mDeathCount counts every result since start-up). It listens to the
// match manager's ResultsRequested, whichever Game is current; the front end draws its widgets
// and calls the On... handlers.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/event.h"
#include "platform/object.h"
#include "platform/ui.h"

namespace kravo {

class ClientContext;
class Game;

class ResultScreen : public Object {
public:
    // A life longer than this uses up the equipped cards.
    static constexpr float CARDS_USED_AFTER = 30.0f;

    ResultScreen();
    ~ResultScreen() override;
    static ResultScreen* Get();

    // ---- widgets and tuning (declaration order of the design) ----
    ui::Button RespawnButton;
    ui::Button ExitButton;
    ui::Button DoubleGemButton;
    ui::Text TimeAlive, GoldSpent, UnitsKilled, UnitsLost, LordsKilled, Gems;
    // Why the gems are 0 where a match pays none (offline, sandbox); hidden otherwise.
    ui::Text GemsNote;
    ui::Layer RecapCanvas;
    ui::Layer RespawnCanvas;
    float TimeToRespawn = 8.0f;
    ui::Text AlertToRespawn;
    ui::Image FillToRespawn;
    ui::Button NoThanks;
    float ShowNoThanksDelay = 2.0f;

    // Loads TimeToRespawn and ShowNoThanksDelay from data/ui/results.json (defaults when missing).
    void LoadData();

    void Show(bool showRespawn, const std::string& deathSource);
    void OnClickMainMenu();
    // The tutorial's end button: the tutorial resets, then the match manager ends it.
    void OnEndTutorial();
    void OnClickRespawnWithoutBuilding();
    void OnClickRespawn();
    void OnClickNoThanks();
    void OnClikDoubleGem();
    void OnAdCompletedToRespawn();
    void OnAdCompletedToDoubleGem();
    void OnAdHidden();
    void ShowNoThanks();

    // "mm:ss", or "hh:mm:ss" from one hour on.
    static std::string FormatTimeAlive(double seconds);
    // The gems of a life: MaxPop div 10 + 10 per lord killed.
    static int GemsFor(int maxPop, int lordsKilled);

    // A fresh offline match after a plain respawn offline; unset: Matchmaking.PlayOffline. A
    // front end that runs its offline match itself sets it.
    std::function<void()> NewOfflineMatch;

    // ---- state, read by the front end and tests ----
    bool Visible() const { return mResultScreenVisible; }
    bool CountingDown() const { return mCountDown; }
    bool AlreadyRespawned() const { return mAlreadyRespawned; }
    bool WatchedDoubleGems() const { return mWatchedDoubleGems; }
    int DeathCount() const { return mDeathCount; }
    int GemsToDouble() const { return mGems; }
    const std::string& DeathSource() const { return mDeathSource; }

protected:
    void Update() override;
    void OnDestroy() override;

private:
    void Attach(Game* game);
    void ShowRecap();
    // The video-respawn offer is over without a respawn: the recap, and the buildings go.
    void EndOffer();
    // "RemoveBuildings" for the local player, once per result.
    void RemoveMyBuildings();
    void UseUpCards();
    void SubscribeVideo(bool respawn);
    void UnsubscribeVideo();
    void LogRespawn(const std::string& source);

    ClientContext* mContext = nullptr;
    Ref<Game> mGame;
    SubscriptionToken mResultsToken = 0;
    InvokeId mNoThanksCall = 0;
    // Subscriptions to the ad service's rewarded events while a video of this screen runs.
    SubscriptionToken mCompletedToken = 0, mHiddenToken = 0;
    bool mSubscribedCompleted = false, mSubscribedHidden = false;
    std::string mDeathSource;

    float mTimeElapsed = 0;
    bool mResultScreenVisible = false;
    int mGems = 0;
    bool mWatchedDoubleGems = false;
    bool mCountDown = false;
    bool mAlreadyRespawned = false;
    int mDeathCount = 0;
    // The result of the current life is up (cleared when a lord of this client plays again).
    bool mLifeShown = false;
    // "RemoveBuildings" was sent for this result.
    bool mBuildingsRemoved = false;
    // The video being watched is the respawn's (not the double gems').
    bool mVideoForRespawn = false;
};

}  // namespace kravo
