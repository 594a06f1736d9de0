/*
 * Paints the tutorial over the match screen from a GameTutorial and the bottom bar's rectangles,
 * keeping no state of its own. DrawTutorial stacks the instruction rows, then resolves tap and
 * build hints to points through HintPoint and passes those to the shape helpers. Motion comes from
 * the clock passed in, so equal inputs and time give the same picture. The bar rectangles must be
 * filled in before the call, because button hints are placed from them. DrawTutorialEndPopup is an
 * ordinary ImGui window that reports a press to its caller instead of acting on it.
 */
#include "app/tutorial_drawing.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "app/widgets.h"
#include "tutorial/game_tutorial.h"

namespace kravo::app {

namespace {

constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
constexpr ImU32 ACCENT = IM_COL32(255, 196, 60, 255);
constexpr float PI_F = 3.14159265f;

// Replaces the alpha byte with a scaled one and leaves the colour bits alone. The factor is
// clamped to 0..1 so the result cannot spill into other channels; the cast truncates, so alpha 205
// at 0.5 becomes 102.
ImU32 WithAlpha(ImU32 c, float a) {
    const int alpha = static_cast<int>(((c >> IM_COL32_A_SHIFT) & 0xFF) * std::clamp(a, 0.0f, 1.0f));
    return (c & ~IM_COL32_A_MASK) | (static_cast<ImU32>(alpha) << IM_COL32_A_SHIFT);
}

// A finger-like pointer: a filled arrow head aimed at the target from below-right, bobbing.
void Pointer(ImDrawList* dl, ImVec2 at, float bob) {
    const ImVec2 tip{at.x + 6, at.y + 6 + bob};
    dl->AddTriangleFilled(tip, {tip.x + 10, tip.y + 28}, {tip.x + 26, tip.y + 14}, ACCENT);
    dl->AddTriangle(tip, {tip.x + 10, tip.y + 28}, {tip.x + 26, tip.y + 14}, IM_COL32(60, 30, 0, 255), 2);
    dl->AddLine({tip.x + 16, tip.y + 20}, {tip.x + 30, tip.y + 40}, ACCENT, 6);
}

void TapHint(ImDrawList* dl, ImVec2 at, double now) {
    // Phase of a 1.2 second loop; at now = 3.0 it is 0.5, giving a ring of radius 23 at half
    // alpha. The remainder is taken in double before narrowing, which keeps the phase precise for
    // a large clock value.
    const float t = static_cast<float>(std::fmod(now, 1.2) / 1.2);
    dl->AddCircle(at, 10 + 26 * t, WithAlpha(ACCENT, 1 - t), 40, 4);
    dl->AddCircleFilled(at, 7, WithAlpha(ACCENT, 0.9f));
    Pointer(dl, at, 6 * std::sin(static_cast<float>(now) * 6));
}

// Four arrows around the lord that push outwards: walk with the arrow keys.
void MoveHint(ImDrawList* dl, ImVec2 lord, double now) {
    // Distance from the lord to the arrow bases, swinging between 38 and 54 pixels; the tips sit
    // 16 further out.
    const float push = 8 * std::sin(static_cast<float>(now) * 4) + 46;
    for (int i = 0; i < 4; ++i) {
        const float a = i * PI_F / 2;
        // Screen y grows downwards, hence the negated sine: i = 0, 1, 2, 3 point right, up, left
        // and down. n is perpendicular to d and spreads the arrow's base 12 pixels to either side.
        const ImVec2 d{std::cos(a), -std::sin(a)};
        const ImVec2 n{-d.y, d.x};
        const ImVec2 tip{lord.x + d.x * (push + 16), lord.y + d.y * (push + 16)};
        const ImVec2 base{lord.x + d.x * push, lord.y + d.y * push};
        dl->AddTriangleFilled(tip, {base.x + n.x * 12, base.y + n.y * 12}, {base.x - n.x * 12, base.y - n.y * 12},
                              WithAlpha(ACCENT, 0.9f));
    }
    const char* keys = "Arrows / WASD";
    const ImVec2 ts = ImGui::CalcTextSize(keys);
    // The dark copy, one pixel down and right, is drawn first so that it ends up as a shadow under
    // the white text. At push + 30 the caption stays below the lower arrow's tip and moves with
    // it.
    dl->AddText({lord.x - ts.x / 2 + 1, lord.y + push + 30 + 1}, IM_COL32(0, 0, 0, 200), keys);
    dl->AddText({lord.x - ts.x / 2, lord.y + push + 30}, IM_COL32_WHITE, keys);
}

// From the building button up onto the map: select it, then place it.
void BuildHint(ImDrawList* dl, ImVec2 button, ImVec2 lord, double now) {
    const float t = static_cast<float>(std::fmod(now, 1.6) / 1.6);
    TapHint(dl, button, now);
    // The drop point is a fixed offset right of and above the lord, not a checked building site.
    const ImVec2 to{lord.x + 90, lord.y - 40};
    const ImVec2 p{button.x + (to.x - button.x) * t, button.y + (to.y - button.y) * t};
    // Dashes fill the first half of twelve equal slots, so i = 3 covers 0.25 to about 0.29 of the
    // way. They stand still while the square at p travels along them.
    for (int i = 0; i < 12; ++i) {
        const float s = i / 12.0f, e = (i + 0.5f) / 12.0f;
        dl->AddLine({button.x + (to.x - button.x) * s, button.y + (to.y - button.y) * s},
                    {button.x + (to.x - button.x) * e, button.y + (to.y - button.y) * e}, WithAlpha(ACCENT, 0.6f), 3);
    }
    dl->AddRect({p.x - 18, p.y - 18}, {p.x + 18, p.y + 18}, WithAlpha(IM_COL32(120, 255, 120, 255), 1 - t * 0.5f), 4, 0,
                3);
}

// Resolves a hint to a screen point. The point is only meaningful when onScreen comes back true;
// an index outside the bar's arrays or an empty button rectangle clears it, and the caller then
// draws nothing.
ImVec2 HintPoint(const TutorialHint& h, const BarRects& bar, ImVec2 lord, float H, bool& onScreen) {
    onScreen = true;
    auto fromRect = [&](const BarRects::Rect& r) {
        if (r.Empty()) onScreen = false;
        return r.Centre();
    };
    switch (h.Where) {
        case TutorialHint::On::UnitButton:
            return h.Index >= 0 && h.Index < static_cast<int>(bar.Units.size()) ? fromRect(bar.Units[h.Index])
                                                                                 : (onScreen = false, ImVec2{});
        case TutorialHint::On::BuildingButton:
            return h.Index >= 0 && h.Index < static_cast<int>(bar.Buildings.size()) ? fromRect(bar.Buildings[h.Index])
                                                                                     : (onScreen = false, ImVec2{});
        case TutorialHint::On::UnitsSwitch:
            // The bar has one Switch rectangle for both panels, so BuildingPanel decides whether
            // it is the switch this hint means.
            onScreen = !bar.BuildingPanel;
            return bar.Switch.Centre();
        case TutorialHint::On::BuildingsSwitch:
            onScreen = bar.BuildingPanel;
            return bar.Switch.Centre();
        case TutorialHint::On::Screen:
            // ScreenPosition is measured from the bottom edge while ImGui measures from the top:
            // with H = 720, a y of 100 becomes 620.
            return {h.ScreenPosition.x, H - h.ScreenPosition.y};
        case TutorialHint::On::Home:
            return lord;
    }
    return lord;
}

}  // namespace

void DrawTutorial(const GameTutorial& tutorial, const BarRects& bar, ImVec2 lordScreen, float W, float H,
                  double now) {
    (void)W;
    // Numbered rows under the resources, sliding in and out with their animation.
    float y = 92;
    // The foreground list is drawn after the ImGui windows, so rows and hints appear over the bar
    // they point at.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const auto& rows = tutorial.Rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const UITutorialStep* row = rows[i].get();
        if (!row) continue;
        const float open = row->SpawnAnim.Openness(now);
        // A row that is all but closed is skipped before y advances, so it leaves no gap in the
        // stack.
        if (open <= 0.01f) continue;
        // Fully open rests at x = 10; half open gives -180, partly off the left edge.
        const float x = 10 - (1 - open) * 380;
        const bool done = row->CheckBox.Visible;
        // Starts at 1 on completion and falls to 0 as the animation progresses; a Since of zero
        // means there is no flash.
        const float flash = row->CompletedAnim.Since > 0 ? 1 - row->CompletedAnim.Progress(now) : 0;
        const ImVec2 ts = ImGui::CalcTextSize(row->Description.Value.c_str());
        const float h = 34, w = ts.x + 62;
        dl->AddRectFilled({x, y}, {x + w, y + h}, WithAlpha(IM_COL32(16, 20, 30, 205), open), 8);
        if (flash > 0) dl->AddRectFilled({x, y}, {x + w, y + h}, WithAlpha(IM_COL32(90, 220, 110, 160), flash * open), 8);
        dl->AddRect({x, y}, {x + w, y + h}, WithAlpha(done ? IM_COL32(90, 220, 110, 255) : ACCENT, open), 8, 0, 2);
        const ImVec2 c{x + 18, y + h / 2};
        dl->AddCircleFilled(c, 12, WithAlpha(done ? IM_COL32(90, 200, 100, 255) : ACCENT, open));
        if (done) {
            dl->AddLine({c.x - 6, c.y}, {c.x - 1, c.y + 5}, WithAlpha(IM_COL32_WHITE, open), 3);
            dl->AddLine({c.x - 1, c.y + 5}, {c.x + 7, c.y - 5}, WithAlpha(IM_COL32_WHITE, open), 3);
        } else {
            const ImVec2 ns = ImGui::CalcTextSize(row->Number.Value.c_str());
            dl->AddText({c.x - ns.x / 2, c.y - ns.y / 2}, WithAlpha(IM_COL32(30, 20, 0, 255), open),
                        row->Number.Value.c_str());
        }
        dl->AddText({x + 38, y + (h - ts.y) / 2}, WithAlpha(IM_COL32_WHITE, open), row->Description.Value.c_str());
        // The advance scales with openness, so the rows below glide instead of jumping: a half
        // open row takes 20 of its full 40 pixels.
        y += (h + 6) * open;
    }

    bool on = false;
    if (tutorial.MoveAnim.Shown) MoveHint(dl, lordScreen, now);
    if (tutorial.TapAnim.Shown) {
        // HintPoint sets the flag on every call, so the tap result does not carry over into the
        // build hint.
        ImVec2 p = HintPoint(tutorial.TapAnim, bar, lordScreen, H, on);
        if (on) TapHint(dl, p, now);
    }
    if (tutorial.BuildAnim.Shown) {
        ImVec2 p = HintPoint(tutorial.BuildAnim, bar, lordScreen, H, on);
        if (on) BuildHint(dl, p, lordScreen, now);
    }
}

bool DrawTutorialEndPopup(const GameTutorial& tutorial, float W, float H) {
    if (!tutorial.EndTutorialPopup.Shown) return false;
    // The 0.5 pivot puts the window's centre, not its corner, on this point, whatever size the
    // contents give it.
    ImGui::SetNextWindowPos({W * 0.5f, H * 0.45f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowBgAlpha(0.9f);
    // Dropping this flag lets the popup take focus when it appears, unlike a window using PANEL as
    // it is.
    ImGui::Begin("##tutorialdone", nullptr, PANEL & ~ImGuiWindowFlags_NoFocusOnAppearing);
    ImGuiIO& io = ImGui::GetIO();
    // The second font is optional. The same test guards the pop, so the font stack stays balanced.
    if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
    ImGui::TextColored({1, 0.8f, 0.25f, 1}, "Tutorial complete!");
    if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
    ImGui::TextUnformatted("You can walk, buy an army, build and beat a lord.");
    ImGui::TextUnformatted("Other lords are waiting online. Good luck!");
    ImGui::Spacing();
    // The result is held until after End, which has to match Begin before the function returns.
    const bool pressed = ProbedButton("Back to the menu", {260, 44});
    ImGui::End();
    return pressed;
}

}  // namespace kravo::app
