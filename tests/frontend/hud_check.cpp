// Checks what the scripted match recorded next to its screenshots: the HUD texts sit where the
// screen layout puts them, and the walk, the purchases, the village and the split took effect.
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>

#include <nlohmann/json.hpp>

#include "shot_check.h"

using nlohmann::json;

namespace {

using shot_check::Expect;
using shot_check::gFailures;
using shot_check::Load;

// The result points into `shot`, so it is valid only while that record lives unchanged. The id
// must match exactly: "ranking" does not find "ranking-me". With several equal ids the first one
// wins, and a record without items gives null, just like an absent id.
const json* Item(const json& shot, const std::string& id) {
    if (!shot.contains("items")) return nullptr;
    for (const auto& i : shot["items"])
        if (i.value("id", "") == id) return &i;
    return nullptr;
}

// The HUD of one shot: every piece in its corner of the screen with a sensible text.
void CheckLayout(const std::string& name, const json& shot) {
    const float W = shot.value("width", 0.0f), H = shot.value("height", 0.0f);
    Expect(W > 0 && H > 0, name + ": screen size recorded");
    // Looks a piece up and tests its rectangle against `where`. An absent piece counts as one
    // failure and returns early, since there is no rectangle to read. The indexing below is on
    // const json, which needs the keys to exist, so each recorded item must carry x, y, w and h.
    auto at = [&](const char* id, auto where, const char* rule) {
        const json* i = Item(shot, id);
        Expect(i != nullptr, name + ": '" + id + "' is on screen");
        if (!i) return;
        float x = (*i)["x"], y = (*i)["y"], w = (*i)["w"], h = (*i)["h"];
        Expect(where(x, y, w, h), name + ": '" + id + "' " + rule);
    };
    at("gold", [&](float x, float y, float, float) { return x < W * 0.25f && y < H * 0.2f; }, "is at the top left");
    at("food", [&](float x, float y, float, float) { return x < W * 0.25f && y < H * 0.2f; }, "is at the top left");
    at("ranking", [&](float x, float y, float w, float) { return x > W * 0.6f && x + w <= W && y < H * 0.2f; },
       "is at the top right");
    // Edges are compared exactly. On an 800x600 window the bar has to span x 0 to 800, end at y
    // 600 and start no higher than y 500.
    at("bar", [&](float x, float y, float w, float h) { return x == 0 && w == W && y + h == H && h <= 100; },
       "fills the lowest 100 pixels");
    // At 800x600 this means starting right of x 480 and below y 240, and ending above y 504.
    at("minimap", [&](float x, float y, float w, float h) { return x > W * 0.6f && y > H * 0.4f && y + h < H - 96 && w == h; },
       "is square at the bottom right above the bar");
    if (const json* g = Item(shot, "gold"))
        Expect(std::regex_match(g->value("text", ""), std::regex("[0-9]+")), name + ": gold is a number");
    if (const json* f = Item(shot, "food"))
        Expect(std::regex_match(f->value("text", ""), std::regex("[0-9]+/[0-9]+")), name + ": food reads N/M");
    // Item returns the first match, so this reads the top row of the ranking.
    if (const json* r = Item(shot, "ranking"))
        Expect(r->value("text", "").rfind("1. ", 0) == 0, name + ": the ranking starts with 1.");
    // The message is optional: its absence is no failure, and it is checked only when drawn. In an
    // 800 wide window, one at x 300 and 200 wide has its centre at 400 and passes.
    if (const json* a = Item(shot, "alert")) {
        float x = (*a)["x"], w = (*a)["w"];
        Expect(std::abs(x + w / 2 - W / 2) < 2, name + ": the message is centred");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kravo-hud-check OUTPUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    json start = Load(dir, "start"), walk = Load(dir, "walk"), buy = Load(dir, "buy"), build = Load(dir, "build"),
         popup = Load(dir, "popup"), split = Load(dir, "split");
    for (auto& [name, shot] : {std::pair<std::string, json*>{"start", &start}, {"walk", &walk}, {"buy", &buy},
                               {"build", &build}, {"popup", &popup}, {"split", &split}})
        CheckLayout(name, *shot);

    // A record without a state yields an empty object, so the value() calls below fall back to
    // their defaults and do not throw.
    auto state = [](const json& s) { return s.contains("state") ? s["state"] : json::object(); };
    Expect(state(start).value("alive", false), "the lord is alive at the start");
    Expect(state(start).value("lords", 0) == 10, "one local and nine AI lords");
    Expect(state(start).value("nickname", "") == "Tester", "the lord carries the nickname given");
    // These are world positions, where walking down lowers y; in the item rectangles above, y
    // grows towards the bottom of the window.
    if (state(start).contains("position") && state(walk).contains("position")) {
        float dx = state(walk)["position"][0].get<float>() - state(start)["position"][0].get<float>();
        float dy = state(walk)["position"][1].get<float>() - state(start)["position"][1].get<float>();
        Expect(dx < -1 && dy < -1, "walking left and down moved the lord left and down");
    } else {
        Expect(false, "positions recorded");
    }
    Expect(state(buy).value("soldiers", 0) >= state(walk).value("soldiers", 0) + 5, "the purchases added soldiers");
    Expect(state(buy).value("gold", 0) < state(walk).value("gold", 0), "the purchases cost gold");
    // Exactly one more building, so a second placement between the two shots fails as well.
    Expect(state(build).value("buildings", 0) == state(buy).value("buildings", 0) + 1, "the village was placed");
    Expect(state(split).value("groups", 0) >= 2, "space split the army");
    // A tap on the new village opens its popup over it; the next tap elsewhere closes it.
    const json* p = Item(popup, "popup");
    Expect(p != nullptr, "the tap on the own village opened its popup");
    if (p) {
        // A popup at (350, 150), 100 wide and 40 high, passes: it spans x 400, and its bottom edge
        // at 190 lies between 80 and 220.
        float x = (*p)["x"], y = (*p)["y"], w = (*p)["w"], h = (*p)["h"];
        // The script places the village at window pixel (400, 220).
        Expect(x < 400 && x + w > 400 && y + h <= 220 && y + h > 80, "the popup floats just above the village");
        Expect(std::regex_match(p->value("text", ""), std::regex("[0-9]+")), "the popup shows the upgrade price");
    }
    // An empty split record would satisfy this too, but Load has then already counted the file as
    // failed.
    Expect(Item(split, "popup") == nullptr, "the popup closed on the next tap");
    if (gFailures == 0) std::printf("hud check: all expectations met in %s\n", dir.c_str());
    return gFailures == 0 ? 0 : 1;
}
