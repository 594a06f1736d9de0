// kravo-monkey: plays the real game with a mouse and a keyboard, as a restless player would.
//
//   xvfb-run kravo-monkey --kravo build/kravo --out DIR --explore 40 --walk 20 --seed 7 [-- kravo args]
//
// It starts kravo with KRAVO_WIDGET_DUMP set, so the game writes the panels and clickable widgets
// of every frame to a file, and drives it through the X server's test extension (real pointer
// motion, button and key events, which reach SDL and the UI exactly as a player's do):
//   1. exploration: on every screen it reaches it clicks each widget once, walks the lord out of
//      the map once to lose a life, and goes back with Escape when a screen has nothing new;
//   2. a seeded random walk of clicks, keys and walks for a bounded time;
//   3. the check: back on the home menu, every screen opened straight from it opens again (a
//      match that does not start again is reported, not failed: the walk may have left the
//      player without a server).
// The run fails when the game crashes, exits by itself, stops drawing frames (a hang) or a menu screen
// of step 3 cannot be reached. It writes DIR/monkey.json: the screens seen and the widgets
// clicked on each. Exit code 0 when the game survived and answered, 1 otherwise, 2 on bad usage.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

struct Widget {
    std::string Label;
    float X = 0, Y = 0, W = 0, H = 0;
    bool Enabled = true;
};

struct Frame {
    long Number = -1;
    int WindowX = 0, WindowY = 0, Width = 0, Height = 0;
    std::vector<std::string> Panels;
    std::vector<Widget> Widgets;
    json State;
    // The screen: the panels on it, leaving out those that come and go on every screen.
    std::string Screen() const {
        std::vector<std::string> names;
        for (const auto& p : Panels) {
            static const std::set<std::string> passing = {"Debug##Default", "##fps",       "##banner",
                                                          "##alert",        "##goldonkill", "##killfeed",
                                                          "##smileys",      "##tooltip",    "##netstats",
                                                          "##freechest"};
            if (passing.count(p) || p.rfind("##Tooltip", 0) == 0) continue;
            names.push_back(p);
        }
        std::sort(names.begin(), names.end());
        std::string s = InTutorial() ? "(tutorial)" : "";
        for (const auto& n : names) s += (s.empty() ? "" : " ") + n;
        return s.empty() ? "(map)" : s;
    }
    bool InMatch() const { return State.is_object() && State.contains("position"); }
    bool InTutorial() const { return State.is_object() && State.value("tutorial", false); }
    // The home menu, with what may stand beside it (the online panel, the new account's chest).
    bool IsHome() const {
        static const std::set<std::string> beside = {"##home", "##online", "##freechest"};
        if (!Has("##home")) return false;
        std::istringstream names(Screen());
        for (std::string n; names >> n;)
            if (!beside.count(n)) return false;
        return true;
    }
    bool Has(const std::string& panel) const {
        return std::find(Panels.begin(), Panels.end(), panel) != Panels.end();
    }
};

struct Options {
    std::string Kravo, Out;
    double ExploreSeconds = 40, WalkSeconds = 20, HangSeconds = 20;
    unsigned Seed = 7;
    std::vector<std::string> KravoArgs;
};

class Monkey {
public:
    explicit Monkey(Options o) : mOpt(std::move(o)), mRandom(mOpt.Seed) {}

    int Run() {
        std::filesystem::create_directories(mOpt.Out);
        mDump = (std::filesystem::path(mOpt.Out) / "widgets.json").string();
        std::filesystem::remove(mDump);
        mDisplay = XOpenDisplay(nullptr);
        if (!mDisplay) return Fail("cannot open the X display (run under xvfb-run)");
        int ev = 0, err = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(mDisplay, &ev, &err, &major, &minor)) return Fail("the X server has no XTEST");
        if (!Start()) return 1;
        if (!WaitForFirstFrame()) return Finish();
        mHome = mLast.Screen();
        Explore();
        if (mOk) CheckSliderDrag();
        if (mOk) Walk();
        if (mOk) CheckReachable();
        return Finish();
    }

private:
    // ---- the game's process -----------------------------------------------------------------
    bool Start() {
        setenv("KRAVO_WIDGET_DUMP", mDump.c_str(), 1);
        const std::string opened = (std::filesystem::path(mOpt.Out) / "opened.txt").string();
        setenv("KRAVO_OPEN_LOG", opened.c_str(), 1);
        std::vector<std::string> args = {mOpt.Kravo};
        args.insert(args.end(), mOpt.KravoArgs.begin(), mOpt.KravoArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&mChild, mOpt.Kravo.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            Fail("cannot start " + mOpt.Kravo);
            return false;
        }
        return true;
    }

    // False (and the run failed) once the game is gone.
    bool Alive() {
        if (mChild <= 0) return false;
        int status = 0;
        pid_t r = waitpid(mChild, &status, WNOHANG);
        if (r == 0) return true;
        mChild = -1;
        if (WIFSIGNALED(status))
            Fail("the game died of signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")");
        else
            Fail("the game exited by itself with code " + std::to_string(WEXITSTATUS(status)));
        return false;
    }

    bool ReadFrame(Frame& f) {
        std::ifstream in(mDump);
        if (!in) return false;
        json j = json::parse(in, nullptr, false);
        if (!j.is_object()) return false;
        f = Frame{};
        f.Number = j.value("frame", -1L);
        const json& w = j["window"];
        f.WindowX = w.value("x", 0), f.WindowY = w.value("y", 0), f.Width = w.value("w", 0), f.Height = w.value("h", 0);
        for (const auto& p : j["panels"]) f.Panels.push_back(p.get<std::string>());
        for (const auto& x : j["widgets"])
            f.Widgets.push_back({x.value("label", ""), x.value("x", 0.0f), x.value("y", 0.0f), x.value("w", 0.0f),
                                 x.value("h", 0.0f), x.value("enabled", true)});
        f.State = j.value("state", json::object());
        return true;
    }

    // Waits until the game has drawn `frames` more frames; false on a crash or a hang.
    bool WaitFrames(int frames) {
        const long target = mLast.Number + frames;
        auto lastProgress = Clock::now();
        long seen = mLast.Number;
        while (mOk) {
            if (!Alive()) return false;
            Frame f;
            if (ReadFrame(f) && f.Number >= 0) {
                if (f.Number != seen) {
                    seen = f.Number;
                    lastProgress = Clock::now();
                }
                if (f.Number >= target) {
                    mLast = std::move(f);
                    return true;
                }
            }
            if (Clock::now() - lastProgress > std::chrono::duration<double>(mOpt.HangSeconds)) {
                Fail("the game drew no frame for " + std::to_string(static_cast<int>(mOpt.HangSeconds)) +
                     " s (a hang) on screen '" + mLast.Screen() + "'");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool WaitForFirstFrame() {
        mLast.Number = -1;
        auto start = Clock::now();
        while (Clock::now() - start < std::chrono::seconds(60)) {
            if (!Alive()) return false;
            Frame f;
            if (ReadFrame(f) && f.Number >= 0) {
                mLast = std::move(f);
                // The menu settles (the profile, the services) before it is played with.
                return WaitFrames(60);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Fail("the game drew no first frame within a minute");
        return false;
    }

    // ---- real input through the X server ----------------------------------------------------
    void MoveTo(float x, float y) {
        XTestFakeMotionEvent(mDisplay, -1, mLast.WindowX + static_cast<int>(x), mLast.WindowY + static_cast<int>(y), 0);
        XFlush(mDisplay);
    }
    // Pointer there, a frame, button down, a frame, button up: as a hand clicks.
    bool Click(float x, float y) {
        MoveTo(x, y);
        if (!WaitFrames(1)) return false;
        XTestFakeButtonEvent(mDisplay, 1, True, 0);
        XFlush(mDisplay);
        if (!WaitFrames(1)) return false;
        XTestFakeButtonEvent(mDisplay, 1, False, 0);
        XFlush(mDisplay);
        return WaitFrames(6);
    }
    void Key(KeySym sym, bool down) {
        KeyCode code = XKeysymToKeycode(mDisplay, sym);
        if (!code) return;
        XTestFakeKeyEvent(mDisplay, code, down ? True : False, 0);
        XFlush(mDisplay);
    }
    bool Press(KeySym sym) {
        Key(sym, true);
        if (!WaitFrames(1)) return false;
        Key(sym, false);
        return WaitFrames(6);
    }
    bool Hold(KeySym sym, double seconds, const std::function<bool()>& until = {}) {
        Key(sym, true);
        auto end = Clock::now() + std::chrono::duration<double>(seconds);
        bool ok = true;
        while (Clock::now() < end && (ok = WaitFrames(2)))
            if (until && until()) break;
        Key(sym, false);
        return ok && WaitFrames(2);
    }

    // ---- what may be clicked ----------------------------------------------------------------
    // The quit panel's Quit ends the run; the fullscreen switch moves the window under the pointer.
    // While the quit question is up, no click lands on its Quit, whichever widget it was aimed at
    // (the question stands over the panels under it).
    static bool OnQuit(const Frame& f, float x, float y) {
        if (!f.Has("##quit")) return false;
        for (const auto& q : f.Widgets)
            if (q.Label == "Quit" && x >= q.X - 4 && x <= q.X + q.W + 4 && y >= q.Y - 4 && y <= q.Y + q.H + 4)
                return true;
        return false;
    }
    bool Allowed(const Frame& f, const Widget& w) const {
        if (!w.Enabled || w.W < 2 || w.H < 2) return false;
        if (w.Label.rfind("Fullscreen", 0) == 0) return false;
        const float x = w.X + w.W / 2, y = w.Y + w.H / 2;
        if (OnQuit(f, x, y)) return false;
        return x >= 0 && y >= 0 && x < f.Width && y < f.Height;
    }
    static std::string WidgetKey(const Widget& w, int index) {
        std::string label = w.Label.substr(0, w.Label.find('\n'));
        return label + "#" + std::to_string(index);
    }
    // Widgets of one label are told apart by their order on the screen.
    // The menus come first, then the ways into a match (the longest to come back from), then the
    // ways out of a screen.
    static int Order(const std::string& label) {
        for (const char* word : {"Quit", "Leave", "Main menu", "Exit", "Close", "Back", "X"})
            if (label == word || (std::strlen(word) > 1 && label.rfind(word, 0) == 0)) return 3;
        for (const char* word : {"Play", "play", "Sandbox", "sandbox", "Join", "Respawn", "Tutorial"})
            if (label.find(word) != std::string::npos) return 2;
        for (const char* word : {"Easy", "Normal", "Hard"})
            if (label == word) return 2;
        for (const char* word : {"Help", "Settings", "How to play", "Rate the game"})
            if (label == word) return 1;
        return 0;
    }
    // The panels that stand over any screen, in the order Escape closes them; each is explored once.
    static std::string TopOverlay(const Frame& f) {
        for (const char* panel : {"##engagementdialog", "##quit", "How to play", "Settings"})
            if (f.Has(panel)) return panel;
        return {};
    }
    std::vector<std::pair<std::string, const Widget*>> Keyed(const Frame& f) const {
        std::map<std::string, int> seen;
        std::vector<std::pair<std::string, const Widget*>> out;
        for (const auto& w : f.Widgets) {
            const std::string label = w.Label.substr(0, w.Label.find('\n'));
            int i = seen[label]++;
            if (Allowed(f, w)) out.emplace_back(WidgetKey(w, i), &w);
        }
        std::stable_sort(out.begin(), out.end(),
                         [](const auto& a, const auto& b) { return Order(a.second->Label) < Order(b.second->Label); });
        return out;
    }

    void Note(const std::string& from) {
        const std::string now = mLast.Screen();
        if (!mPaths.count(now)) {
            auto path = mPaths.count(from) ? mPaths[from] : std::vector<std::string>{};
            if (!mPendingLabel.empty()) path.push_back(mPendingLabel);
            mPaths[now] = mLast.IsHome() ? std::vector<std::string>{} : path;
            // Reached from the home menu by clicks alone (a path that can be clicked again).
            mRooted[now] = mLast.IsHome() || (mRooted[from] && !mPendingLabel.empty());
        }
        mScreensSeen.insert(now);
        mPendingLabel.clear();
    }

    // ---- 1. exploration ---------------------------------------------------------------------
    void Explore() {
        const auto deadline = Clock::now() + std::chrono::duration<double>(mOpt.ExploreSeconds);
        mPaths[mHome] = {};
        mRooted[mHome] = mLast.IsHome();
        mScreensSeen.insert(mHome);
        int idle = 0;
        while (mOk && Clock::now() < deadline) {
            const std::string screen = mLast.Screen();
            const Widget* next = nullptr;
            std::string nextKey;
            for (auto& [key, w] : Keyed(mLast))
                if (!mClicked[screen].count(key)) {
                    next = w, nextKey = key;
                    break;
                }
            const std::string overlay = TopOverlay(mLast);
            if (!overlay.empty() && mOverlaysDone.count(overlay)) {
                // Seen whole over another screen: closed at once.
                if (!Back()) return;
                Note(screen);
                continue;
            }
            if (mLast.InMatch() && !mLast.InTutorial() && !mDied && (!next || Order(next->Label) >= 1)) {
                // A life lost the way a player loses one, once the bar is played and before the
                // overlays and the ways out of the match: out of the map until the countdown ends.
                mDied = true;
                if (!WalkOutOfTheMap()) return;
                Note(screen);
                continue;
            }
            if (next) {
                idle = 0;
                mClicked[screen].insert(nextKey);
                mPendingLabel = next->Label.substr(0, next->Label.find('\n'));
                if (!Click(next->X + next->W / 2, next->Y + next->H / 2)) return;
                if (!WaitFrames(4)) return;
                Note(screen);
                continue;
            }
            if (++idle > 12) break;  // nothing new anywhere this side of home
            if (!overlay.empty()) mOverlaysDone.insert(overlay);
            if (!Back()) return;
            Note(screen);
        }
    }

    // The lord walks to the nearest edge of the map and beyond, until his life ends.
    bool WalkOutOfTheMap() {
        const auto& p = mLast.State["position"];
        const float x = p.size() > 0 ? p[0].get<float>() : 0, y = p.size() > 1 ? p[1].get<float>() : 0;
        KeySym towards = std::abs(x) > std::abs(y) ? (x > 0 ? XK_Right : XK_Left) : (y > 0 ? XK_Up : XK_Down);
        return Hold(towards, 30, [&] { return !mLast.InMatch(); });
    }

    // Escape, as a player leaves a screen; the quit question on the home menu is answered Stay.
    bool Back() {
        if (mLast.Has("##quit")) {
            for (const auto& w : mLast.Widgets)
                if (w.Label == "Stay" && w.Enabled) {
                    const float x = w.X + w.W / 2, y = w.Y + w.H / 2;
                    return Click(x, y);
                }
        }
        return Press(XK_Escape);
    }

    // ---- a drag: a slider follows the pointer while the button is held --------------------------
    // The press lands on the right half of Settings' Master volume (its rectangle ends with the
    // label, so not further right) and the pointer drags it to the left end in steps; the volume
    // the game saved must be the low one, not where the press was.
    void CheckSliderDrag() {
        if (!GoHome()) return;
        auto find = [&](const std::string& label) -> std::optional<Widget> {
            for (const auto& w : mLast.Widgets)
                if (w.Label == label && w.Enabled) return w;
            return std::nullopt;
        };
        std::optional<Widget> settings = find("Settings");
        if (!settings || !Click(settings->X + settings->W / 2, settings->Y + settings->H / 2)) return;
        std::optional<Widget> slider;
        for (int i = 0; i < 60 && !slider && WaitFrames(1); ++i) slider = find("Master volume");
        if (!slider) {
            Fail("Settings opened from the home menu shows no Master volume slider");
            return;
        }
        const float y = slider->Y + slider->H / 2;
        MoveTo(slider->X + slider->W * 0.55f, y);
        if (!WaitFrames(2)) return;
        XTestFakeButtonEvent(mDisplay, 1, True, 0);
        XFlush(mDisplay);
        for (float f = 0.5f; f >= 0.0f && WaitFrames(2); f -= 0.05f) MoveTo(slider->X + slider->W * f, y);
        MoveTo(slider->X + 1, y);
        if (!WaitFrames(4)) return;
        XTestFakeButtonEvent(mDisplay, 1, False, 0);
        XFlush(mDisplay);
        if (!WaitFrames(6)) return;
        const char* home = std::getenv("KRAVO_HOME");
        std::ifstream in(std::filesystem::path(home ? home : ".") / "settings.json");
        const json saved = json::parse(in, nullptr, false);
        // The settings file keeps its values as text.
        const double volume = saved.is_object() && saved.contains("MasterVolume") && saved["MasterVolume"].is_string()
                                  ? std::atof(saved["MasterVolume"].get<std::string>().c_str())
                                  : -1;
        mSliderDragged = volume;
        if (volume < 0 || volume > 0.1)
            Fail("a drag of Master volume to its left end saved " + std::to_string(volume) + ": the slider did not follow");
        Back();
    }

    // ---- 2. the random walk -----------------------------------------------------------------
    void Walk() {
        const auto deadline = Clock::now() + std::chrono::duration<double>(mOpt.WalkSeconds);
        static const KeySym keys[] = {XK_Escape, XK_space, XK_e, XK_r, XK_f, XK_c, XK_w, XK_a, XK_s,
                                      XK_d,      XK_Return, XK_Tab, XK_F1, XK_1, XK_Left, XK_Up};
        static const KeySym walks[] = {XK_Left, XK_Right, XK_Up, XK_Down, XK_w, XK_d};
        while (mOk && Clock::now() < deadline) {
            const std::string screen = mLast.Screen();
            mScreensSeen.insert(screen);
            const int roll = static_cast<int>(mRandom() % 100);
            auto widgets = Keyed(mLast);
            bool ok = true;
            if (roll < 55 && !widgets.empty()) {
                auto& [key, w] = widgets[mRandom() % widgets.size()];
                mClicked[screen].insert(key);
                ++mWalkClicks;
                ok = Click(w->X + w->W / 2, w->Y + w->H / 2);
            } else if (roll < 75) {
                const float x = Unit() * static_cast<float>(mLast.Width - 1), y = Unit() * static_cast<float>(mLast.Height - 1);
                if (OnQuit(mLast, x, y)) continue;
                ++mWalkClicks;
                ok = Click(x, y);
            } else if (roll < 93) {
                ++mWalkKeys;
                ok = Press(keys[mRandom() % std::size(keys)]);
            } else {
                ++mWalkKeys;
                ok = Hold(walks[mRandom() % std::size(walks)], 0.2 + Unit());
            }
            if (!ok) return;
            // The quit panel's Quit is never pressed; an open quit question is answered now and then.
            if (mLast.Has("##quit") && mRandom() % 2 == 0 && !Back()) return;
        }
    }
    float Unit() { return static_cast<float>(mRandom() % 10000) / 10000.0f; }

    // ---- 3. every screen opened from the menu opens again ----------------------------------------
    bool GoHome() {
        for (int i = 0; i < 40 && mOk; ++i) {
            if (mLast.IsHome()) return true;
            // An ad closes only once its countdown (seconds, not frames) has run: wait for its X.
            if (mLast.Has("##housead") && !WaitForAdClose()) return false;
            // The leave question is answered once nothing stands over it.
            const bool covered = mLast.Has("Settings") || mLast.Has("How to play") || mLast.Has("##engagementdialog");
            if (mLast.InMatch() && mLast.Has("##leave") && !covered) {
                // A click reads new frames: the widget is copied out of the frame first.
                std::optional<Widget> leave;
                for (const auto& w : mLast.Widgets)
                    if (w.Label == "Leave" && w.Enabled) leave = w;
                if (leave && !Click(leave->X + leave->W / 2, leave->Y + leave->H / 2)) return false;
                if (leave) continue;
            }
            if (!Back() || !WaitFrames(10)) return false;
        }
        return mLast.IsHome();
    }

    // Waits, by the wall clock, until the ad on screen offers its close button or goes away.
    bool WaitForAdClose() {
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        auto closable = [&] {
            if (!mLast.Has("##housead")) return true;
            for (const auto& w : mLast.Widgets)
                if (w.Label == "X" && w.Enabled) return true;
            return false;
        };
        while (!closable()) {
            if (Clock::now() > deadline || !WaitFrames(5)) return false;
        }
        return true;
    }

    void CheckReachable() {
        if (!GoHome()) {
            Fail("the home menu could not be reached again (stuck on '" + mLast.Screen() + "')");
            return;
        }
        for (const auto& [screen, path] : mPaths) {
            if (path.size() != 1 || !mRooted[screen]) continue;
            // Unnamed widgets (lists) and the new account's one free chest are not ways to screens.
            if (path[0].rfind("##", 0) == 0 || path[0] == "Open my free chest") continue;
            // The match's bar is on every match screen.
            const bool match = Order(path[0]) == 2 || screen.find("##bar") != std::string::npos;
            if (!GoHome()) {
                Fail("the home menu could not be reached again (stuck on '" + mLast.Screen() + "')");
                return;
            }
            const Widget* target = nullptr;
            for (const auto& w : mLast.Widgets)
                if (w.Label.substr(0, w.Label.find('\n')) == path[0] && Allowed(mLast, w)) target = &w;
            // A screen opens within a second; a match (a room to join, a map to build) within ten,
            // and it counts as reached when the lord plays, whatever panels stand beside him.
            bool reached = false;
            if (target && Click(target->X + target->W / 2, target->Y + target->H / 2)) {
                for (int i = 0; i < (match ? 300 : 30) && !reached && WaitFrames(2); ++i)
                    reached = match ? mLast.InMatch() : mLast.Screen() == screen;
            }
            if (!mOk) return;
            mRecheck[screen] = reached;
            if (match) mMatchRecheck.insert(screen);
        }
        if (!GoHome()) Fail("the home menu could not be reached again (stuck on '" + mLast.Screen() + "')");
        // A screen the menu opened before and cannot open now is a screen lost. A match may
        // rightly not start again (the walk may have chosen a region without a server, or logged
        // out): the report says whether it did, and only the menu's own screens fail the run.
        for (const auto& [screen, reached] : mRecheck)
            if (!reached && mOk && !mMatchRecheck.count(screen))
                Fail("'" + screen + "' (from the home menu's '" + mPaths[screen][0] + "') no longer opens");
    }

    // ---- the report -------------------------------------------------------------------------
    int Fail(const std::string& why) {
        if (mOk) std::fprintf(stderr, "monkey: %s\n", why.c_str());
        mOk = false;
        mWhy = why;
        return 1;
    }

    int Finish() {
        if (mChild > 0) {
            if (Alive()) {
                kill(mChild, SIGTERM);
                int status = 0;
                for (int i = 0; i < 200 && waitpid(mChild, &status, WNOHANG) == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(25));
                if (waitpid(mChild, &status, WNOHANG) == 0) {
                    kill(mChild, SIGKILL);
                    waitpid(mChild, &status, 0);
                }
            }
        }
        json report;
        report["ok"] = mOk;
        if (!mOk) report["failure"] = mWhy;
        report["home"] = mHome;
        json screens = json::object();
        int total = 0;
        for (const auto& s : mScreensSeen) {
            json one;
            one["widgets_clicked"] = mClicked[s].size();
            one["clicked"] = mClicked[s];
            one["path"] = mPaths.count(s) ? json(mPaths[s]) : json::array();
            if (mRecheck.count(s)) one["reached_again"] = mRecheck[s];
            total += static_cast<int>(mClicked[s].size());
            screens[s] = one;
        }
        report["screens"] = screens;
        report["screen_count"] = mScreensSeen.size();
        report["widgets_clicked"] = total;
        report["walk_clicks"] = mWalkClicks;
        report["walk_keys"] = mWalkKeys;
        report["frames"] = mLast.Number;
        report["lost_a_life"] = mDied;
        report["slider_drag_saved"] = mSliderDragged;
        std::ofstream(std::filesystem::path(mOpt.Out) / "monkey.json") << report.dump(2) << "\n";
        std::printf("monkey: %s; %d widgets clicked on %zu screens, %d clicks and %d keys of random walk, %ld frames\n",
                    mOk ? "the game survived" : "FAILED", total, mScreensSeen.size(), mWalkClicks, mWalkKeys,
                    mLast.Number);
        if (mDisplay) XCloseDisplay(mDisplay);
        return mOk ? 0 : 1;
    }

    Options mOpt;
    std::mt19937 mRandom;
    Display* mDisplay = nullptr;
    pid_t mChild = -1;
    std::string mDump;
    Frame mLast;
    bool mOk = true;
    std::string mWhy;
    std::string mHome;
    std::string mPendingLabel;
    bool mDied = false;
    double mSliderDragged = -1;  // the Master volume saved after the drag check (-1: not made)
    int mWalkClicks = 0, mWalkKeys = 0;
    std::set<std::string> mScreensSeen;
    std::map<std::string, std::set<std::string>> mClicked;
    std::map<std::string, std::vector<std::string>> mPaths;
    std::map<std::string, bool> mRooted;
    std::set<std::string> mOverlaysDone;
    std::set<std::string> mMatchRecheck;
    std::map<std::string, bool> mRecheck;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "monkey: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--kravo") o.Kravo = value();
        else if (a == "--out") o.Out = value();
        else if (a == "--explore") o.ExploreSeconds = std::atof(value().c_str());
        else if (a == "--walk") o.WalkSeconds = std::atof(value().c_str());
        else if (a == "--hang") o.HangSeconds = std::atof(value().c_str());
        else if (a == "--seed") o.Seed = static_cast<unsigned>(std::atoi(value().c_str()));
        else if (a == "--") {
            o.KravoArgs.assign(argv + i + 1, argv + argc);
            break;
        } else {
            std::fprintf(stderr, "monkey: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (o.Kravo.empty() || o.Out.empty()) {
        std::fprintf(stderr, "usage: kravo-monkey --kravo PATH --out DIR [--explore S] [--walk S] [--seed N] [-- kravo args]\n");
        return 2;
    }
    return Monkey(std::move(o)).Run();
}
