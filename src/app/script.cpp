/*
 * Turns a script of lines "frame verb arguments" into a checked list of actions and hands them out
 * by frame number. Load reads a file and passes its text to Parse, which stops at the first bad
 * line and reports it as file, line and reason. The list keeps the order of the text and is not
 * sorted by frame, so At and LastFrame go through all of it. Nothing here carries out an action.
 */
#include "app/script.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/input_mapper.h"

namespace kravo::app {

namespace {
// Accepts digits with an optional minus in front: "-12" passes, while "", "-", "+5" and "1.5" do
// not.
bool IsNumber(const std::string& s) {
    if (s.empty()) return false;
    std::size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
}  // namespace

SDL_Keycode KeyFromName(const std::string& name) {
    // Every key the game names maps back through KeyName, so the two never disagree.
    static const SDL_Keycode candidates[] = {SDLK_SPACE, SDLK_RETURN, SDLK_ESCAPE, SDLK_LEFT, SDLK_RIGHT, SDLK_UP,
                                             SDLK_DOWN,  SDLK_TAB,    SDLK_BACKSPACE, SDLK_LSHIFT};
    // SDL gives letters, digits and F1 to F12 consecutive codes, so loops can count through them.
    // A key outside these ranges is found only if it is in the table above.
    for (SDL_Keycode k = SDLK_a; k <= SDLK_z; ++k)
        if (KeyName(k) == name) return k;
    for (SDL_Keycode k = SDLK_0; k <= SDLK_9; ++k)
        if (KeyName(k) == name) return k;
    for (SDL_Keycode k = SDLK_F1; k <= SDLK_F12; ++k)
        if (KeyName(k) == name) return k;
    for (SDL_Keycode k : candidates)
        if (KeyName(k) == name) return k;
    return SDLK_UNKNOWN;
}

bool Script::Parse(const std::string& text, const std::string& file, Script& out, std::string& error) {
    // Clearing first lets a Script be parsed into again. After a failure the list still holds the
    // actions before the error, so callers have to check the result; error is written only on
    // failure.
    out.mActions.clear();
    std::istringstream in(text);
    std::string line;
    int n = 0;
    // n is captured by reference, so the message names the line being read at the time of the
    // call.
    auto fail = [&](const std::string& what) {
        error = file + ":" + std::to_string(n) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++n;
        // A # starts a comment anywhere in the line, even inside the text of a type action. Lines
        // left empty are skipped but still counted.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string x; words >> x;) w.push_back(x);
        if (w.empty()) continue;
        // IsNumber allows a minus sign because coordinates may be negative; a frame may not be.
        if (!IsNumber(w[0]) || w[0][0] == '-') return fail("expected a frame number first, got '" + w[0] + "'");
        if (w.size() < 2) return fail("missing action");
        ScriptAction a;
        a.Frame = std::stol(w[0]);
        a.Verb = w[1];
        a.Args.assign(w.begin() + 2, w.end());
        a.Line = n;
        auto need = [&](std::size_t count) { return a.Args.size() == count; };
        if (a.Verb == "key") {
            if (!need(2) || (a.Args[1] != "down" && a.Args[1] != "up")) return fail("key <name> down|up");
            if (KeyFromName(a.Args[0]) == SDLK_UNKNOWN) return fail("unknown key '" + a.Args[0] + "'");
        } else if (a.Verb == "press") {
            if (!need(1) || KeyFromName(a.Args[0]) == SDLK_UNKNOWN) return fail("press <key name>");
        } else if (a.Verb == "mouse" || a.Verb == "click" || a.Verb == "snapclick" || a.Verb == "rightdown") {
            if (!need(2) || !IsNumber(a.Args[0]) || !IsNumber(a.Args[1])) return fail(a.Verb + " <x> <y>");
        } else if (a.Verb == "wheel") {
            if (!need(1) || !IsNumber(a.Args[0])) return fail("wheel <steps>");
        } else if (a.Verb == "drag") {
            if (!need(4) || !std::all_of(a.Args.begin(), a.Args.end(), IsNumber)) return fail("drag <x1> <y1> <x2> <y2>");
        } else if (a.Verb == "waitfor") {
            if ((!need(1) && !need(2)) || (a.Args.size() == 2 && !IsNumber(a.Args[1])))
                return fail("waitfor <probe id> [frames]");
        } else if (a.Verb == "type") {
            if (a.Args.empty()) return fail("type <text>");
        } else if (a.Verb == "tap") {
            if (a.Args.empty()) return fail("tap <target id or button label>");
        } else if (a.Verb == "await") {
            // Only a minimum is checked, so a value of several words stays in Args.
            if (a.Args.size() < 2) return fail("await <state key> <value>");
        } else if (a.Verb == "buy" || a.Verb == "build" || a.Verb == "screenshot") {
            if (!need(1)) return fail(a.Verb + " needs one argument");
            if (a.Verb == "screenshot" && a.Args[0].find_first_of("/\\") != std::string::npos)
                return fail("screenshot names are plain names, written to the output folder");
        } else if (a.Verb == "waitfile") {
            if (!need(1)) return fail("waitfile <path>");
        } else if (a.Verb == "window") {
            if (!need(2) || !IsNumber(a.Args[0]) || !IsNumber(a.Args[1])) return fail("window <width> <height>");
        } else if (a.Verb == "enemy") {
            if (a.Args.size() != 4 || !IsNumber(a.Args[1]) || !IsNumber(a.Args[2]) || !IsNumber(a.Args[3]))
                return fail("enemy <SoldierType> <count> <dx> <dy>");
        } else if (a.Verb == "die") {
            if (!need(0) && !(need(1) && a.Args[0] == "nearest")) return fail("die [nearest]");
        } else if (a.Verb == "quit" || a.Verb == "rightup") {
            if (!need(0)) return fail(a.Verb + " takes no arguments");
        } else {
            // A new verb needs its own branch above, or every script that uses it is refused here.
            return fail("unknown action '" + a.Verb + "'");
        }
        out.mActions.push_back(std::move(a));
    }
    // A wait holds its whole frame, so it stands alone there.
    for (const auto& w : out.mActions) {
        if (w.Verb != "waitfor" && w.Verb != "waitfile") continue;
        for (const auto& o : out.mActions)
            if (&o != &w && o.Frame == w.Frame) {
                n = o.Line;
                return fail(w.Verb + " must be the only action of frame " + std::to_string(w.Frame));
            }
    }
    return true;
}

bool Script::Load(const std::filesystem::path& file, Script& out, std::string& error) {
    std::ifstream f(file);
    if (!f) {
        error = file.string() + ": cannot be read";
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return Parse(ss.str(), file.string(), out, error);
}

// Joins the arguments with single spaces. The line was split at whitespace, so longer gaps in the
// script shrink to one.
std::string ScriptAction::Rest() const {
    std::string out;
    for (const auto& w : Args) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The pointers lead into the script's own list, so they are valid only until it is parsed again or
// destroyed. Actions of one frame come in the order of the text.
std::vector<const ScriptAction*> Script::At(long frame) const {
    std::vector<const ScriptAction*> out;
    for (const auto& a : mActions)
        if (a.Frame == frame) out.push_back(&a);
    return out;
}

// 0 can mean an empty script as well as one whose actions are all in frame 0.
long Script::LastFrame() const {
    long last = 0;
    for (const auto& a : mActions) last = std::max(last, a.Frame);
    return last;
}

}  // namespace kravo::app
