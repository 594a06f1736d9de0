// Checks what the scripted fight recorded next to its screenshots: ten lords with ten names and the
// player's own row marked, health bars over damaged units, the kill feed's line after the kill,
// every buy button wholly on screen at 800x600 and 1280x720, and the sounds the mixer was asked for.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shot_check.h"

using nlohmann::json;

namespace {

using shot_check::Expect;
using shot_check::gFailures;
using shot_check::Load;

std::vector<json> Items(const json& shot, const std::string& prefix) {
    std::vector<json> out;
    if (shot.contains("items"))
        for (const auto& i : shot["items"])
            if (i.value("id", "").rfind(prefix, 0) == 0) out.push_back(i);
    return out;
}

struct Rect {
    float X, Y, W, H;
};
Rect RectOf(const json& i) { return {i.value("x", 0.0f), i.value("y", 0.0f), i.value("w", 0.0f), i.value("h", 0.0f)}; }
bool Overlap(Rect a, Rect b) { return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H; }

// The name in a ranking row "7. Sir Kay".
std::string RowName(const std::string& row) {
    auto dot = row.find(". ");
    return dot == std::string::npos ? row : row.substr(dot + 2);
}

void CheckBuyButtons(const std::string& name, const json& shot, float wantW, float wantH) {
    const float W = shot.value("width", 0.0f), H = shot.value("height", 0.0f);
    Expect(W == wantW && H == wantH, name + ": the window is " + std::to_string(int(wantW)) + "x" + std::to_string(int(wantH)));
    auto buttons = Items(shot, "buy:");
    Expect(buttons.size() == 8, name + ": eight buy buttons drawn (" + std::to_string(buttons.size()) + ")");
    std::vector<Rect> others;
    for (const char* id : {"minimap", "split", "panel-switch"})
        for (const auto& i : Items(shot, id)) others.push_back(RectOf(i));
    for (std::size_t k = 0; k < buttons.size(); ++k) {
        const Rect r = RectOf(buttons[k]);
        const std::string what = name + ": " + buttons[k].value("id", "");
        Expect(r.X >= 0 && r.Y >= 0 && r.X + r.W <= W && r.Y + r.H <= H, what + " is wholly on screen");
        Expect(r.Y >= H - 100, what + " is in the bottom bar");
        Expect(r.W >= 100, what + " is wide enough for its name");
        for (const Rect& o : others) Expect(!Overlap(r, o), what + " covers nothing else");
        for (std::size_t j = 0; j < k; ++j) Expect(!Overlap(r, RectOf(buttons[j])), what + " overlaps another button");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kravo-fight-check OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    auto state = [](const json& s) { return s.contains("state") ? s["state"] : json::object(); };

    // Ten lords, ten names; the ranking lists them all once and marks the player's row.
    json start = Load(dir, "start");
    const json names = state(start).value("lord_names", json::array());
    std::set<std::string> distinct;
    for (const auto& n : names) distinct.insert(n.get<std::string>());
    Expect(names.size() == 10 && distinct.size() == 10, "ten lords with ten different names: " + names.dump());
    Expect(distinct.count("Tester") == 1, "the player's lord carries his nickname");
    std::vector<std::string> rows;
    for (const auto& i : Items(start, "ranking")) rows.push_back(RowName(i.value("text", "")));
    std::set<std::string> rowNames(rows.begin(), rows.end());
    Expect(rows.size() == 10 && rowNames == distinct, "the ranking shows the ten lords once each");
    auto mine = Items(start, "ranking-me");
    Expect(mine.size() == 1 && RowName(mine.empty() ? "" : mine[0].value("text", "")) == "Tester",
           "exactly one ranking row is marked as the player's, and it is his");

    // Health bars over the damaged units while the armies fight.
    int bars = 0;
    for (const char* shot : {"fight", "fight2", "fight3"}) bars = std::max(bars, state(Load(dir, shot)).value("health_bars", 0));
    Expect(bars >= 1, "damaged units show health bars during the fight");

    // The kill, announced by name in the kill feed, clear of the rest of the HUD.
    bool announced = false;
    json last;
    for (const char* name : {"kill", "kill2", "kill3"}) {
        json shot = Load(dir, name);
        last = shot;
        for (const auto& line : Items(shot, "killfeed")) {
            if (line.value("text", "") != "You killed Sir Challenger") continue;
            announced = true;
            for (const char* id : {"gold", "ranking", "bar", "minimap", "alert"})
                for (const auto& other : Items(shot, id))
                    Expect(!Overlap(RectOf(line), RectOf(other)), std::string(name) + ": the kill feed covers " + id);
        }
    }
    Expect(announced, "the kill feed says 'You killed Sir Challenger' after the kill");
    Expect(state(last).value("alive", false), "the player's lord won the fight");

    // The bottom bar at both sizes, the building panel too at the small one.
    CheckBuyButtons("small", Load(dir, "small"), 800, 600);
    CheckBuyButtons("large", Load(dir, "large"), 1280, 720);
    json build = Load(dir, "small_build");
    auto toggles = Items(build, "build:");
    Expect(toggles.size() == 4, "the building panel shows four buildings at 800x600");
    for (const auto& t : toggles) {
        const Rect r = RectOf(t);
        Expect(r.X >= 0 && r.X + r.W <= 800 && r.Y + r.H <= 600, t.value("id", "") + " is wholly on screen");
    }

    // What the mixer was asked to play, on the dummy audio driver.
    const json sound = last.value("sound", json::object());
    Expect(sound.value("device", "") == "dummy", "sound plays on the dummy driver: " + sound.dump());
    const json asked = sound.value("asked", json::object()), played = sound.value("played", json::object());
    auto count = [](const json& j, const char* s) { return j.value(s, 0); };
    const std::string log = "asked " + asked.dump() + ", played " + played.dump();
    // What was asked for follows the fixed-step match exactly; what the voices let through also
    // depends on how fast the audio thread drains them, so only the kill's fanfare is sure.
    Expect(count(asked, "purchase") == 9, "every purchase asked for its sound: " + log);
    Expect(count(asked, "mace_hit") >= 1 && count(asked, "sword_hit") >= 1, "knights and foot soldiers are heard by their weapons");
    Expect(count(asked, "arrow_shot") >= 1 && count(asked, "energy_ball") >= 1, "arrows and energy balls are heard");
    Expect(count(asked, "death") >= 1, "fallen soldiers are heard");
    Expect(count(asked, "lord_killed") == 1 && count(played, "lord_killed") == 1, "the lord killed by the player is heard once");
    Expect(count(asked, "defeat") == 0, "the player's lord did not fall");
    int heard = 0;
    for (const auto& [name, n] : played.items()) heard += n.get<int>();
    Expect(heard >= 10, "the fight was heard: " + log);
    if (gFailures == 0) std::printf("fight check: all expectations met in %s\n", dir.c_str());
    return gFailures == 0 ? 0 : 1;
}
