// The home menu over a calm map.
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/application.h"
#include "app/map_drawing.h"
#include "app/match_view.h"
#include "app/online_home.h"
#include "app/online_services.h"
#include "app/screens.h"
#include "app/shop_screens.h"
#include "ai/ai_manager.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "online/matchmaking.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/ui.h"
#include "profile/player_data.h"
#include "shop/shop.h"

namespace kravo::app {

namespace {

constexpr std::size_t NICKNAME_LIMIT = 16;

class HomeScreen final : public Screen {
public:
    explicit HomeScreen(Application& app) : mApp(&app) {
        mNickname.Placeholder = "Nickname";
        mNickname.CharacterLimit = NICKNAME_LIMIT;
        if (PlayerData* pd = PlayerData::Get()) {
            // The profile owns the nickname (the application applies --nickname to it).
            pd->Nickname.Placeholder = "Nickname";
            if (pd->Nickname.CharacterLimit == 0) pd->Nickname.CharacterLimit = NICKNAME_LIMIT;
        } else {
            Settings& s = app.Context().GetDevice().GetSettings();
            mNickname.Value = app.Options().Nickname.empty() ? s.GetString("Nickname") : app.Options().Nickname;
            mNickname.OnEndEdit.Subscribe([this](const std::string& v) {
                mApp->Context().GetDevice().GetSettings().SetString("Nickname", v);
            });
        }
        mPlayOffline.Label = "Play offline";
        mPlayOffline.OnClick.Subscribe([this] { StartOffline(false); });
        mSandbox.Label = "Offline sandbox";
        mSandbox.OnClick.Subscribe([this] { StartOffline(true); });
        mSettings.Label = "Settings";
        mSettings.OnClick.Subscribe([this] { mApp->SettingsOpen = true; });
        mHelp.Label = "How to play";
        mHelp.OnClick.Subscribe([this] { mApp->HelpOpen = true; });
        mShopButton.Label = "Shop";
        mShopButton.OnClick.Subscribe([this] { mShop.OpenShop(); });
        mCardsButton.Label = "Cards";
        mCardsButton.OnClick.Subscribe([this] { mShop.OpenCards(); });
        if (Shop* shop = Shop::Get()) shop->UpdatePanelVideoGems();
        mQuit.Label = "Quit";
        mQuit.OnClick.Subscribe([this] { mApp->QuitPanelOpen = true; });
        mTitle.Value = "Kravo.io";
        mTitle.Colour = {0.96f, 0.65f, 0.14f, 1};
        mNotice.Colour = {1, 0.5f, 0.4f, 1};
        mNotice.Visible = false;
        LoadDifficulties();
    }

    // The MatchStarted handler captures this, so it has to be removed before the screen goes.
    ~HomeScreen() override { Unwatch(); }

    void Update(Application& app) override {
        if (!app.Online() || app.Online()->Suspended()) return;
        EnsureOnlineMatchObjects(app);
        Matchmaking* mm = Matchmaking::Get();
        if (mm != mWatched) {
            Unwatch();
            mWatched = mm;
            // A life the matchmaker starts in its room (Play, Sandbox, a joined room) opens the match.
            if (mm)
                mStartedToken = mm->MatchStarted.Subscribe([this, mm](const std::string& mode) {
                    // The tutorial is an offline life in the matchmaker's own room: the match
                    // screen takes it over as it does an online one.
                    if (mode != "Offline" || mm->IsTutorial) mOnlineMatch = mode == "sandbox" ? 2 : 1;
                });
        }
        if (!mWatchRoom.empty()) {
            const std::string room = std::move(mWatchRoom);
            mWatchRoom.clear();
            Nickname().EndEdit();
            if (auto watch = MakeWatchRoomScreen(app, room, 0)) app.SwitchTo(std::move(watch));
            return;
        }
        if (mOnlineMatch) {
            const bool sandbox = mOnlineMatch == 2;
            mOnlineMatch = 0;
            Nickname().EndEdit();
            if (auto match = MakeOnlineMatchScreen(app, sandbox)) app.SwitchTo(std::move(match));
        }
    }

    void DrawWorld(Application& app, WorldRenderer& w) override {
        float t = static_cast<float>(app.Context().GetTime().RealTime());
        // Online, the room's own map drifts behind the menu once it is built.
        Game* game = Game::Get();
        GameCamera* camera = GameCamera::Get();
        // Used only while no local lord exists: once there is one, the camera is no longer the
        // menu's to move. The two drift speeds differ, about 126 seconds a turn across (2π / 0.05)
        // and 157 up and down, so the path does not simply repeat one ellipse.
        if (game && camera && game->Synced() && !game->MyPlayer) {
            camera->ScreenWidth = app.Width();
            camera->ScreenHeight = app.Height();
            camera->Position = {std::cos(t * 0.05f) * 20, std::sin(t * 0.04f) * 15};
            mView.DrawWorld(w, *game, *camera, app.Context().GetTime().RealTime());
            return;
        }
        w.GetView().Center = {std::cos(t * 0.05f) * 4, std::sin(t * 0.04f) * 3};
        DrawGround(w, 30, 8);
        // A little life behind the menu: props, a building and a marching group.
        const Color owners[] = {{0.90f, 0.25f, 0.25f, 1}, {0.25f, 0.50f, 0.95f, 1}, {0.95f, 0.80f, 0.20f, 1}};
        w.Sprite("Tree", {-9, 5}, 3.2f);
        w.Sprite("Tree", {-11, 2}, 2.6f);
        w.Sprite("Rock", {7, -5}, 1.4f);
        w.Sprite("Bush", {4, 6}, 1.4f);
        w.Sprite("Slab", {-4, -6}, 1.6f);
        w.Sprite("E_Mine", {11, 4}, 2.6f);
        w.Sprite("Castle_2", {-14, -4}, 5.0f);
        w.Sprite("Banner", {-12.2f, -2.2f}, 1.2f, 0, owners[1]);
        const char* types[] = {"Lord", "Soldier", "Knight", "Archer", "Mage", "Barbarian", "Ballista", "Dragon", "Giant"};
        for (int i = 0; i < 9; ++i) {
            // Steps of 0.7 radians put nine units almost evenly round the ellipse, as 9 * 0.7 =
            // 6.3 is close to 2π. Each faces along the path's derivative: at a = 0 the unit stands
            // at (10, 0) and heads (0, 6), straight up.
            float a = t * 0.3f + i * 0.7f;
            Vec2 p{std::cos(a) * 10, std::sin(a) * 6};
            float size = i == 8 ? 2.0f : (i == 7 ? 1.8f : 1.0f);
            DrawUnit(w, types[i], p, size, AngleDeg({-std::sin(a) * 10, std::cos(a) * 6}), owners[i % 3]);
        }
        for (int i = 0; i < 12; ++i)
            w.Sprite("Coin", {std::cos(i * 2.1f) * 14, std::sin(i * 1.3f) * 9}, 0.5f + 0.05f * std::sin(t * 4 + i));
    }

    void DrawUI(Application& app, WidgetDrawer& ui) override {
        // The shop and the card screen take the menu's place while open.
        if (mShop.IsOpen()) {
            app.ResumeOnline();
            mShop.Draw(app, ui);
            return;
        }
        ImGuiIO& io = ImGui::GetIO();
        // Centred, unless the online panel on the left would be under it (a narrow window):
        // then just right of that panel.
        float left = io.DisplaySize.x * 0.5f, pivot = 0.5f;
        if (const ImGuiWindow* online = ImGui::FindWindowByName("##online"); online && online->WasActive) {
            const float panelRight = online->Pos.x + online->Size.x + 16;
            if (ImGuiWindow* self = ImGui::FindWindowByName("##home"); self && left - self->Size.x * 0.5f < panelRight) {
                left = panelRight;
                pivot = 0;
            }
        }
        const MenuBand band = HomeMenuBand();
        ImGui::SetNextWindowPos({left, band.Middle()}, ImGuiCond_Always, {pivot, 0.5f});
        ImGui::Begin("##home", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoMove);
        const float width = 300;
        app.Probe("home-menu", "");
        if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
        ui.TextCentered(mTitle, width);
        if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
        ImGui::Spacing();
        ui.InputField(Nickname(), "##nickname", width);
        // One clear Play for each way: online (when there are services) and offline.
        DrawOnlinePlayButtons(app, ui, width);
        ImGui::Spacing();
        ui.Button(mPlayOffline, {width, 44});
        app.ProbeRect("play-offline", mPlayOffline.Label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                      ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
        DrawDifficulty(app, ui, width);
        ui.Button(mSandbox, {width, 0});
        ui.Text(mNotice);
        TapButton(app, ui, mShopButton, "home.shop", {width * 0.5f - 4, 0});
        ImGui::SameLine();
        TapButton(app, ui, mCardsButton, "home.cards", {width * 0.5f - 4, 0});
        mShop.SetFreeChestInMenu(io.DisplaySize.y < 700);
        mShop.DrawFreeChestInMenu(app, ui, width);
        ui.Button(mSettings, {width, 0});
        ui.Button(mHelp, {width, 0});
        ui.Button(mQuit, {width, 0});
        ImGui::End();
        DrawOnlineHome(*mApp, ui, mWatchRoom);
        mShop.Draw(app, ui);
    }

    // Escape closes the shop's screens first, then asks before quitting (the application's quit
    // panel).
    // Escape closes the topmost of the menu's own popups first (one modal at a time: the quit
    // question never opens over a notice).
    bool OnBack(Application&) override {
        if (Matchmaking* mm = Matchmaking::Get()) {
            if (mm->Menu.FailedToJoinPopup.Panel.Shown) {
                mm->Menu.FailedToJoinPopup.Panel.Hide();
                return true;
            }
            if (mm->Menu.NoConnectionPanel.Shown) {
                mm->Menu.NoConnectionPanel.Hide();
                return true;
            }
        }
        return mShop.Back();
    }

private:
    // Looked up on each call rather than stored, so the field drawn and the field ended are those
    // of whichever profile exists at that moment.
    ui::InputField& Nickname() {
        PlayerData* pd = PlayerData::Get();
        return pd ? pd->Nickname : mNickname;
    }

    void Unwatch() {
        // Unsubscribes only when the watched matchmaker is still the current one; a pointer to one
        // that has been replaced or destroyed is dropped without being followed.
        if (mWatched && Matchmaking::Get() == mWatched) mWatched->MatchStarted.Unsubscribe(mStartedToken);
        mWatched = nullptr;
    }

    // The AI lords' difficulty of offline play: one button per level, the chosen one lit, kept in
    // the settings where the match reads it (AIManager::MatchDifficulty).
    void LoadDifficulties() {
        try {
            mLevels = AIManager::LoadDifficulties();
        } catch (const data::DataError& e) {
            log::Warn("no difficulty choice on the menu: {}", e.what());
            return;
        }
        Settings& settings = mApp->Context().GetDevice().GetSettings();
        mDifficulty = settings.GetString(AIManager::DIFFICULTY_SETTING, AIManager::DEFAULT_DIFFICULTY);
        for (const AIDifficulty& level : mLevels) {
            auto button = std::make_unique<ui::Button>();
            button->Label = level.Label;
            button->OnClick.Subscribe([this, name = level.Name] {
                mDifficulty = name;
                mApp->Context().GetDevice().GetSettings().SetString(AIManager::DIFFICULTY_SETTING, name);
            });
            mLevelButtons.push_back(std::move(button));
        }
    }

    void DrawDifficulty(Application& app, WidgetDrawer& ui, float width) {
        if (mLevelButtons.empty()) return;
        // A stored name no level has any more plays (and shows) as normal.
        auto chosen = [this](const AIDifficulty& level) {
            bool known = std::any_of(mLevels.begin(), mLevels.end(), [this](const AIDifficulty& l) { return l.Name == mDifficulty; });
            return level.Name == (known ? mDifficulty : std::string(AIManager::DEFAULT_DIFFICULTY));
        };
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float each = (width - spacing * static_cast<float>(mLevelButtons.size() - 1)) / static_cast<float>(mLevelButtons.size());
        for (std::size_t i = 0; i < mLevelButtons.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            const bool lit = chosen(mLevels[i]);
            if (lit) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
            ui.Button(*mLevelButtons[i], {each, 0});
            if (lit) {
                ImGui::PopStyleColor();
                app.ProbeRect("offline-difficulty", mLevels[i].Label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                              ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
            }
        }
    }

    void StartOffline(bool sandbox) {
        Nickname().EndEdit();
        // Listening stops before the teardown, so nothing the matchmaker reports while the offline
        // match is being set up can queue an online screen here. The online objects must go before
        // MakeOfflineMatchScreen, which spawns its own Game, camera and HUD in the same scene.
        Unwatch();
        DropOnlineMatchObjects(*mApp);
        // The offline match brings its own local room; the menu reconnects on return.
        mApp->SuspendOnline();
        auto match = MakeOfflineMatchScreen(*mApp, sandbox);
        if (!match) {
            mNotice.Value = "The offline match cannot start yet.";
            mNotice.Visible = true;
            return;
        }
        mApp->SwitchTo(std::move(match));
    }

    Application* mApp;
    ui::Text mTitle, mNotice;
    ui::InputField mNickname;
    ui::Button mPlayOffline, mSandbox, mSettings, mHelp, mQuit, mShopButton, mCardsButton;
    ShopScreens mShop;
    MatchView mView;
    std::vector<AIDifficulty> mLevels;
    std::vector<std::unique_ptr<ui::Button>> mLevelButtons;  // one per level, in mLevels' order
    std::string mDifficulty;
    Matchmaking* mWatched = nullptr;
    SubscriptionToken mStartedToken = 0;
    int mOnlineMatch = 0;  // 1: online match started, 2: sandbox
    std::string mWatchRoom;  // the room list's "Watch" was clicked for this room
};

}  // namespace

std::unique_ptr<Screen> MakeHomeScreen(Application& app) { return std::make_unique<HomeScreen>(app); }

}  // namespace kravo::app
