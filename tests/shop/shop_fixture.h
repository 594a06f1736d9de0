/*
 * Gives the shop tests a client that runs in the test's own process. A derived SetUp calls
 * ShopClientTest::SetUp for the folder, the clock and the context, then Install for the
 * catalogues, the backend and the profile, and after that spawns its screen. Tests steer the
 * outcome through the public fields of FakeBackEnd and FakeVideos and move time with Step. The
 * pointers Install fills lead into the context's scene: they are null before it and must not be
 * used after TearDown.
 */
#pragma once
// A client with the profile, small skin and card catalogues and a backend that answers at once with
// what the test set, recording every call.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/back_end.h"
#include "platform/context.h"
#include "profile/player_data.h"
#include "shop/cards_manager.h"
#include "shop/items_manager.h"
#include "shop/rewarded_videos.h"

namespace kravo::testing {

class FakeBackEnd : public BackEnd {
public:
    bool LoggedIn = true;
    bool BuyItemSucceeds = true;
    // nullptr: the server did not answer.
    bool Answers = true;
    // One object for all card shop answers, handed out by pointer. It is read when the answer is
    // given, so with Deferred set a change made before AnswerNow is what the caller receives.
    ShopReceipt Receipt;
    std::vector<std::pair<std::string, std::uint32_t>> BuyItems;
    std::vector<int> GemsAdded;
    std::vector<std::string> Calls;

    bool IsLoggedIn() const override { return LoggedIn; }
    void AddGems(int amount) override { GemsAdded.push_back(amount); }
    // Answers at once even when Deferred is set and is recorded in BuyItems, not in Calls.
    void BuyItem(const std::string& id, std::uint32_t price, std::function<void(bool)> cb) override {
        BuyItems.emplace_back(id, price);
        if (cb) cb(BuyItemSucceeds);
    }
    void BuyCard(const std::string& id, ShopCallback done) override { Answer("BuyCard " + id, done); }
    void BuySlot(int slot, ShopCallback done) override { Answer("BuySlot " + std::to_string(slot), done); }
    void OpenChest(const std::string& rarity, const std::string& payment, ShopCallback done) override {
        Answer("OpenChest " + rarity + " " + payment, done);
    }
    // The price list is empty until a test calls this. It is stored first, so whoever is notified
    // already reads the new prices.
    void SetPrices(std::vector<StoreItem> items) {
        mStoreItems = std::move(items);
        OnStoreItemReceived();
    }

private:
    void Answer(const std::string& call, const ShopCallback& done) {
        // Recorded before the callback is looked at, so a request without one still shows in
        // Calls.
        Calls.push_back(call);
        if (!done) return;
        if (Deferred)
            mLater.push_back([this, done] { done(Answers ? &Receipt : nullptr); });
        else
            done(Answers ? &Receipt : nullptr);
    }
    std::vector<std::function<void()>> mLater;

public:
    // The answers of the card shop wait for AnswerNow (a slow server).
    bool Deferred = false;
    void AnswerNow() {
        // The list is moved out first because a callback may send another request. That one lands
        // in the emptied mLater and waits for the next AnswerNow, instead of growing the vector
        // being walked.
        auto later = std::move(mLater);
        mLater.clear();
        for (auto& answer : later) answer();
    }
};

class FakeVideos : public RewardedVideos {
public:
    bool Available = true;
    std::vector<std::string> Shown;
    bool ShowRewardedVideo(const std::string& placement) override {
        if (!Available) return false;
        Shown.push_back(placement);
        return true;
    }
    // Completed comes before Hidden, as for a video watched to its end; a test raises Hidden alone
    // for one closed early. The order matters to a listener that unsubscribes on Hidden.
    void Finish() {
        Completed.Raise();
        Hidden.Raise();
    }
};

inline ShopItemInfo Skin(const std::string& id, SoldierType type, int category,
                         UnlockCondition how = UnlockCondition::Free, bool unavailable = false) {
    ShopItemInfo s;
    s.Id = id;
    s.DisplayName = id;
    s.UISprite = id + "_Icon";
    s.Type = type;
    s.Category = category;
    s.UnlockCondition = how;
    s.Unavailable = unavailable;
    return s;
}

inline CardDesc MakeCard(const std::string& id, CardRarity rarity, CardType type = CardType::StartGold,
                         SoldierType soldier = SoldierType::Lord, float value = 10) {
    CardDesc c;
    c.Id = id;
    c.Name = id;
    c.Rarity = rarity;
    c.Type = type;
    c.Soldier = soldier;
    c.Value = value;
    c.Description = "Gives {0}.";
    return c;
}

class ShopClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X in place with the name of the new
        // folder.
        char tmpl[] = "/tmp/kravo-shop-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        Folder = tmpl;
        Clock = std::make_shared<ManualClock>();
        Context = std::make_unique<ClientContext>(Clock, Folder);
        Scope = std::make_unique<ContextScope>(*Context);
        Context->Register<RewardedVideos>(&Videos);
    }
    void TearDown() override {
        // Takes things down in reverse: Videos is unregistered while the context lives, the scope
        // ends before the context it refers to, and the folder goes last, when nothing uses it.
        Context->Unregister<RewardedVideos>(&Videos);
        Scope.reset();
        Context.reset();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }

    // The catalogues, the backend and the profile, in start-up order; then one frame of start steps.
    void Install(std::vector<ShopItemInfo> extraSkins, std::vector<std::string> categories,
                 std::vector<CardDesc> cards = {}) {
        std::vector<ShopItemInfo> skins;
        std::vector<std::string> defaults;
        // Each soldier type gets a free default skin in category 0, named after the type, such as
        // Knight_Body. These come first, so extra skins have the higher catalogue indexes.
        for (int t = 0; t < SOLDIER_TYPE_COUNT; ++t) {
            auto type = static_cast<SoldierType>(t);
            defaults.push_back(std::string(SoldierTypeName(type)) + "_Body");
            skins.push_back(Skin(defaults.back(), type, 0));
        }
        skins.insert(skins.end(), extraSkins.begin(), extraSkins.end());
        auto& scene = Context->GetScene();
        Items = scene.Spawn<ItemsManager>(skins, categories, defaults);
        Cards = scene.Spawn<CardsManager>(std::move(cards));
        // Card and chest prices are indexed by rarity from Common up, so a Rare chest costs 60 and
        // an Epic one 200. The tests' gem amounts are built on these numbers.
        Cards->CardPrices = {20, 50, 150, 400};
        Cards->ChestPrices = {0, 60, 200, 500};
        Cards->SlotPrices = {100, 250};
        Backend = scene.Spawn<FakeBackEnd>();
        Profile = scene.Spawn<PlayerData>("", "Ann\nBob\n");
        Context->Step();
    }

    void Step(int frames = 1, double dt = 0.1) {
        for (int i = 0; i < frames; ++i) {
            // The clock moves before the frame runs, so the frame sees the new time.
            Clock->Advance(dt);
            Context->Step();
        }
    }

    std::filesystem::path Folder;
    std::shared_ptr<ManualClock> Clock;
    std::unique_ptr<ClientContext> Context;
    std::unique_ptr<ContextScope> Scope;
    FakeVideos Videos;
    ItemsManager* Items = nullptr;
    CardsManager* Cards = nullptr;
    FakeBackEnd* Backend = nullptr;
    PlayerData* Profile = nullptr;
};

}  // namespace kravo::testing
