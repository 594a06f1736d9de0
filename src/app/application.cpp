/*
 * Runs the desktop client from start to exit: Init builds the SDL window, the sound, ImGui, the
 * services and the first screen, Run repeats Frame until mQuit is set, and Shutdown takes it all
 * down in dependency order. A frame switches screens, feeds in scripted and real input, updates
 * the screen, steps the context, and draws the world and then the UI. Work done for scripts and
 * test drivers shares this loop: widgets drawn in one frame are recorded, and the next frame's
 * RunScript looks among them for its targets. Code that asks for a service through its Get() needs
 * a ContextScope around it.
 */
#include "app/application.h"

#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_internal.h>
#include <imgui_impl_sdlrenderer.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "app/engagement_dialogs.h"
#include "app/online_services.h"
#include "army/player.h"
#include "match/game.h"
#include "match/game_camera.h"
#include "match/match_events.h"
#include "app/result_drawing.h"
#include "app/screens.h"
#include "app/shop_screens.h"
#include "engagement/ads_mobile.h"
#include "engagement/analytics_manager.h"
#include "online/chat.h"
#include "engagement/mobile_native_popup.h"
#include "online/matchmaking.h"
#include "online/teams.h"
#include "platform/house_ads.h"
#include "platform/net/room_client.h"
#include "profile/player_data.h"
#include "results/result_screen.h"
#include "shop/cards_manager.h"
#include "shop/ads_rewarded_videos.h"
#include "shop/cards_slots.h"
#include "shop/chest_opener.h"
#include "shop/shop.h"
#include "shop/items_manager.h"
#include "app/screenshot.h"
#include "platform/log.h"

namespace kravo::app {

namespace {
// Init looks for these two files on disk before loading them. Without the regular face it logs a
// warning and takes ImGui's built-in font; without the bold one, only the regular face is loaded.
constexpr const char* FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* FONT_BOLD_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Works on the current ImGui context's style, so Init calls it after CreateContext.
void ApplyStyle() {
    // Dark translucent panels, rounded corners, one accent colour.
    ImGuiStyle& s = ImGui::GetStyle();
    // Writes the whole colour table, so it has to run before the single colours below are set, or
    // it would overwrite them.
    ImGui::StyleColorsDark(&s);
    s.WindowRounding = 8;
    s.FrameRounding = 6;
    s.GrabRounding = 6;
    s.PopupRounding = 6;
    s.WindowBorderSize = 0;
    s.FramePadding = {10, 6};
    s.ItemSpacing = {8, 8};
    ImVec4 accent{0.96f, 0.65f, 0.14f, 1};
    ImVec4* c = s.Colors;
    c[ImGuiCol_WindowBg] = {0.08f, 0.09f, 0.12f, 0.82f};
    c[ImGuiCol_PopupBg] = {0.08f, 0.09f, 0.12f, 0.94f};
    c[ImGuiCol_Button] = {0.22f, 0.24f, 0.30f, 0.95f};
    // Hovering darkens the accent by scaling red and green only: 0.96 becomes 0.816 and 0.65
    // becomes about 0.55, while blue stays 0.14. The same mix is used for hovered headers.
    c[ImGuiCol_ButtonHovered] = {accent.x * 0.85f, accent.y * 0.85f, accent.z, 1};
    c[ImGuiCol_ButtonActive] = accent;
    c[ImGuiCol_FrameBg] = {0.16f, 0.17f, 0.22f, 1};
    c[ImGuiCol_CheckMark] = accent;
    c[ImGuiCol_SliderGrab] = accent;
    c[ImGuiCol_SliderGrabActive] = accent;
    c[ImGuiCol_Header] = {0.22f, 0.24f, 0.30f, 1};
    c[ImGuiCol_HeaderHovered] = {accent.x * 0.85f, accent.y * 0.85f, accent.z, 1};
    c[ImGuiCol_TitleBgActive] = {0.12f, 0.13f, 0.17f, 1};
}
}  // namespace

// Only keeps the options. What can fail waits for Init, which can report it through its return
// value.
Application::Application(AppOptions options) : mOptions(std::move(options)) {}

// Also runs after an Init that gave up halfway, so Shutdown tests what may not have been created
// yet.
Application::~Application() { Shutdown(); }

// Returns false after a failure that leaves nothing to run: an unreadable script, no SDL video, no
// window, no renderer or no sprite atlas. It takes nothing back itself; whatever was made by then
// is released by Shutdown. The order of the steps matters, since the settings need the context,
// the renderer needs the settings, and the atlas needs both the renderer and the catalogues.
bool Application::Init() {
    if (!mOptions.Script.empty()) {
        std::string error;
        if (!Script::Load(mOptions.Script, mScript, error)) {
            log::Error("{}", error);
            return false;
        }
        // The error code overload keeps a folder that cannot be made from throwing. The start goes
        // on, and a later write into it reports its own failure.
        std::error_code ec;
        std::filesystem::create_directories(mOptions.OutputDir, ec);
    }
    // SDL reads this hint when a texture is created, so it is set before the atlas and the scaled
    // world target exist. It makes the stretched world smooth instead of blocky.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) {
        log::Error("cannot start SDL video: {}", SDL_GetError());
        return false;
    }
    // With a fixed step the clock moves only when Frame advances it, so game time depends on the
    // number of frames and not on the speed of the machine. mFixedClock stays null in a normal
    // run, and Frame tests that.
    if (mOptions.FixedStep > 0) {
        mFixedClock = std::make_shared<ManualClock>();
        mContext = std::make_unique<ClientContext>(mFixedClock);
    } else {
        mContext = std::make_unique<ClientContext>(std::make_shared<SystemClock>());
    }
    // Test drivers: the widgets of every frame to a file, and addresses written down, not opened.
    if (const char* dump = std::getenv("KRAVO_WIDGET_DUMP"); dump && *dump) mWidgetDump = dump;
    // The file name is copied into a string that the lambda captures by value, because the opener
    // outlives this block. Each address is appended as a line, and the opener reports success.
    if (const char* opened = std::getenv("KRAVO_OPEN_LOG"); opened && *opened) {
        std::string file = opened;
        mContext->GetDevice().Opener = [file](const std::string& url) {
            std::ofstream(file, std::ios::app) << url << "\n";
            return true;
        };
    }
    // Each run its own draws (AI choices, maps) unless a seed is asked for.
    mContext->GetRandom().Seed(mOptions.Seed ? mOptions.Seed
                                             : static_cast<std::int32_t>(std::random_device{}() & 0x7fffffff));
    // Comes before the renderer is created, because the VSync setting goes into its flags. Both
    // calls read the device's settings, so the context must already exist.
    LoadDisplaySettings();
    StartSound();

    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (mOptions.Fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    mWindow = SDL_CreateWindow("Kravo.io", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, mOptions.Width,
                               mOptions.Height, flags);
    if (!mWindow) {
        log::Error("cannot open the window: {}", SDL_GetError());
        return false;
    }
    SDL_SetWindowMinimumSize(mWindow, 640, 360);
    // Render targets are asked for in both attempts, since Frame draws the world into a texture
    // when the resolution scale is below one. Vertical sync is requested only for the accelerated
    // renderer.
    Uint32 rflags = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
    if (mDisplay.VSync) rflags |= SDL_RENDERER_PRESENTVSYNC;
    mRenderer = SDL_CreateRenderer(mWindow, -1, rflags);
    if (!mRenderer) {
        log::Warn("no accelerated renderer ({}), using the software one", SDL_GetError());
        mRenderer = SDL_CreateRenderer(mWindow, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
    }
    if (!mRenderer) {
        log::Error("cannot create a renderer: {}", SDL_GetError());
        return false;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(mRenderer, &info) == 0) log::Info("renderer: {}", info.name);
    // Lets filled shapes and lines drawn with an alpha below 255 blend with what is under them;
    // SDL's default for them overwrites it.
    SDL_SetRenderDrawBlendMode(mRenderer, SDL_BLENDMODE_BLEND);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // window layout is fixed by code
    ApplyStyle();
    // ImGui uses the first font added as its default, so the 17 pixel regular face must come
    // before the 30 pixel bold one. Code that wants the bold face must allow for a font list that
    // holds one entry.
    if (std::filesystem::exists(FONT_PATH)) {
        io.Fonts->AddFontFromFileTTF(FONT_PATH, 17.0f);
        if (std::filesystem::exists(FONT_BOLD_PATH)) io.Fonts->AddFontFromFileTTF(FONT_BOLD_PATH, 30.0f);
    } else {
        log::Warn("font {} is missing (package fonts-dejavu-core); using the built-in font", FONT_PATH);
        io.Fonts->AddFontDefault();
    }
    // The backends need both the ImGui context and the SDL renderer. The flag set after them tells
    // Shutdown that there are backends to close.
    ImGui_ImplSDL2_InitForSDLRenderer(mWindow);
    ImGui_ImplSDLRenderer_Init(mRenderer);
    mImGuiReady = true;

    // Opens a context scope of its own; the one after it serves the Get() calls in the rest of
    // Init. The catalogues must be installed by now, because the sprite names below come from
    // them.
    InstallServices();
    ContextScope scope(*mContext);
    if (PlayerData* pd = PlayerData::Get(); pd && !mOptions.Nickname.empty()) {
        // As if typed on the menu: the profile checks and stores it.
        pd->Nickname.Set(mOptions.Nickname);
        pd->Nickname.EndEdit();
    }
    mAtlas.AddBuiltIns();
    // Skipped when the skin catalogue failed to load. Each item contributes four names, gathered
    // into one list and handed to the atlas together.
    if (auto* items = ItemsManager::Get()) {
        std::vector<std::string> names;
        for (const auto& it : items->Items)
            names.insert(names.end(), {it.Id, it.ColoredSpriteName, it.WeaponSpriteName, it.UISprite});
        mAtlas.AddSkinVariants(names);
    }
    std::vector<std::string> icons;
    for (auto name : SOLDIER_TYPE_NAMES) icons.push_back(std::string(name) + "_Icon");
    mAtlas.AddSkinVariants(icons);
    AddShopSprites(mAtlas);
    // Names have to be registered before Build, and the upload needs the renderer made above. A
    // failure here ends the start, unlike a missing catalogue, which is only logged.
    if (!mAtlas.Build() || !mAtlas.Upload(mRenderer)) return false;
    log::Info("sprite atlas: {} sprites", mAtlas.Count());

    SDL_GetWindowSize(mWindow, &mWidth, &mHeight);
    // Each later option replaces the screen an earlier one made, so a replay wins over the
    // tutorial and the tutorial over an offline match. The home screen opens when none of them
    // left a screen.
    if (mOptions.Offline) mScreen = MakeOfflineMatchScreen(*this, mOptions.Sandbox);
    if (mOptions.Tutorial) mScreen = MakeTutorialMatchScreen(*this);
    if (!mOptions.Replay.empty()) mScreen = MakeReplayScreen(*this, mOptions.Replay);
    if (!mScreen) mScreen = MakeHomeScreen(*this);
    return true;
}

// The catalogues, the profile and the matchmaker live as long as the client. A broken data file
// is logged and the game goes on without that part.
void Application::InstallServices() {
    // Makes this client's context the current one, which the Get() calls below look in.
    ContextScope scope(*mContext);
    Scene& scene = mContext->GetScene();
    // Runs one maker and keeps its result in mLasting, the list ClearScene spares. A maker returns
    // null when the object already exists, and then nothing is added. An exception stops only that
    // one entry: if the card catalogue throws, the analytics entry after it is still tried.
    auto install = [&](const char* what, auto make) {
        try {
            if (Object* o = make()) mLasting.emplace_back(o);
        } catch (const std::exception& e) {
            log::Error("{} not loaded: {}", what, e.what());
        }
    };
    install("skin catalogue", [&]() -> Object* { return ItemsManager::Get() ? nullptr : scene.Spawn<ItemsManager>(); });
    install("card catalogue", [&]() -> Object* { return CardsManager::Get() ? nullptr : scene.Spawn<CardsManager>(); });
    install("analytics", [&]() -> Object* { return AnalyticsManager::Get() ? nullptr : AnalyticsManager::Create(); });
    install("rating prompt", [&]() -> Object* {
        // Checked first so that a second call neither spawns another prompt nor replaces the
        // version source of the first.
        if (MobileNativePopup::Get()) return nullptr;
        auto* popup = scene.Spawn<MobileNativePopup>();
        // Looked up at the time of the question and not captured here, because the matchmaker is
        // installed further down. Until it exists the version is an empty string.
        popup->GameVersionSource = [] {
            auto* mm = Matchmaking::Get();
            return mm ? mm->GameVersion : std::string();
        };
        return popup;
    });
    // The services and backend objects come before the profile, which connects from its start.
    StartOnline();
    install("profile", [&]() -> Object* { return PlayerData::Get() ? nullptr : scene.Spawn<PlayerData>(); });
    install("matchmaker", [&]() -> Object* { return Matchmaking::Get() ? nullptr : scene.Spawn<Matchmaking>(); });
    install("teams", [&]() -> Object* { return Teams::Get() ? nullptr : scene.Spawn<Teams>(); });
    install("chat", [&]() -> Object* { return Chat::Get() ? nullptr : scene.Spawn<Chat>(); });
    install("ad service", [&]() -> Object* {
        return HouseAds::Get() ? nullptr : &HouseAds::Install(*mContext, HouseAds::Settings::Load());
    });
    install("ads", [&]() -> Object* { return AdsMobile::Get() ? nullptr : scene.Spawn<AdsMobile>(); });
    install("result screen", [&]() -> Object* {
        if (ResultScreen::Get()) return nullptr;
        auto* r = scene.Spawn<ResultScreen>();
        r->LoadData();
        return r;
    });
    // The shop's video offers play the game's rewarded videos.
    if (!mContext->Find<RewardedVideos>()) mContext->Own<RewardedVideos>(std::make_unique<AdsRewardedVideos>());
    // Follows the rewarded videos in the order of installation, so the video source is already in
    // the context when the shop is spawned.
    install("shop", [&]() -> Object* { return Shop::Get() ? nullptr : scene.Spawn<Shop>(); });
    install("card slots", [&]() -> Object* { return CardsSlots::Get() ? nullptr : scene.Spawn<CardsSlots>(); });
    install("chest opener", [&]() -> Object* { return ChestOpener::Get() ? nullptr : scene.Spawn<ChestOpener>(); });
    ConfigureOnline();
}

// Empties the scene between uses while sparing the objects InstallServices put in mLasting. Only
// objects without a parent are examined; a child shares the fate of its root, so a lasting root
// keeps its children too.
void Application::ClearScene() {
    ContextScope scope(*mContext);
    Scene& scene = mContext->GetScene();
    for (Object* o : scene.FindAll<Object>()) {
        if (o->Parent()) continue;  // goes with its parent
        bool lasting = false;
        // Compares addresses against the whole list. An object spawned at the root by other code
        // is not on it and is destroyed, even if it was meant to stay, so a new service must go
        // through install to survive.
        for (const auto& r : mLasting) lasting = lasting || r.Get() == o;
        if (!lasting) scene.Destroy(o);
    }
    // Comes after the loop, once each object that has to go has been passed to Destroy.
    scene.EndFrame();
}

// Releases users before the things they use: the sound director and output first, then the
// screens, the online part, the context, ImGui, the textures, the renderer and the window. Handles
// are tested and then nulled, so a second call or a half-finished Init finds nothing to release
// twice.
void Application::Shutdown() {
    mSounds.reset();
    mAudioOut.Close();
    mScreen.reset();
    mNext.reset();
    StopOnline();
    mLasting.clear();
    if (mContext) {
        // Keeps the context current while it is torn down, so that objects being destroyed can
        // still look up others through it.
        ContextScope scope(*mContext);
        mContext.reset();
    }
    if (mImGuiReady) {
        // The reverse of the order in Init. The renderer backend owns textures, so it has to go
        // while the SDL renderer still exists, and the ImGui context goes after both backends.
        ImGui_ImplSDLRenderer_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        mImGuiReady = false;
    }
    // Textures belong to the renderer, so the atlas and the world target are given up before
    // SDL_DestroyRenderer.
    mAtlas.Release();
    if (mWorldTarget) SDL_DestroyTexture(mWorldTarget);
    mWorldTarget = nullptr;
    if (mRenderer) SDL_DestroyRenderer(mRenderer);
    mRenderer = nullptr;
    if (mWindow) SDL_DestroyWindow(mWindow);
    mWindow = nullptr;
    SDL_Quit();
}

// Supplies defaults for settings never stored and clamps the two scales, so a hand-edited value
// cannot leave the sliders' range: a stored ResolutionScale of 0.3 is used as 0.5. Switches are
// stored as integers, and anything but 0 counts as on.
void Application::LoadDisplaySettings() {
    Settings& s = mContext->GetDevice().GetSettings();
    mDisplay.ResolutionScale = Clamp(s.GetFloat("ResolutionScale", 1.0f), 0.5f, 1.0f);
    mDisplay.VSync = s.GetInt("VSync", 1) != 0;
    mDisplay.ShowFps = s.GetInt("ShowFps", 1) != 0;
    mDisplay.UiScale = Clamp(s.GetFloat("UiScale", 1.0f), 0.75f, 1.5f);
    mDisplay.RecordMatches = s.GetInt("RecordMatches", 0) != 0;
}

// Only builds the path; it does not create the folder.
std::string Application::RecordingsFolder() const {
    return (std::filesystem::path(mContext->GetDevice().DataFolder()) / "recordings").string();
}

// The room client of the moment (the matchmaker makes a new one after an offline match) records
// while the setting says so; a replay's or an offline room's never does.
void Application::ApplyRecordingSetting() {
    // Frame calls this once per frame inside its context scope, so a newly made room client gets
    // its folder on the next frame, and a change of the checkbox reaches the current one as soon.
    // An empty directory is what turns recording off.
    RoomClient* room = RoomClient::Get();
    if (!room || room->IsReplaying() || room->OfflineMode()) return;
    room->RecordDirectory = mDisplay.RecordMatches ? RecordingsFolder() : std::string();
}

// Writes the same keys LoadDisplaySettings reads. A setting added to one must be added to the
// other, or it is lost at the next start.
void Application::SaveDisplaySettings() {
    Settings& s = mContext->GetDevice().GetSettings();
    s.SetFloat("ResolutionScale", mDisplay.ResolutionScale);
    s.SetInt("VSync", mDisplay.VSync ? 1 : 0);
    s.SetInt("ShowFps", mDisplay.ShowFps ? 1 : 0);
    s.SetFloat("UiScale", mDisplay.UiScale);
    s.SetInt("RecordMatches", mDisplay.RecordMatches ? 1 : 0);
}

// ---- sound ------------------------------------------------------------------------------------

void Application::StartSound() {
    // Builds the mixer from the stored volumes, each clamped to 0 to 1, and then tries the device.
    Settings& s = mContext->GetDevice().GetSettings();
    mMixer = std::make_unique<audio::Mixer>(audio::AudioOutput::SAMPLE_RATE);
    // The values are matched by position: master, effects, muted, music. The mute flag stands
    // between the volumes, so a reordering here would mix them up.
    mMixer->SetSettings({Clamp(s.GetFloat("MasterVolume", 0.8f), 0.0f, 1.0f),
                         Clamp(s.GetFloat("EffectsVolume", 0.8f), 0.0f, 1.0f), s.GetInt("Muted", 0) != 0,
                         Clamp(s.GetFloat("MusicVolume", 0.6f), 0.0f, 1.0f)});
    // Without a device the mixer stays, so the volume sliders still work and are stored, but
    // mSounds stays null and UpdateSound returns at once.
    if (!mAudioOut.Open(*mMixer)) return;
    mSounds = std::make_unique<audio::SoundDirector>(*mMixer);
    mSounds->Attach(MatchEvents::Install(*mContext));
}

// The listener is the camera; the map is heard while the player has a lord on it or watches his
// life's end.
void Application::UpdateSound() {
    // Called after the context's step, so the listener reflects the state this frame will draw.
    if (!mSounds) return;
    audio::SoundDirector::Listener l;
    Game* game = Game::Get();
    GameCamera* cam = GameCamera::Get();
    if (game && cam) {
        // The half extents describe the area the camera shows. With a half height of 9 and an
        // aspect of 16:9, the half width is 16.
        l.Position = cam->Position;
        l.HalfHeight = cam->OrthographicSize;
        l.HalfWidth = cam->OrthographicSize * cam->Aspect();
        l.InMatch = game->GameCanvas.Shown || game->ResultsCanvas.Shown;
        if (Player* me = game->MyPlayer) {
            // The owner id is passed even after the lord is gone, but the health only while he
            // exists; otherwise the listener keeps its default.
            l.Me = me->OwnerId;
            if (me->Lord()) l.MyHealth = Clamp01(me->LifeBar.Fill);
        }
    }
    // Real time is used for the director and the chest sounds alike, so both measure on one clock.
    const double now = mContext->GetTime().RealTime();
    mSounds->Update(l, now);
    // A chest opens with a fanfare, and every pack that turns over chimes.
    if (const ChestOpener* chest = ChestOpener::Get()) {
        // Both sounds react to a change since the last frame, not to a state, which is why the two
        // values are remembered in members. Empty places in the container list are skipped.
        const bool shown = chest->ChestCanvas.Shown;
        int revealed = 0;
        for (const auto& pack : chest->Containers())
            if (pack && pack->Revealed) ++revealed;
        if (shown && !mChestSoundShown) mMixer->Play(audio::Sound::LordKilled, 0.8f, 0, now);
        // Going from one revealed pack to two chimes, and the next frame, still at two, is silent.
        if (shown && revealed > mChestPacksRevealed) mMixer->Play(audio::Sound::Coin, 0.7f, 0, now);
        mChestSoundShown = shown;
        // Falls back to zero when the chest closes, so the first pack of the next chest counts as
        // new.
        mChestPacksRevealed = shown ? revealed : 0;
    }
    // The bed: the match's while a life is played or ends, the menu's everywhere else.
    mMixer->PlayMusic(l.InMatch ? audio::Music::Match : audio::Music::Menu);
}

// Draws into the window that is open at the time, which DrawOverlays provides. It edits a copy of
// the mixer's settings and hands the whole copy back if something changed.
void Application::DrawSoundSettings() {
    audio::MixerSettings m = mMixer ? mMixer->Settings() : audio::MixerSettings{};
    bool changed = false;
    ImGui::Separator();
    ImGui::TextUnformatted("Sound");
    // The sliders work in whole percent. Adding 0.5 before the cut rounds to the nearest: 0.8
    // becomes 80.5 and then 80, and a product that lands just under a whole number is not shown
    // one too low.
    int master = static_cast<int>(m.Master * 100 + 0.5f), effects = static_cast<int>(m.Effects * 100 + 0.5f),
        music = static_cast<int>(m.Music * 100 + 0.5f);
    if (ImGui::SliderInt("Master volume", &master, 0, 100, "%d%%")) changed = true;
    RecordWidget("Master volume");
    if (ImGui::SliderInt("Effects volume", &effects, 0, 100, "%d%%")) changed = true;
    RecordWidget("Effects volume");
    if (ImGui::SliderInt("Music volume", &music, 0, 100, "%d%%")) changed = true;
    RecordWidget("Music volume");
    if (ImGui::Checkbox("Mute", &m.Muted)) changed = true;
    RecordWidget("Mute");
    if (!mAudioOut.IsOpen()) ImGui::TextDisabled("No sound device: the game is silent.");
    // Leaving early keeps the stored volumes from being rewritten on each frame the panel is open.
    // It also covers a missing mixer, whose values above are only defaults.
    if (!changed || !mMixer) return;
    m.Master = master / 100.0f;
    m.Effects = effects / 100.0f;
    m.Music = music / 100.0f;
    mMixer->SetSettings(m);
    // These are the keys StartSound reads at the next start.
    Settings& s = mContext->GetDevice().GetSettings();
    s.SetFloat("MasterVolume", m.Master);
    s.SetFloat("EffectsVolume", m.Effects);
    s.SetFloat("MusicVolume", m.Music);
    s.SetInt("Muted", m.Muted ? 1 : 0);
}

// For scripted runs: the device and what the mixer was asked to play.
nlohmann::json Application::SoundReport() const {
    // Sums up the mixer's log by sound name. Three entries of one sound, one of them not played,
    // give 3 under asked, 2 under played and 1 in left_out. Without a mixer the counts are empty
    // and zero, and without a device its name is empty.
    nlohmann::json j;
    j["device"] = mAudioOut.IsOpen() ? mAudioOut.Driver() : std::string();
    nlohmann::json asked = nlohmann::json::object(), played = nlohmann::json::object();
    int dropped = 0;
    if (mMixer)
        for (const auto& e : mMixer->Log()) {
            const std::string name(audio::SoundName(e.What));
            asked[name] = asked.value(name, 0) + 1;
            if (e.Played)
                played[name] = played.value(name, 0) + 1;
            else
                ++dropped;
        }
    j["asked"] = asked;
    j["played"] = played;
    j["left_out"] = dropped;
    j["voices"] = mMixer ? mMixer->ActiveVoices() : 0;
    j["music"] = std::string(audio::MusicName(mMixer ? mMixer->CurrentMusic() : audio::Music::None));
    return j;
}

// Changes the existing renderer, so the setting takes effect without making the window and its
// textures anew.
void Application::ApplyVSync() { SDL_RenderSetVSync(mRenderer, mDisplay.VSync ? 1 : 0); }

void Application::ToggleFullscreen() {
    // The state is read from the window and not kept in a member, so it stays right even if the
    // window's mode was changed elsewhere.
    bool full = SDL_GetWindowFlags(mWindow) & SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(mWindow, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Returns the process exit code: 1 when the start failed, 3 when a script gave up waiting, and
// otherwise 0.
int Application::Run() {
    if (!Init()) return 1;
    while (!mQuit) {
        Frame();
        ++mFrame;
        // Frames spent waiting for a script are added to the limit. With 100 frames asked for and
        // 20 spent waiting, the run ends once mFrame reaches 120, so the script still gets its
        // full share.
        if (mOptions.Frames > 0 && mFrame >= mOptions.Frames + mScriptDelay) mQuit = true;
    }
    // A script whose buttons never appeared did not play what it says: the run failed.
    return mScriptFailed ? 3 : 0;
}

// The order within a frame is fixed: the screen change, then input, update and step, then the
// world, the UI and the overlays, and at last the captures and the present. The context scope
// covers all of it, so what is called from here may use Get().
void Application::Frame() {
    ContextScope scope(*mContext);
    // Screen changes wait for the start of a frame, so a screen that asks for another one is not
    // destroyed while one of its own methods is running.
    if (mNext) mScreen = std::move(mNext);
    if (mMakeNext) {
        // Moved out and cleared before the call, so a request the new screen makes while it is
        // being built is kept for the next frame and not wiped afterwards.
        auto make = std::move(mMakeNext);
        mMakeNext = nullptr;
        // The old screen is destroyed before the new one is made, so the two never overlap. If the
        // maker returns nothing, the home screen takes its place.
        mScreen.reset();
        mScreen = make(*this);
        if (!mScreen) mScreen = MakeHomeScreen(*this);
    }
    ClientContext& ctx = *mContext;

    // Last frame's records move aside for RunScript, and the current lists start empty. The swap
    // also lets the two vectors reuse their storage. It has to come before RunScript, which
    // searches the "last" lists.
    mLastProbes.swap(mProbes);
    mProbes.clear();
    mLastButtons.swap(mButtons);
    mButtons.clear();
    SetButtonProbes(&mButtons);
    // Runs before the event loop, so events the script pushes now are handled in this same frame.
    RunScript();
    ImGuiIO& io = ImGui::GetIO();
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        ImGui_ImplSDL2_ProcessEvent(&e);
        if (e.type == SDL_QUIT) mQuit = true;
        // Asked anew for each event, because an earlier one in the same queue may have closed the
        // ad or dialog.
        const bool modal = ModalUp();
        // Whether the UI takes a press is decided where the press is: the pointer may have come
        // onto the map in the same frame, after a click on a button.
        bool uiTakesMouse = io.WantCaptureMouse;
        if (e.type == SDL_MOUSEBUTTONDOWN)
            uiTakesMouse = modal || UiCoversPoint(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
        if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT && uiTakesMouse && mSounds)
            mSounds->Click();
        // Key repeats are left out; holding F11 would otherwise flip the window back and forth.
        if (e.type == SDL_KEYDOWN && !e.key.repeat) {
            if (e.key.keysym.sym == SDLK_F11) ToggleFullscreen();
            if (e.key.keysym.sym == SDLK_F1 && !modal) HelpOpen = !HelpOpen;
            // One press closes one layer. With help and settings both open, the first Escape
            // closes help, the second settings, and the third goes to the screen's OnBack. Only if
            // the screen declines it, or there is no screen, does the quit question appear.
            if (e.key.keysym.sym == SDLK_ESCAPE) {
                // The topmost layer takes it: an ad closes when it may (else nothing), a dialog
                // is dismissed; the screen under either never sees it.
                if (HouseAds* ads = HouseAds::Get(); ads && ads->Showing() != HouseAds::Kind::None) {
                    if (ads->CanClose()) ads->Close();
                } else if (DismissEngagementDialog(*this)) {
                } else if (QuitPanelOpen) QuitPanelOpen = false;
                else if (HelpOpen) HelpOpen = false;
                else if (SettingsOpen) SettingsOpen = false;
                else if (!mScreen || !mScreen->OnBack(*this)) QuitPanelOpen = true;
            }
        }
        // The modal flag was read before Escape was handled, so the press that dismisses a dialog
        // still counts as modal here and does not reach the game as well.
        mInput.Handle(e, ctx.GetInput(), ctx.GetDevice(), io.WantTextInput || modal, uiTakesMouse);
    }
    // Read after the events, so a resize among them already counts for the pointer below.
    SDL_GetWindowSize(mWindow, &mWidth, &mHeight);
    int mouseX = 0, mouseY = 0;
    SDL_GetMouseState(&mouseX, &mouseY);
    mInput.Apply(ctx.GetInput(), mWidth, mHeight,
                 ModalUp() || UiCoversPoint(static_cast<float>(mouseX), static_cast<float>(mouseY)));

    // The backends pass the display size and input to ImGui, so they run before ImGui::NewFrame.
    ImGui_ImplSDLRenderer_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // While a button is held the backend takes the desktop's global pointer less the window's place
    // as SDL last heard it; on a bare X server the two can disagree and a dragged slider jumps away
    // from the pointer. The window's own pointer, the one the game reads above, is exact.
    if (io.MousePos.x != -FLT_MAX) io.MousePos = {static_cast<float>(mouseX), static_cast<float>(mouseY)};
    // Set before NewFrame, which picks up the font size for the frame. A move of the UI scale
    // slider therefore shows from the next frame on.
    io.FontGlobalScale = mDisplay.UiScale;
    ImGui::NewFrame();

    // The screen's update comes before the step, so what it changes is simulated in the same
    // frame. It already lies between NewFrame and Render.
    if (mScreen) mScreen->Update(*this);
    ApplyRecordingSetting();
    // Advanced exactly once per frame and before the step, so that the step sees the fixed amount
    // of time pass.
    if (mFixedClock) mFixedClock->Advance(mOptions.FixedStep);
    ctx.Step();
    UpdateSound();

    // The world, at the resolution scale, then stretched to the window.
    int outW = 0, outH = 0;
    // The size in real pixels, which on a high-DPI display is larger than the window size kept in
    // mWidth and mHeight.
    SDL_GetRendererOutputSize(mRenderer, &outW, &outH);
    float scale = mDisplay.ResolutionScale;
    // A scale within a thousandth of one counts as full size and is drawn straight to the window,
    // without the extra texture and copy.
    bool scaled = scale < 0.999f;
    // An output of 1920 by 1080 at scale 0.5 gives a target of 960 by 540. The lower bound of 1
    // keeps a tiny output from asking for an empty texture.
    int tw = std::max(1, static_cast<int>(outW * scale)), th = std::max(1, static_cast<int>(outH * scale));
    // The texture is kept from frame to frame and remade only when its size changes. If it cannot
    // be created, the checks on mWorldTarget below make this frame draw at full size, and the next
    // frame tries again.
    if (scaled && (!mWorldTarget || tw != mTargetW || th != mTargetH)) {
        if (mWorldTarget) SDL_DestroyTexture(mWorldTarget);
        mWorldTarget = SDL_CreateTexture(mRenderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, tw, th);
        mTargetW = tw, mTargetH = th;
    }
    if (scaled && mWorldTarget) SDL_SetRenderTarget(mRenderer, mWorldTarget);
    SDL_SetRenderDrawColor(mRenderer, 18, 32, 22, 255);
    SDL_RenderClear(mRenderer);
    WorldRenderer world(mRenderer, mAtlas);
    View& view = world.GetView();
    // Must match the surface really drawn to, including the case where the texture could not be
    // made. At a height of 540 the scale below comes to 30 pixels per unit and at 1080 to 60, so
    // both show 18 units from top to bottom.
    view.ScreenWidth = scaled && mWorldTarget ? tw : outW;
    view.ScreenHeight = scaled && mWorldTarget ? th : outH;
    // Pixels per world unit follow the window height, so every window size shows the same area.
    view.PixelsPerUnit = view.ScreenHeight / 18.0f;
    if (mScreen) mScreen->DrawWorld(*this, world);
    // Has to happen before the render target is switched back, so that pending sprites land in the
    // world texture.
    world.Flush();
    // Back to the window, with the whole texture stretched over the whole output. The UI is drawn
    // after this and so keeps full sharpness at low scales.
    if (scaled && mWorldTarget) {
        SDL_SetRenderTarget(mRenderer, nullptr);
        SDL_RenderCopy(mRenderer, mWorldTarget, nullptr, nullptr);
    }

    WidgetDrawer widgets(mAtlas);
    if (mScreen) mScreen->DrawUI(*this, widgets);
    DrawOverlays(widgets);
    // Placed after the overlays so that their buttons are in the dump too.
    if (!mWidgetDump.empty()) DumpWidgets();

    ImGui::Render();
    // ImGui works in window coordinates; a high-DPI output needs the matching scale.
    SDL_RenderSetScale(mRenderer, io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
    ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
    // Put back to one, because the world of the next frame is drawn in plain pixels.
    SDL_RenderSetScale(mRenderer, 1, 1);

    // Captures read the finished picture from the renderer, so they come before SDL_RenderPresent,
    // after which its contents are no longer defined.
    TakeScriptedShots();
    // Run raises mFrame only after Frame returns, hence the plus one: with 100 frames asked for
    // and no waiting, the last one runs with mFrame at 99.
    bool last = mOptions.Frames > 0 && mFrame + 1 >= mOptions.Frames + mScriptDelay;
    if (last && !mOptions.Screenshot.empty()) WriteScreenshot(mRenderer, mOptions.Screenshot);
    SDL_RenderPresent(mRenderer);
}

// What a test driver needs to click like a player: the window's place, the panels on screen and
// every clickable widget of this frame, in window pixels. Written whole, then renamed, so a reader
// never sees half a frame.
void Application::DumpWidgets() {
    nlohmann::json j;
    j["frame"] = mFrame;
    int wx = 0, wy = 0;
    SDL_GetWindowPosition(mWindow, &wx, &wy);
    j["window"] = {{"x", wx}, {"y", wy}, {"w", mWidth}, {"h", mHeight}};
    nlohmann::json panels = nlohmann::json::array();
    // Goes through ImGui's internal window list, as the public interface offers none. Child
    // windows and tooltips are left out, so what remains are the top-level panels being shown.
    for (ImGuiWindow* w : GImGui->Windows)
        if (w->Active && !w->Hidden && !(w->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip)))
            panels.push_back(w->Name);
    j["panels"] = panels;
    nlohmann::json items = nlohmann::json::array();
    for (const auto& b : mButtons)
        items.push_back({{"label", b.Label}, {"x", b.X}, {"y", b.Y}, {"w", b.W}, {"h", b.H}, {"enabled", b.Enabled},
                         {"button", b.IsButton}});
    j["widgets"] = items;
    j["state"] = mScreen ? mScreen->DebugState(*this) : nlohmann::json::object();
    // The temporary file lies beside the real one, so the rename stays within one file system and
    // replaces the old dump in one step.
    const std::string tmp = mWidgetDump + ".tmp";
    {
        // The block closes the stream, and so writes out its buffer, before the rename. If writing
        // fails, the return leaves the previous dump in place.
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump();
        if (!out) return;
    }
    // A failed rename is passed over; the next frame writes a new dump anyway.
    std::error_code ec;
    std::filesystem::rename(tmp, mWidgetDump, ec);
}

// Records the rectangle of the ImGui window currently being built, so it belongs between Begin and
// End. Scripts can match the id and text one frame later, and a scripted shot of this frame lists
// them.
void Application::Probe(const std::string& id, const std::string& text) {
    ImVec2 p = ImGui::GetWindowPos(), sz = ImGui::GetWindowSize();
    mProbes.push_back({id, text, p.x, p.y, sz.x, sz.y});
}

// For something smaller than a window, or drawn without one. An id that starts with "tap:" makes
// the rectangle a target for the script's tap action.
void Application::ProbeRect(const std::string& id, const std::string& text, float x, float y, float w, float h) {
    mProbes.push_back({id, text, x, y, w, h});
}

// Feeds the script's actions in as the devices would: SDL events for keys and the mouse (so ImGui
// sees them too), the screen's own handling for buy and build. The script has its own frame count,
// which stands still while a "tap" or "await" waits for its button: what follows a wait runs as
// many frames after the button appeared as the script says, however slow the machine or network.
void Application::RunScript() {
    if (mScript.Empty()) return;
    Uint32 window = SDL_GetWindowID(mWindow);
    // Goes by mFrame and not by the script's own count, so a key or button release planned earlier
    // still goes out while the script stands waiting.
    for (auto it = mPendingEvents.begin(); it != mPendingEvents.end();) {
        if (it->Frame <= mFrame) {
            SDL_PushEvent(&it->Event);
            it = mPendingEvents.erase(it);
        } else {
            ++it;
        }
    }
    // Builds the event without sending it, so that a caller can push it now or put it off to a
    // later frame.
    auto key = [&](const std::string& name, bool down) {
        SDL_Event k{};
        k.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        k.key.windowID = window;
        k.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        k.key.keysym.sym = KeyFromName(name);
        k.key.keysym.scancode = SDL_GetScancodeFromKey(k.key.keysym.sym);
        return k;
    };
    auto button = [&](int x, int y, Uint8 which, bool down) {
        SDL_Event b{};
        b.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        b.button.windowID = window;
        b.button.button = which;
        b.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        b.button.clicks = 1;
        b.button.x = x;
        b.button.y = y;
        return b;
    };
    auto move = [&](int x, int y) {
        // The warp moves the real pointer, which Frame reads with SDL_GetMouseState, and the
        // pushed event tells those who listen for motion. Both are needed to keep the two views of
        // the pointer the same.
        SDL_WarpMouseInWindow(mWindow, x, y);
        SDL_Event m{};
        m.type = SDL_MOUSEMOTION;
        m.motion.windowID = window;
        m.motion.x = x;
        m.motion.y = y;
        SDL_PushEvent(&m);
    };
    // With the move in frame 10, the press follows in frame 11 and the release in 13. A snap click
    // presses in frame 10 and still releases in 13. Without release the button stays down until
    // another action lets it go.
    auto click = [&](int x, int y, Uint8 which, bool release, bool snap = false) {
        move(x, y);
        // The press comes a frame after the move, as a hand would do it; a quick one presses at once.
        if (snap) {
            SDL_Event down = button(x, y, which, true);
            SDL_PushEvent(&down);
        } else {
            mPendingEvents.push_back({mFrame + 1, button(x, y, which, true)});
        }
        if (release) mPendingEvents.push_back({mFrame + 3, button(x, y, which, false)});
    };
    // A tap waits until its button was drawn (enabled) in the last frame, then clicks it; an await
    // waits until the screen's state (or a HUD text) shows the value.
    auto finishWait = [&](const ScriptAction& a) {
        // The first argument names the state field or HUD probe, and the rest, joined by single
        // spaces, is the text to wait for.
        if (a.Verb == "await") {
            const std::string& key = a.Args[0];
            std::string want;
            for (std::size_t i = 1; i < a.Args.size(); ++i) want += (i > 1 ? " " : "") + a.Args[i];
            nlohmann::json state = mScreen ? mScreen->DebugState(*this) : nlohmann::json::object();
            if (state.is_object() && state.contains(key)) {
                // Values that are not strings are compared in their JSON form, so a number 3
                // matches "3" and a flag matches "true". If the field does not match, the probes
                // are tried as well.
                const auto& v = state[key];
                if ((v.is_string() ? v.get<std::string>() : v.dump()) == want) return true;
            }
            return std::any_of(mLastProbes.begin(), mLastProbes.end(),
                               [&](const ProbeItem& p) { return p.Id == key && p.Text == want; });
        }
        // Only asks that the id was recorded in the last frame; its text does not matter.
        if (a.Verb == "waitfor")
            return std::any_of(mLastProbes.begin(), mLastProbes.end(),
                               [&](const ProbeItem& p) { return p.Id == a.Args[0]; });
        if (a.Verb == "waitfile") {
            // Another process makes the file when its step is done (the game runs on meanwhile).
            std::filesystem::path f = a.Args[0];
            // A relative name is looked up in the output folder, where the script's shots go too.
            if (f.is_relative()) f = std::filesystem::path(mOptions.OutputDir) / f;
            std::error_code ec;
            return std::filesystem::exists(f, ec);
        }
        // A tap aims at a tap target the screen recorded under that id, or else at a button
        // showing that label.
        std::string label = a.Rest();
        float x = 0, y = 0;
        auto target = std::find_if(mLastProbes.begin(), mLastProbes.end(),
                                   [&](const ProbeItem& p) { return p.Id == "tap:" + label; });
        // Only the first line of a button's label counts, so "Castle\n200" is found as "Castle".
        // Disabled buttons are passed over, and the tap goes on waiting until one can be pressed.
        auto found = std::find_if(mLastButtons.begin(), mLastButtons.end(), [&](const ButtonProbe& b) {
            return b.IsButton && b.Enabled && b.Label.substr(0, b.Label.find('\n')) == label;
        });
        // A recorded target is preferred over a button of the same name. The click goes to the
        // middle of the rectangle, and with neither of them present the caller keeps waiting.
        if (target != mLastProbes.end()) {
            x = target->X + target->W * 0.5f, y = target->Y + target->H * 0.5f;
        } else if (found != mLastButtons.end()) {
            x = found->X + found->W * 0.5f, y = found->Y + found->H * 0.5f;
        } else {
            return false;
        }
        click(static_cast<int>(x), static_cast<int>(y), SDL_BUTTON_LEFT, true);
        return true;
    };
    // How long a wait may hold the script: "waitfor" names its frames, "waitfile" three minutes (the
    // other process may be starting under a sanitizer), the others a minute.
    auto waitTimedOut = [&](const ScriptAction& a) {
        // Counted in frames from the start of the wait, 600 if the script names none. mFrame keeps
        // rising while the script's own count stands still.
        if (a.Verb == "waitfor") return mFrame - mWaitStartFrame > (a.Args.size() > 1 ? std::stol(a.Args[1]) : 600);
        return SDL_GetTicks64() > mWaitDeadline;
    };
    // A wait begun in an earlier frame is looked at first, and no further action runs until it is
    // met.
    if (mWaitingFor) {
        if (!finishWait(*mWaitingFor)) {
            if (waitTimedOut(*mWaitingFor)) {
                log::Error("script line {}: '{} {}' is still waiting; the run failed", mWaitingFor->Line,
                           mWaitingFor->Verb, mWaitingFor->Rest());
                // The flag makes Run return 3, and mQuit ends the loop after this frame has been
                // drawn.
                mScriptFailed = true;
                mQuit = true;
                mWaitingFor = nullptr;
            }
            // Each frame spent waiting is counted, so that the frame limits in Run and Frame move
            // back by as much.
            ++mScriptDelay;
            return;
        }
        mWaitingFor = nullptr;
    }
    auto actions = mScript.At(mScriptFrame);
    // Starts at the saved index and not at zero, so after a wait the remaining actions of the same
    // script frame run without repeating those before it.
    for (; mScriptActionIndex < actions.size(); ++mScriptActionIndex) {
        const ScriptAction* a = actions[mScriptActionIndex];
        const auto& v = a->Verb;
        if (v == "key") {
            // Sends one edge only: a key put down here stays down until the script sends its other
            // edge.
            SDL_Event k = key(a->Args[0], a->Args[1] == "down");
            SDL_PushEvent(&k);
        } else if (v == "press") {
            // Down now and up in the next frame, so the game sees the key held for a frame.
            SDL_Event down = key(a->Args[0], true);
            SDL_PushEvent(&down);
            mPendingEvents.push_back({mFrame + 1, key(a->Args[0], false)});
        } else if (v == "mouse") {
            move(std::stoi(a->Args[0]), std::stoi(a->Args[1]));
        } else if (v == "click" || v == "rightdown") {
            // A left click releases by itself, while a right button put down stays held until
            // "rightup", which is how a script makes the lord walk.
            click(std::stoi(a->Args[0]), std::stoi(a->Args[1]), v == "click" ? SDL_BUTTON_LEFT : SDL_BUTTON_RIGHT,
                  v == "click");
        } else if (v == "type") {
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            t.text.windowID = window;
            const std::string text = a->Rest();
            // Copies into the event's fixed buffer and ends it with a zero; text longer than the
            // buffer is cut.
            std::snprintf(t.text.text, sizeof t.text.text, "%s", text.c_str());
            SDL_PushEvent(&t);
        } else if (v == "wheel") {
            SDL_Event w{};
            w.type = SDL_MOUSEWHEEL;
            w.wheel.windowID = window;
            w.wheel.y = std::stoi(a->Args[0]);
            w.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
            SDL_PushEvent(&w);
        } else if (v == "drag") {
            // Down at the start, four steps of motion, up at the end: a hand's drag.
            const int x1 = std::stoi(a->Args[0]), y1 = std::stoi(a->Args[1]);
            const int x2 = std::stoi(a->Args[2]), y2 = std::stoi(a->Args[3]);
            move(x1, y1);
            mPendingEvents.push_back({mFrame + 1, button(x1, y1, SDL_BUTTON_LEFT, true)});
            // With x going from 0 to 100, the steps are at 25, 50, 75 and 100, sent two to five
            // frames from now, between the press and the release. Multiplying before dividing
            // makes the last step land exactly on the end point.
            for (int i = 1; i <= 4; ++i) {
                SDL_Event m{};
                m.type = SDL_MOUSEMOTION;
                m.motion.windowID = window;
                m.motion.state = SDL_BUTTON_LMASK;
                m.motion.x = x1 + (x2 - x1) * i / 4;
                m.motion.y = y1 + (y2 - y1) * i / 4;
                mPendingEvents.push_back({mFrame + 1 + i, m});
            }
            mPendingEvents.push_back({mFrame + 6, button(x2, y2, SDL_BUTTON_LEFT, false)});
        } else if (v == "snapclick") {
            click(std::stoi(a->Args[0]), std::stoi(a->Args[1]), SDL_BUTTON_LEFT, true, true);
        } else if (v == "window") {
            SDL_SetWindowSize(mWindow, std::stoi(a->Args[0]), std::stoi(a->Args[1]));
        } else if (v == "rightup") {
            // Releases where the pointer is now, which may be far from where the button went down.
            int x = 0, y = 0;
            SDL_GetMouseState(&x, &y);
            SDL_Event b = button(x, y, SDL_BUTTON_RIGHT, false);
            SDL_PushEvent(&b);
        } else if (v == "tap" || v == "await" || v == "waitfor" || v == "waitfile") {
            // Tried at once, so a target that is already there costs no extra frame.
            if (!finishWait(*a)) {
                mWaitingFor = a;
                mWaitDeadline = SDL_GetTicks64() + (v == "waitfile" ? FileWaitSeconds : ScriptWaitSeconds) * 1000;
                mWaitStartFrame = mFrame;
                // The index moves past the wait before leaving, since mWaitingFor now stands for
                // it. Otherwise the same action would run a second time once it was met.
                ++mScriptActionIndex;
                ++mScriptDelay;
                return;
            }
        } else if (v == "quit") {
            mQuit = true;
        } else if (v == "screenshot") {
            // Nothing of this frame has been drawn yet, so the shot is only noted, and
            // TakeScriptedShots writes it at the end of the frame.
            mShotsDue.push_back(a);
        } else if (!mScreen || !mScreen->RunScriptAction(*this, *a)) {
            // A verb not handled above goes to the screen. One that it does not take either is
            // logged, and the run goes on.
            log::Warn("script line {}: '{}' does nothing on this screen", a->Line, v);
        }
    }
    // Reached only when all actions of this script frame are done; a wait returns earlier and so
    // holds the script's count where it is.
    mScriptActionIndex = 0;
    ++mScriptFrame;
    // A script ends the run after its last action unless a frame count says otherwise.
    if (mOptions.Frames <= 0 && mScriptFrame > mScript.LastFrame()) mQuit = true;
}

void Application::TakeScriptedShots() {
    for (const ScriptAction* a : mShotsDue) {
        // Picture and description share one base name. The JSON uses this frame's probes and
        // buttons and not those of the last frame, so it describes what the picture shows.
        std::filesystem::path base = std::filesystem::path(mOptions.OutputDir) / a->Args[0];
        WriteScreenshot(mRenderer, base.string() + ".png");
        nlohmann::json j;
        j["frame"] = mFrame;
        j["width"] = mWidth;
        j["height"] = mHeight;
        j["items"] = nlohmann::json::array();
        for (const auto& p : mProbes)
            j["items"].push_back({{"id", p.Id}, {"text", p.Text}, {"x", p.X}, {"y", p.Y}, {"w", p.W}, {"h", p.H}});
        j["buttons"] = nlohmann::json::array();
        for (const auto& b : mButtons)
            j["buttons"].push_back(
                {{"label", b.Label}, {"x", b.X}, {"y", b.Y}, {"w", b.W}, {"h", b.H}, {"enabled", b.Enabled}});
        j["state"] = mScreen ? mScreen->DebugState(*this) : nlohmann::json::object();
        j["sound"] = SoundReport();
        // A failed write is logged and does not stop the run.
        if (!WriteFileAtomically(base.string() + ".json", j.dump(2) + "\n"))
            log::Error("cannot write {}.json", base.string());
    }
    // Cleared so that each requested shot is taken once.
    mShotsDue.clear();
}

// What the controls and the rules really are; README.md's table says the same.
static const char* HelpText() {
    // The lines are broken by hand, because the help window sizes itself to the text and does not
    // wrap it.
    return "Walk your lord: arrow keys or W A S D, or hold the right mouse button (he walks toward\n"
           "the pointer). Your army follows him and fights by itself when it meets enemies.\n"
           "Left click: on an enemy building to capture it, on the giant's army to attack it, on your\n"
           "own building to upgrade, repair or sell it; with a building chosen, to place it.\n"
           "Space splits the army into groups.\n"
           "Online: Return opens the chat line, Return again sends it (Tab: to your team only).\n\n"
           "Buy soldiers with the buttons at the bottom (price and food on each; not during a fight).\n"
           "Build to the right of Build: E village (raises your food limit), R castle and F mage tower\n"
           "(shoot at enemies in range), C gold mine (on a gold ore deposit: the only building that\n"
           "makes gold). Gold also comes from coins on the map and from every enemy unit you kill.\n"
           "Stay inside the map: outside it your lord loses health and a countdown runs.\n"
           "If your lord dies, your life is over and his army is set free.\n"
           "Watching: Q / E previous / next lord, F free camera, arrows or a drag move it, the wheel\n"
           "or Z / X zoom.\n\n"
           "F1 help    F11 fullscreen    Esc closes a panel, or asks before leaving or quitting";
}

// Panels that hold text the player reads are drawn solid: the map moving behind them is noise.
constexpr float SOLID = 1.0f;

// True while an ad or a native-style dialog is up; Frame then keeps keys and the mouse from the
// game. The help, settings and quit panels do not count here. It opens its own scope, so it does
// not depend on the caller having one, and before the context exists it answers false.
bool Application::ModalUp() const {
    if (!mContext) return false;
    ContextScope scope(*mContext);
    const HouseAds* ads = HouseAds::Get();
    if (ads && ads->Showing() != HouseAds::Kind::None) return true;
    const auto* popup = MobileNativePopup::Get();
    return popup && popup->Dialogs.Current();
}

// Called after the screen's own UI, between NewFrame and Render. Each panel has an open flag that
// other code, such as the keys in Frame, may change at any time.
void Application::DrawOverlays(WidgetDrawer&) {
    ImGuiIO& io = ImGui::GetIO();
    DrawEngagementDialogs(*this, io.DisplaySize.x, io.DisplaySize.y);
    if (mDisplay.ShowFps && !(mScreen && mScreen->ShowsFrameRate())) {
        // The bottom right corner: the menus keep it free.
        ImGui::SetNextWindowPos({io.DisplaySize.x - 10, io.DisplaySize.y - 10}, ImGuiCond_Always, {1, 1});
        // The window is invisible and takes no input, so the counter never blocks a click on what
        // lies under it.
        ImGui::SetNextWindowBgAlpha(0.0f);
        ImGui::Begin("##fps", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_AlwaysAutoResize |
                         ImGuiWindowFlags_NoSavedSettings);
        // The smoothed frame time keeps the number from flickering. A time of 0.0167 seconds gives
        // 59.9, which the added 0.5 rounds to 60; a zero time, before there is anything to
        // measure, shows 0.
        float dt = mContext->GetTime().SmoothDeltaTime;
        ImGui::Text("FPS %d", dt > 0 ? static_cast<int>(1.0f / dt + 0.5f) : 0);
        Probe("fps", "");
        ImGui::End();
    }
    ImVec2 centre{io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f};
    if (SettingsOpen) {
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, {0.5f, 0.5f});
        ImGui::SetNextWindowBgAlpha(SOLID);
        // ImGui clears the flag itself when the cross in the title bar is clicked. End has to
        // follow whatever Begin returns.
        ImGui::Begin("Settings", &SettingsOpen,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
        Probe("settings", "");
        bool changed = false;
        // Shown in whole percent, rounded to the nearest. The division below turns it back, so 75
        // is stored as 0.75.
        int percent = static_cast<int>(mDisplay.ResolutionScale * 100 + 0.5f);
        if (ImGui::SliderInt("Resolution scale", &percent, 50, 100, "%d%%")) {
            mDisplay.ResolutionScale = percent / 100.0f;
            changed = true;
        }
        RecordWidget("Resolution scale");
        if (ImGui::SliderFloat("UI scale", &mDisplay.UiScale, 0.75f, 1.5f, "%.2f")) changed = true;
        RecordWidget("UI scale");
        // Applied to the renderer at once; the other display settings are read again by each frame
        // and need no call.
        if (ImGui::Checkbox("Vertical sync", &mDisplay.VSync)) {
            ApplyVSync();
            changed = true;
        }
        RecordWidget("Vertical sync");
        if (ImGui::Checkbox("Show FPS", &mDisplay.ShowFps)) changed = true;
        RecordWidget("Show FPS");
        if (Online()) {
            if (ImGui::Checkbox("Record my online matches", &mDisplay.RecordMatches)) changed = true;
            RecordWidget("Record my online matches");
            // The rectangle is that of the checkbox just drawn. Recording it lets a script toggle
            // the setting with "tap settings.record", since a tap by label finds only buttons.
            ProbeRect("tap:settings.record", mDisplay.RecordMatches ? "on" : "off", ImGui::GetItemRectMin().x,
                      ImGui::GetItemRectMin().y, ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
            if (mDisplay.RecordMatches) {
                ImGui::TextDisabled("Into %s (play one with kravo --replay FILE)", RecordingsFolder().c_str());
                Probe("recordings-folder", RecordingsFolder());
            }
        }
        // One save covers all the display settings changed in this frame. The sound settings below
        // store themselves.
        if (changed) SaveDisplaySettings();
        DrawSoundSettings();
        DrawAboutLinks(*this);
        ImGui::Separator();
        if (ProbedButton("Fullscreen (F11)")) ToggleFullscreen();
        ImGui::SameLine();
        if (ProbedButton("Close")) SettingsOpen = false;
        ImGui::End();
    }
    if (HelpOpen) {
        ImGui::SetNextWindowPos(centre, ImGuiCond_Always, {0.5f, 0.5f});
        ImGui::SetNextWindowBgAlpha(SOLID);
        ImGui::Begin("How to play", &HelpOpen,
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
        Probe("help", "");
        // Unformatted, so a percent sign in the text would not be read as a format, and the long
        // string needs no copy.
        ImGui::TextUnformatted(HelpText());
        if (ProbedButton("Close")) HelpOpen = false;
        ImGui::End();
    }
    // A modal: the screen behind is dimmed and takes no clicks while the question stands.
    if (QuitPanelOpen && !ImGui::IsPopupOpen("##quit")) ImGui::OpenPopup("##quit");
    // QuitPanelOpen is the state that counts, and ImGui's popup follows it: the popup is opened
    // when the flag is up and closed from inside when it has dropped.
    ImGui::SetNextWindowPos(centre, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowBgAlpha(SOLID);
    // EndPopup may be called only when this returned true, so it stands inside the block, unlike
    // the End of the windows above.
    if (ImGui::BeginPopupModal("##quit", nullptr,
                               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted("Quit Kravo.io?");
        Probe("quitpanel", "Quit Kravo.io?");
        ImGui::Spacing();
        if (ProbedButton("Quit", {120, 0})) Quit();
        ImGui::SameLine();
        if (ProbedButton("Stay", {120, 0})) QuitPanelOpen = false;
        if (!QuitPanelOpen) ImGui::CloseCurrentPopup();  // Stay, or Escape
        ImGui::EndPopup();
    }
    // The ads last: a full-screen ad stands over everything, the banner over the menus.
    DrawHouseAds(*this, io.DisplaySize.x, io.DisplaySize.y);
}

}  // namespace kravo::app
