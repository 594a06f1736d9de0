#pragma once
// A scripted session for tests and demos: one action per line, run at the frame it names.
//
//   # comment
//   <frame> key <name> down|up     a key as the keyboard sends it ("d", "space", "e", "f11")
//   <frame> press <name>           key down on this frame, up on the next
//   <frame> mouse <x> <y>          pointer to window pixel (x right, y down)
//   <frame> click <x> <y>          pointer there, left button down, up two frames later
//   <frame> snapclick <x> <y>      pointer there and left button down in the same frame (a quick
//                                  hand, or xdotool), up two frames later
//   <frame> tap <name>             a click on the centre of the tap target the screen recorded as
//                                  <name>, or else of the enabled button showing that label (its
//                                  first line), once the previous frame drew it
//   <frame> waitfor <id> [frames]  nothing until the previous frame drew the probe <id> (fails
//                                  after frames, 600 unless given; alone on its frame)
//   <frame> await <key> <value>    nothing until the screen's state (its scripted-screenshot
//                                  "state") or a HUD text of that id shows the value
//   Frames count the script's own time, which stands still while a tap or a wait waits (a tap or
//   an await up to a minute); a wait that never ends fails the run with exit code 3.
//   <frame> type <text>            the text typed (text input events, as a keyboard makes them)
//   <frame> rightdown <x> <y> / rightup
//   <frame> wheel <steps>          the mouse wheel turned at the pointer (up positive)
//   <frame> drag <x1> <y1> <x2> <y2>
//                                  left button down at x1 y1, the pointer moved to x2 y2 over
//                                  four frames, released there
//   <frame> window <w> <h>         the window resized
//   <frame> waitfile <path>        holds the script's clock (the game runs on) until the file
//                                  exists, made by another process: two windows take turns with
//                                  it; a relative path is in the output folder (alone on its
//                                  frame; fails the run after three minutes)
//   <frame> enemy <SoldierType> <count> <dx> <dy>
//                                  an AI lord with that army placed dx, dy world units from the
//                                  local lord (offline matches)
//   <frame> buy <SoldierType>      the buy button pressed, released on the next frame
//   <frame> build <BuildingType>   the building toggle switched on
//   <frame> die [nearest]          the local lord falls as if killed (by the nearest other lord)
//   <frame> screenshot <name>      the frame (after drawing) as <output dir>/<name>.png, and the
//                                  HUD's texts and places as <name>.json
//   <frame> quit
#include <SDL.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kravo::app {

struct ScriptAction {
    long Frame = 0;
    std::string Verb;
    std::vector<std::string> Args;
    int Line = 0;
    // The arguments joined by single spaces (a button label).
    std::string Rest() const;
};

class Script {
public:
    // Parses a script; on a bad line returns false with "file:line: what" in error.
    static bool Parse(const std::string& text, const std::string& file, Script& out, std::string& error);
    static bool Load(const std::filesystem::path& file, Script& out, std::string& error);

    // Actions of this frame in file order.
    std::vector<const ScriptAction*> At(long frame) const;
    long LastFrame() const;
    bool Empty() const { return mActions.empty(); }

private:
    std::vector<ScriptAction> mActions;
};

// The SDL key of a key name ("a", "space", "f11"...), SDLK_UNKNOWN when there is none.
SDL_Keycode KeyFromName(const std::string& name);

}  // namespace kravo::app
