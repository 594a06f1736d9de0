/*
 * Takes the end of a life from the match to the player's next step. The current Game raises
 * ResultsRequested, Show fills the widgets, pays and logs the life, and opens either the video
 * respawn offer, which Update counts down, or the recap. The button and ad handlers then lead back
 * into the match, to doubled gems or to the main menu. mLifeShown keeps one life from being paid
 * twice, mAlreadyRespawned limits a chain of lives to one video offer, and mBuildingsRemoved,
 * cleared by Show, lets a result remove the buildings once.
 */
#include "results/result_screen.h"

#include <cmath>
#include <cstdio>

#include "backend/back_end.h"
#include "engagement/ads_mobile.h"
#include "engagement/analytics_manager.h"
#include "match/game.h"
#include "online/matchmaking.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/house_ads.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "tutorial/game_tutorial.h"

namespace kravo {

namespace {

// Without a Matchmaking manager the room counts as normal, so gems are paid and cards used up;
// OfflineMatch likewise answers false then.
bool NormalRoom() {
    auto* mm = Matchmaking::Get();
    return !mm || (!mm->IsSandbox && !mm->IsOffline);
}

bool OfflineMatch() {
    auto* mm = Matchmaking::Get();
    return mm && mm->IsOffline;
}

void HideBanner() {
    if (auto* ads = AdsMobile::Get()) ads->HideBanner();
}

}  // namespace

// Attaches at once if a Game already exists; otherwise Update does it later. RespawnButton is
// bound to the plain respawn, while OnClickRespawn, the video one, has no button bound here.
ResultScreen::ResultScreen() {
    mContext = ClientContext::Current();
    if (mContext) mContext->Register<ResultScreen>(this);
    RespawnButton.OnClick.Subscribe([this] { OnClickRespawnWithoutBuilding(); });
    ExitButton.OnClick.Subscribe([this] { OnClickMainMenu(); });
    DoubleGemButton.OnClick.Subscribe([this] { OnClikDoubleGem(); });
    NoThanks.OnClick.Subscribe([this] { OnClickNoThanks(); });
    Attach(Game::Get());
}

ResultScreen::~ResultScreen() {
    // Another screen may have registered since; its entry must stay.
    if (mContext && mContext->Find<ResultScreen>() == this) mContext->Unregister<ResultScreen>(this);
}

ResultScreen* ResultScreen::Get() { return GetManager<ResultScreen>(); }

// Both timings fall back together, so a file value is never mixed with a default: 5 s with a delay
// of 6 s fails the second check and gives 8 s and 2 s.
void ResultScreen::LoadData() {
    try {
        const auto j = data::LoadJson("ui/results.json");
        data::Reader r(j, "ui/results.json");
        TimeToRespawn = r.Get<float>("TimeToRespawn");
        ShowNoThanksDelay = r.Get<float>("ShowNoThanksDelay");
        // Zero must be refused because Update divides by TimeToRespawn.
        if (TimeToRespawn <= 0 || TimeToRespawn > 60) r.Fail("TimeToRespawn", "must be within 0 .. 60 seconds");
        if (ShowNoThanksDelay < 0 || ShowNoThanksDelay > TimeToRespawn)
            r.Fail("ShowNoThanksDelay", "must be within 0 .. TimeToRespawn");
    } catch (const data::DataError& e) {
        log::Error("{}; using the default result screen timings", e.what());
        TimeToRespawn = 8.0f;
        ShowNoThanksDelay = 2.0f;
    }
}

// Update calls this every frame, so an unchanged game must return early or the handler would be
// subscribed again and again. The former game is unsubscribed first, while mResultsToken still
// holds its token.
void ResultScreen::Attach(Game* game) {
    if (mGame.Get() == game) return;
    if (Game* old = mGame.Get()) old->ResultsRequested.Unsubscribe(mResultsToken);
    mGame = Ref<Game>(game);
    if (game)
        mResultsToken = game->ResultsRequested.Subscribe(
            [this](bool showRespawn, const std::string& source) { Show(showRespawn, source); });
}

void ResultScreen::OnDestroy() {
    // The subscribed handlers capture this, so neither the ad service nor the match may keep them
    // beyond this point.
    UnsubscribeVideo();
    if (Game* g = mGame.Get()) g->ResultsRequested.Unsubscribe(mResultsToken);
}

// Fractions are dropped and negative times count as zero: 75.9 gives "01:15", 3725 gives
// "01:02:05".
std::string ResultScreen::FormatTimeAlive(double seconds) {
    if (seconds < 0) seconds = 0;
    const auto t = static_cast<long long>(std::floor(seconds));
    const long long h = t / 3600, m = (t % 3600) / 60, s = t % 60;
    char buf[48];
    if (h != 0)
        std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%02lld:%02lld", m, s);
    return buf;
}

// The integer division drops the rest: a MaxPop of 57 and 2 lords give 5 + 20 = 25.
int ResultScreen::GemsFor(int maxPop, int lordsKilled) { return maxPop / 10 + lordsKilled * 10; }

void ResultScreen::Show(bool showRespawn, const std::string& deathSource) {
    Game* game = mGame.Get();
    if (!game) return;
    // A second end of the same life (a disconnection in the frame of the death): the screen takes
    // the later cause's ways on, and the life is neither counted nor paid again.
    if (mLifeShown) {
        mDeathSource = deathSource;
        // With no respawn left, a running offer ends as if its time had run out. mGems is 0 after
        // doubling or when the life paid nothing, so the double button shows just while there is
        // something to double.
        if (!showRespawn) {
            RespawnButton.Visible = false;
            if (mCountDown) EndOffer();
            DoubleGemButton.Visible = mGems > 0 && !mWatchedDoubleGems;
        }
        return;
    }
    mLifeShown = true;
    // Must be cleared before the RemoveMyBuildings call below, which would otherwise be skipped
    // because of the previous result.
    mBuildingsRemoved = false;
    mDeathSource = deathSource;
    ++mDeathCount;
    RespawnButton.Visible = showRespawn;
    // Provisional: hidden again below when the life earned no gems.
    DoubleGemButton.Visible = !showRespawn;
    // The video respawn is offered once per chain of lives.
    mCountDown = showRespawn && !mAlreadyRespawned;
    // A life obtained by a video respawn takes its buildings with it when it ends.
    if (mAlreadyRespawned) RemoveMyBuildings();
    if (mCountDown) {
        RecapCanvas.Hide();
        RespawnCanvas.Show();
        NoThanks.Visible = false;
        // A call left over from an earlier offer would reveal the button too soon in this one.
        if (mNoThanksCall) Ctx().GetScheduler().Cancel(mNoThanksCall);
        mNoThanksCall = Invoke([this] { ShowNoThanks(); }, ShowNoThanksDelay);
        AlertToRespawn.Value = std::to_string(static_cast<int>(std::ceil(TimeToRespawn)));
        FillToRespawn.Fill = 1;
    } else {
        ShowRecap();
    }
    mTimeElapsed = 0;
    mResultScreenVisible = true;

    const PlayerStats& stats = game->Stats;
    const double t = Game::RealTime() - stats.StartTime;
    TimeAlive.Value = FormatTimeAlive(t);
    GoldSpent.Value = std::to_string(stats.GoldSpent);
    UnitsKilled.Value = std::to_string(stats.UnitsKilled);
    UnitsLost.Value = std::to_string(stats.UnitsLost);
    LordsKilled.Value = std::to_string(stats.LordsKilled);

    PlayerData* profile = PlayerData::Get();
    // The profile's statistics are updated from every kind of match; the gems, the cards and the
    // death record depend on NormalRoom.
    if (profile) profile->UpdateStats(stats.MaxPop, stats.LordsKilled);

    int gems = GemsFor(stats.MaxPop, stats.LordsKilled);
    const bool normal = NormalRoom();
    // The life must last longer than the limit: exactly 30 s uses up no card.
    if (!normal)
        gems = 0;
    else if (t > CARDS_USED_AFTER)
        UseUpCards();

    Gems.Value = std::to_string(gems);
    GemsNote.Visible = !normal;
    if (!normal) {
        auto* mm = Matchmaking::Get();
        GemsNote.Value = mm && mm->IsSandbox ? "Sandbox matches earn no gems." : "Offline matches earn no gems.";
    }
    auto* analytics = AnalyticsManager::Get();
    if (gems <= 0) {
        DoubleGemButton.Visible = false;
    } else {
        if (analytics) analytics->LogEarnGems(gems, "MatchResult");
        log::Info("gems earned: {} (MatchResult)", gems);
        if (profile) profile->AddGems(gems);
        if (auto* backend = BackEnd::Get()) backend->AddGems(gems);
    }
    // Kept as the amount that a double gems video pays a second time.
    mGems = gems;
    if (!normal) return;

    DeathRecord record;
    // In minutes, unlike t: 90 s becomes 1.5.
    record.TimeAlive = static_cast<float>(t / 60);
    // Still describes the life that has just ended, as the flag changes when a way on is chosen.
    record.Respawn = mAlreadyRespawned;
    record.GoldSpent = stats.GoldSpent;
    record.UnitsKilled = stats.UnitsKilled;
    record.UnitsLost = stats.UnitsLost;
    record.LordsKilled = stats.LordsKilled;
    record.Gems = gems;
    if (analytics) {
        analytics->LogDeath(record, deathSource, gems);
        analytics->LogShowGameOverMenu(deathSource);
    } else {
        log::Info("analytics: deathMatch ({}, {} gems, {:.2f} min); GameOverMenu ({})", deathSource, gems,
                  record.TimeAlive, deathSource);
    }
}

// Takes one copy of the card in each filled slot, from the profile and from the backend. When the
// last copy goes, the slot is emptied and the catalogue's Equipped flag cleared, but the entry
// stays in Cards with 0, which the inventory reads as found and open to purchase.
void ResultScreen::UseUpCards() {
    PlayerData* profile = PlayerData::Get();
    if (!profile || !profile->MyCookieData.Slots) return;
    auto* backend = BackEnd::Get();
    auto* cards = CardsManager::Get();
    bool changed = false;
    for (auto& slot : *profile->MyCookieData.Slots) {
        if (!slot || slot->empty()) continue;
        auto it = profile->Cards.find(*slot);
        // A slot whose card has no copy left gave nothing and has nothing to use up.
        if (it == profile->Cards.end() || it->second <= 0) continue;
        // Copied because the slot may be cleared below while the id is still needed.
        const std::string id = *slot;
        it->second -= 1;
        changed = true;
        if (backend) backend->AddCards(id, -1);
        if (it->second <= 0) {
            it->second = 0;
            *slot = std::string();
            if (cards) cards->SetCardEquipped(id, false);
        }
    }
    if (changed) profile->Save();
    if (profile->SlotsPanel) profile->SlotsPanel->Init();
}

void ResultScreen::ShowRecap() {
    RecapCanvas.Show();
    RespawnCanvas.Hide();
}

void ResultScreen::EndOffer() {
    // Stops Update's countdown, so the offer can't run out a second time.
    mCountDown = false;
    ShowRecap();
    // The buildings waited for a video respawn only: the offer is over without one.
    RemoveMyBuildings();
}

void ResultScreen::RemoveMyBuildings() {
    Game* game = mGame.Get();
    // Leaves the flag unset when there is no match or net view, so a later call can still do the
    // removal.
    if (!game || !game->MyNetView || mBuildingsRemoved) return;
    mBuildingsRemoved = true;
    RoomClient* room = RoomClient::Get();
    const auto id = static_cast<std::int16_t>(room ? room->LocalPlayerId() : 1);
    if (room && room->InRoom() && game->MyNetView->IsBound())
        game->MyNetView->Rpc("RemoveBuildings", RpcTarget::All, id);
    else
        game->RemoveBuildings(id);  // no room: this client is every client
}

void ResultScreen::Update() {
    Attach(Game::Get());
    // A lord of this client plays: the next result is a new life's.
    if (Game* game = mGame.Get(); game && game->MyPlayer) mLifeShown = false;
    // OnClickRespawn clears mResultScreenVisible but not mCountDown, so the countdown stands still
    // while the video runs.
    if (!mResultScreenVisible || !mCountDown) return;
    mTimeElapsed += static_cast<float>(Ctx().GetTime().FrameTime);
    const float left = TimeToRespawn - mTimeElapsed;
    // Rounded up, so the number reaches 0 just when the time is over: with 8 s and 2.3 s elapsed,
    // 5.7 s are left, the text is "6" and the fill about 0.71.
    AlertToRespawn.Value = std::to_string(static_cast<int>(std::ceil(left)));
    FillToRespawn.Fill = left / TimeToRespawn;
    // The last frame can overshoot, so text and fill are set to exactly zero.
    if (left <= 0) {
        AlertToRespawn.Value = "0";
        FillToRespawn.Fill = 0;
        EndOffer();
    }
}

void ResultScreen::ShowNoThanks() {
    // The call has run; 0 tells Show that there is none to cancel.
    mNoThanksCall = 0;
    NoThanks.Visible = true;
}

void ResultScreen::SubscribeVideo(bool respawn) {
    // Drops the handlers of an earlier video first, or one completion could be answered twice.
    UnsubscribeVideo();
    mVideoForRespawn = respawn;
    HouseAds* ads = HouseAds::Get();
    if (!ads) return;
    mCompletedToken = ads->RewardedCompleted.Subscribe(
        [this, respawn] { respawn ? OnAdCompletedToRespawn() : OnAdCompletedToDoubleGem(); });
    mHiddenToken = ads->RewardedHidden.Subscribe([this] { OnAdHidden(); });
    mSubscribedCompleted = mSubscribedHidden = true;
}

// Can be called repeatedly: the flags, not the tokens, tell whether there is anything to drop.
void ResultScreen::UnsubscribeVideo() {
    HouseAds* ads = HouseAds::Get();
    if (ads && mSubscribedCompleted) ads->RewardedCompleted.Unsubscribe(mCompletedToken);
    if (ads && mSubscribedHidden) ads->RewardedHidden.Unsubscribe(mHiddenToken);
    mSubscribedCompleted = mSubscribedHidden = false;
}

void ResultScreen::LogRespawn(const std::string& source) {
    if (auto* analytics = AnalyticsManager::Get())
        analytics->LogRespawnMatch(source);
    else
        log::Info("analytics: RespawnMatch ({})", source);
}

void ResultScreen::OnClickRespawn() {
    // Set before the video ends; OnAdHidden takes it back when the video is closed early.
    mAlreadyRespawned = true;
    mWatchedDoubleGems = false;
    mResultScreenVisible = false;
    RecapCanvas.Hide();
    RespawnCanvas.Hide();
    HideBanner();
    // Subscribed before the video is shown, so that no event of it is missed. If none can be
    // shown, OnAdCompletedToRespawn drops the handlers again.
    SubscribeVideo(true);
    auto* ads = AdsMobile::Get();
    // No video ready: the respawn is granted as if it had been watched.
    if (!ads || !ads->ShowRewardedVideo("Respawn")) OnAdCompletedToRespawn();
    LogRespawn("RespawnVideo");
}

void ResultScreen::OnAdCompletedToRespawn() {
    // The buildings are left alone here. mAlreadyRespawned stays set, so the next Show offers no
    // second video and removes them.
    UnsubscribeVideo();
    if (Game* game = mGame.Get()) game->AddPlayer(true);
}

void ResultScreen::OnAdHidden() {
    // A video closed before its end: the offer is over and nothing is granted. The completed
    // handler goes too, as the video is over.
    UnsubscribeVideo();
    if (mVideoForRespawn) {
        // No respawn came of it: the chain of lives ends here, and so does the offer.
        mAlreadyRespawned = false;
        EndOffer();
    } else {
        mCountDown = false;
        ShowRecap();
    }
}

void ResultScreen::OnClickNoThanks() {
    HideBanner();
    EndOffer();
}

void ResultScreen::OnClickRespawnWithoutBuilding() {
    RecapCanvas.Hide();
    RespawnCanvas.Hide();
    mWatchedDoubleGems = false;
    mResultScreenVisible = false;
    // An offline match is replaced by a fresh one, through the front end's function if it is set,
    // so the steps below are left out.
    if (OfflineMatch()) {
        if (NewOfflineMatch)
            NewOfflineMatch();
        else if (auto* mm = Matchmaking::Get())
            mm->PlayOffline();
        return;
    }
    mAlreadyRespawned = false;
    // A plain respawn starts without the old life's buildings (sent once per result).
    RemoveMyBuildings();
    if (Game* game = mGame.Get()) game->StartGame();
    LogRespawn("RespawnWithoutBuilding");
}

// Without a video the gems are doubled at once. The canvases aren't hidden, so the recap can show
// the new total.
void ResultScreen::OnClikDoubleGem() {
    HideBanner();
    mResultScreenVisible = false;
    SubscribeVideo(false);
    auto* ads = AdsMobile::Get();
    if (!ads || !ads->ShowRewardedVideo("DoubleGems")) {
        OnAdCompletedToDoubleGem();
        UnsubscribeVideo();
    }
}

void ResultScreen::OnAdCompletedToDoubleGem() {
    UnsubscribeVideo();
    // Once per screen: a second completion (or a second click) pays nothing more.
    if (mWatchedDoubleGems || mGems <= 0) return;
    mWatchedDoubleGems = true;
    DoubleGemButton.Visible = false;
    if (auto* profile = PlayerData::Get()) profile->AddGems(mGems);
    if (auto* analytics = AnalyticsManager::Get()) analytics->LogEarnGems(mGems, "VideoDoubleGem");
    log::Info("gems earned: {} (VideoDoubleGem)", mGems);
    if (auto* backend = BackEnd::Get()) backend->AddGems(mGems);
    // Shows the life's whole gain and must come before mGems is cleared: 25 gems pay 25 more and
    // the text becomes "50".
    Gems.Value = std::to_string(2 * mGems);
    mGems = 0;
}

void ResultScreen::OnClickMainMenu() {
    // Ends the chain of lives, so the next result can offer a video respawn again.
    mAlreadyRespawned = false;
    if (auto* analytics = AnalyticsManager::Get())
        analytics->LogExitMatch();
    else
        log::Info("analytics: ExitMatch");
    HideBanner();
    mResultScreenVisible = false;
    // A late completion must not grant anything once the player has left.
    UnsubscribeVideo();
    RecapCanvas.Hide();
    RespawnCanvas.Hide();
    // The interstitial follows odd results, the 1st, 3rd, 5th and so on since start-up, and is
    // spared after doubled gems. The flag is reset only after this test.
    if (!mWatchedDoubleGems && mDeathCount % 2 == 1)
        if (auto* ads = AdsMobile::Get()) ads->ShowInterstitial("EndOfGame");
    mWatchedDoubleGems = false;
    if (Game* game = mGame.Get()) game->ReturnToMainMenu();
}

void ResultScreen::OnEndTutorial() {
    if (auto* tutorial = GameTutorial::Get()) tutorial->Reset();
    if (Game* game = mGame.Get()) game->EndTutorial();
}

}  // namespace kravo
