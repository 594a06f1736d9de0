#pragma once
// The window, the renderer, ImGui, the frame loop and the client context it steps.
#include <SDL.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/input_mapper.h"
#include "audio/audio_output.h"
#include "audio/mixer.h"
#include "audio/sound_director.h"
#include "app/options.h"
#include "app/script.h"
#include "app/screen.h"
#include "app/sprite_atlas.h"
#include "app/widgets.h"
#include "app/world_renderer.h"
#include "platform/context.h"

namespace kravo::app {

class OnlineServices;

// Front-end settings kept in the device settings file.
struct DisplaySettings {
    float ResolutionScale = 1.0f;  // 0.5 .. 1: the world is drawn at this fraction and stretched
    bool VSync = true;
    bool ShowFps = true;
    float UiScale = 1.0f;
    // The player's own recording of every online room he plays in (off by default), into
    // RecordingsFolder().
    bool RecordMatches = false;
};

class Application {
public:
    explicit Application(AppOptions options);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Runs until the window closes, Quit() is called or the frame limit is reached. Returns the
    // process exit code.
    int Run();

    void Quit() { mQuit = true; }
    // The new screen takes over from the next frame.
    void SwitchTo(std::unique_ptr<Screen> next) { mNext = std::move(next); }
    // The next screen made only once the current one has gone: a match that follows a match
    // builds its map in a scene the old one has left (no view id of the old one still taken).
    void SwitchTo(std::function<std::unique_ptr<Screen>(Application&)> make) { mMakeNext = std::move(make); }

    ClientContext& Context() { return *mContext; }
    // The online side (null without services); offline matches suspend it, the home menu resumes it.
    OnlineServices* Online() const { return mOnline.get(); }
    void SuspendOnline();
    void ResumeOnline();
    const AppOptions& Options() const { return mOptions; }
    DisplaySettings& Display() { return mDisplay; }
    void SaveDisplaySettings();
    // Where the player's own recordings go: "recordings" in the data folder.
    std::string RecordingsFolder() const;
    void ApplyVSync();
    const SpriteAtlas& Atlas() const { return mAtlas; }
    SDL_Renderer* Renderer() const { return mRenderer; }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    void ToggleFullscreen();
    // Destroys every scene object but the client's lasting services (catalogues, profile,
    // matchmaker): what a finished match leaves behind.
    void ClearScene();

    // Records a HUD text at the current ImGui window (or the given rectangle) for scripted
    // screenshots, which write them next to the picture.
    void Probe(const std::string& id, const std::string& text);
    void ProbeRect(const std::string& id, const std::string& text, float x, float y, float w, float h);
    long FrameNumber() const { return mFrame; }
    // Mouse-wheel steps over the map since the last call (up positive).
    int TakeWheel() { return mInput.TakeWheel(); }

    // App-wide overlays.
    bool SettingsOpen = false;
    bool HelpOpen = false;
    bool QuitPanelOpen = false;
    // A full-screen ad or an engagement dialog is up: it takes every click and key, Esc included.
    bool ModalUp() const;

private:
    bool Init();
    void Shutdown();
    void Frame();
    void DrawOverlays(WidgetDrawer& widgets);
    void LoadDisplaySettings();
    void ApplyRecordingSetting();
    void StartSound();
    void UpdateSound();
    void DrawSoundSettings();
    nlohmann::json SoundReport() const;
    void InstallServices();
    void StartOnline();
    void ConfigureOnline();
    void StopOnline();
    std::unique_ptr<OnlineServices> mOnline;
    void RunScript();
    void TakeScriptedShots();
    void DumpWidgets();
    std::string mWidgetDump;  // KRAVO_WIDGET_DUMP: the file the widgets of each frame go to
    struct ProbeItem {
        std::string Id, Text;
        float X, Y, W, H;
    };
    std::vector<ProbeItem> mProbes, mLastProbes;
    // This frame's buttons and the last drawn frame's, which script taps aim at.
    std::vector<ButtonProbe> mButtons, mLastButtons;
    // The script's own frame: it stands still while an action waits (tap, await, waitfor).
    long mScriptFrame = 0;
    std::size_t mScriptActionIndex = 0;
    const ScriptAction* mWaitingFor = nullptr;
    Uint64 mWaitDeadline = 0;
    long mWaitStartFrame = 0;
    long mScriptDelay = 0;  // frames the script's clock stood still, which a frame count adds to
    static constexpr int ScriptWaitSeconds = 60;
    static constexpr int FileWaitSeconds = 180;
    std::vector<const ScriptAction*> mShotsDue;
    bool mScriptFailed = false;  // a scripted tap or wait found nothing: the run exits with 3
    Script mScript;
    struct PendingEvent {
        long Frame;
        SDL_Event Event;
    };
    std::vector<PendingEvent> mPendingEvents;
    std::vector<Ref<Object>> mLasting;

    std::unique_ptr<audio::Mixer> mMixer;
    audio::AudioOutput mAudioOut;
    std::unique_ptr<audio::SoundDirector> mSounds;  // only with a device: silent runs stay unchanged

    AppOptions mOptions;
    DisplaySettings mDisplay;
    SDL_Window* mWindow = nullptr;
    SDL_Renderer* mRenderer = nullptr;
    SDL_Texture* mWorldTarget = nullptr;  // for resolution scale below 1
    int mTargetW = 0, mTargetH = 0;
    bool mImGuiReady = false;
    SpriteAtlas mAtlas;
    std::unique_ptr<ClientContext> mContext;
    std::shared_ptr<ManualClock> mFixedClock;  // with --fixed-step
    // The chest opening's sounds follow its screen: shown, and packs revealed so far.
    bool mChestSoundShown = false;
    int mChestPacksRevealed = 0;
    std::unique_ptr<Screen> mScreen, mNext;
    std::function<std::unique_ptr<Screen>(Application&)> mMakeNext;
    InputMapper mInput;
    int mWidth = 0, mHeight = 0;
    long mFrame = 0;
    bool mQuit = false;
};

}  // namespace kravo::app
