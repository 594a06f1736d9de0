// The result screen and the house ads, drawn from code in the game's panel style.
#include "app/result_drawing.h"

#include <imgui.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "app/application.h"
#include "app/widgets.h"
#include "engagement/ads_mobile.h"
#include "platform/house_ads.h"
#include "platform/math.h"
#include "results/result_screen.h"

namespace kravo::app {

namespace {

constexpr ImU32 ACCENT = IM_COL32(245, 166, 36, 255);
// Shared by the windows drawn here. The full-screen ad and the banner take AlwaysAutoResize out
// again, because they set an exact size themselves.
constexpr ImGuiWindowFlags PANEL = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoNav;

// The second loaded font when there is one, otherwise the first, so titles still draw with a
// single font. At least one font must be loaded.
ImFont* BigFont() {
    ImGuiIO& io = ImGui::GetIO();
    return io.Fonts->Fonts.Size > 1 ? io.Fonts->Fonts[1] : io.Fonts->Fonts[0];
}

void Title(const char* text) {
    ImGui::PushFont(BigFont());
    // The text goes through "%s" so that a percent sign in it is not read as a format.
    ImGui::TextColored({0.96f, 0.65f, 0.14f, 1}, "%s", text);
    ImGui::PopFont();
}

// A labelled figure of the recap: the label on the left, the value right-aligned in the column.
void Row(const char* label, const std::string& value, float width) {
    // SameLine's offset counts from the window's left edge: with a width of 360, a value 40 pixels
    // wide starts at 320 and ends at 360.
    ImGui::TextUnformatted(label);
    ImGui::SameLine(width - ImGui::CalcTextSize(value.c_str()).x);
    ImGui::TextUnformatted(value.c_str());
}

// Records the last item as tap target "tap:<id>", so scripts find it by name.
void ProbeItem(Application& app, const char* id, const char* text) {
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    app.ProbeRect(std::string("tap:") + id, text, a.x, a.y, b.x - a.x, b.y - a.y);
}

// Draws one of the result screen's buttons and passes a click on to its Click(), which runs only
// when ImGui reports a press. The callers here ignore the returned value, since the effect comes
// from Click(). A hidden button draws nothing, takes no space and records no tap target.
bool BigButton(Application& app, ui::Button& b, const char* label, float width, const char* id) {
    if (!b.Visible) return false;
    // The object's address is the ID, so two buttons with the same label in one window stay
    // distinct.
    ImGui::PushID(&b);
    bool clicked = ImGui::Button(label, {width, 44});
    RecordWidget(label);
    ImGui::PopID();
    ProbeItem(app, id, label);
    return clicked && b.Click();
}

// A source without a line of its own, "killed" among them, gets the last heading.
const char* Heading(const std::string& source) {
    if (source == "Win Offline") return "Victory!";
    if (source == "Quit") return "You left the match";
    if (source == "disconnected") return "Connection lost";
    return "Your lord has fallen";
}

// Who ended the life, under the title.
void KilledBy(Application& app, const std::string& by) {
    // Without a name there is neither a line nor a probe, so the panel keeps no gap for it.
    if (by.empty()) return;
    ImGui::TextUnformatted(by.c_str());
    app.Probe("killer", by);
}

// Draws the respawn offer from the state in ResultScreen; the countdown itself is not advanced
// here. The panel is placed by its middle: in a 1280 by 720 view its centre is at 640, 324,
// whatever height the content gives it.
void DrawOffer(Application& app, ResultScreen& r, float W, float H, const std::string& by) {
    ImGui::SetNextWindowPos({W * 0.5f, H * 0.45f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSizeConstraints({380, 0}, {520, FLT_MAX});
    ImGui::SetNextWindowBgAlpha(1.0f);  // read, not seen through
    ImGui::Begin("##respawnoffer", nullptr, PANEL);
    Title("Keep your kingdom?");
    KilledBy(app, by);
    ImGui::TextUnformatted("Watch a video to come back with your buildings and your score.");
    // The countdown gauge: a ring that empties clockwise, the seconds left inside.
    ImVec2 at = ImGui::GetCursorScreenPos();
    // The ring's stroke is 10 wide, so it covers radii 53 to 63, and the dark disc behind it
    // reaches 68. That makes 136 pixels across, which fits in the 150 reserved.
    const float size = 150, radius = 58;
    ImVec2 c{at.x + ImGui::GetContentRegionAvail().x * 0.5f, at.y + size * 0.5f};
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddCircleFilled(c, radius + 10, IM_COL32(12, 14, 20, 220), 64);
    dl->AddCircle(c, radius, IM_COL32(70, 74, 86, 255), 64, 10);
    // Clamped so that the arc never goes past one full turn.
    const float fill = Clamp01(r.FillToRespawn.Fill);
    if (fill > 0) {
        // Angles start at the top, and they grow clockwise because y points down: a fill of 0.25
        // draws from twelve to three o'clock.
        dl->PathArcTo(c, radius, -PI / 2, -PI / 2 + 2 * PI * fill, 64);
        dl->PathStroke(ACCENT, 0, 10);
    }
    ImFont* big = BigFont();
    const std::string& left = r.AlertToRespawn.Value;
    // Measured at the same scaled size it is drawn with, otherwise the number would sit off
    // centre.
    ImVec2 ts = big->CalcTextSizeA(big->FontSize * 1.4f, FLT_MAX, 0, left.c_str());
    dl->AddText(big, big->FontSize * 1.4f, {c.x - ts.x / 2, c.y - ts.y / 2}, IM_COL32_WHITE, left.c_str());
    // Draw-list shapes do not move the layout cursor. This empty item reserves the gauge's height,
    // so the button lands below the ring and not on it.
    ImGui::Dummy({10, size});
    app.ProbeRect("respawn_countdown", left, c.x - radius, c.y - radius, 2 * radius, 2 * radius);
    const float w = ImGui::GetContentRegionAvail().x;
    // The click is kept until the button's rectangle is recorded, because ProbeItem reads the last
    // item. This button calls OnClickRespawn directly and does not go through BigButton.
    const bool respawn = ImGui::Button("Respawn (video)", {w, 48});
    RecordWidget("Respawn (video)");
    ProbeItem(app, "respawn_video", "Respawn (video)");
    if (respawn) r.OnClickRespawn();
    app.Probe("respawn_offer", left);
    // "No thanks" comes after a delay in a place kept for it: the panel does not grow, so the
    // button under the pointer stays where it was.
    ImGui::Spacing();
    // The placeholder's 44 has to match the height in BigButton, or the panel would change size
    // when the button appears.
    if (r.NoThanks.Visible)
        BigButton(app, r.NoThanks, "No thanks", w, "no_thanks");
    else
        ImGui::Dummy({w, 44});
    ImGui::End();
}

// Draws the recap from texts that ResultScreen holds ready; nothing is calculated here but the
// layout. Buttons that are not visible are left out, so the ones below them move up and the panel
// gets shorter.
void DrawRecap(Application& app, ResultScreen& r, float W, float H, const std::string& by,
               const std::function<void()>& watch, const std::string& watchLabel) {
    ImGui::SetNextWindowPos({W * 0.5f, H * 0.45f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSizeConstraints({380, 0}, {520, FLT_MAX});
    ImGui::SetNextWindowBgAlpha(1.0f);  // read, not seen through
    ImGui::Begin("##recap", nullptr, PANEL);
    Title(Heading(r.DeathSource()));
    KilledBy(app, by);
    ImGui::Separator();
    // A fixed column keeps the right edge of the figures in place whatever their length. It stays
    // inside the panel's minimum width of 380.
    const float w = 360;
    Row("Time alive", r.TimeAlive.Value, w);
    Row("Gold spent", r.GoldSpent.Value, w);
    Row("Units killed", r.UnitsKilled.Value, w);
    Row("Units lost", r.UnitsLost.Value, w);
    Row("Lords killed", r.LordsKilled.Value, w);
    ImGui::Separator();
    ImGui::PushFont(BigFont());
    ImGui::TextUnformatted("Gems");
    // Measured while the big font is pushed, so the amount ends at the same edge as the rows
    // above. Row is not used because the amount has its own colour.
    ImGui::SameLine(w - ImGui::CalcTextSize(r.Gems.Value.c_str()).x);
    ImGui::TextColored({0.55f, 0.85f, 1, 1}, "%s", r.Gems.Value.c_str());
    ImGui::PopFont();
    app.Probe("recap", r.TimeAlive.Value);
    app.Probe("gems", r.Gems.Value);
    if (r.GemsNote.Visible) {
        ImGui::TextDisabled("%s", r.GemsNote.Value.c_str());
        app.Probe("gems-note", r.GemsNote.Value);
    }
    ImGui::Spacing();
    BigButton(app, r.DoubleGemButton, "Double the gems (video)", w, "double_gems");
    BigButton(app, r.RespawnButton, "Respawn", w, "respawn");
    // An empty function tests false, so a caller that passes none gets no button.
    if (watch) {
        const bool clicked = ProbedButton(watchLabel.c_str(), {w, 44});
        ProbeItem(app, "watch", watchLabel.c_str());
        // Called only after the button's rectangle has been recorded.
        if (clicked) watch();
    }
    BigButton(app, r.ExitButton, "Main menu", w, "main_menu");
    ImGui::End();
}

// One of the game's own ads, painted from shapes: a crowned banner, a tagline and a call to act.
struct Creative {
    const char* Title;
    const char* Line;
    ImU32 Top, Bottom;
};
// The number of entries is taken from the array's size where one is picked, so rows can be added
// or removed here alone. Title and line are each drawn on one line without wrapping, so they have
// to stay short.
constexpr Creative CREATIVES[] = {
    {"New skins in the shop", "Dress your army in gold, frost and fire.", IM_COL32(60, 28, 90, 255),
     IM_COL32(180, 80, 40, 255)},
    {"Cards make legends", "Equip three cards and march stronger.", IM_COL32(18, 50, 90, 255),
     IM_COL32(30, 140, 150, 255)},
    {"Invite your friends", "Share your room and fight side by side.", IM_COL32(24, 70, 30, 255),
     IM_COL32(150, 150, 40, 255)},
    {"Open a chest", "Five videos open a free chest.", IM_COL32(80, 20, 20, 255), IM_COL32(200, 120, 30, 255)},
};

// Draws a crown around c, with s as half its width. The outline is not convex and ImGui's fill
// used here expects convex shapes, so it is split into three triangles that share the points at
// index 2 and 4. The band then covers the gaps under them, and a ball sits on each tip.
void DrawCrown(ImDrawList* dl, ImVec2 c, float s, ImU32 colour) {
    ImVec2 pts[] = {{c.x - s, c.y + s * 0.5f}, {c.x - s, c.y - s * 0.4f}, {c.x - s * 0.5f, c.y},
                    {c.x, c.y - s * 0.8f},     {c.x + s * 0.5f, c.y},     {c.x + s, c.y - s * 0.4f},
                    {c.x + s, c.y + s * 0.5f}};
    dl->AddConvexPolyFilled(pts, 3, colour);
    dl->AddConvexPolyFilled(pts + 2, 3, colour);
    dl->AddConvexPolyFilled(pts + 4, 3, colour);
    dl->AddRectFilled({c.x - s, c.y - s * 0.05f}, {c.x + s, c.y + s * 0.5f}, colour, s * 0.1f);
    // Comparing with 0 is exact, as x comes straight from the list; it picks the middle tip, which
    // is higher than the outer two.
    for (float x : {-s, 0.0f, s}) dl->AddCircleFilled({c.x + x, c.y - (x == 0 ? s * 0.8f : s * 0.4f)}, s * 0.14f, colour);
}

// Draws the running ad over the whole view and sends a press on its close button back to the ad
// service. Time, progress and the right to close all come from HouseAds, so drawing a frame does
// not advance the ad.
void DrawFullScreenAd(Application& app, HouseAds& ads, float W, float H) {
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({W, H});
    ImGui::SetNextWindowBgAlpha(0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##housead", nullptr, PANEL & ~ImGuiWindowFlags_AlwaysAutoResize);
    // Begin has already taken the padding and border, so the styles can go back before any content
    // is drawn.
    ImGui::PopStyleVar(2);
    // Above every window of the screen under it, and the only one that takes clicks (drawn last).
    StayInFront();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The remainder keeps the index inside the table: with four entries, number 5 picks the one at
    // index 1.
    const Creative& cr = CREATIVES[ads.Creative() % (sizeof CREATIVES / sizeof CREATIVES[0])];
    dl->AddRectFilledMultiColor({0, 0}, {W, H}, cr.Top, cr.Top, cr.Bottom, cr.Bottom);
    // Slow-moving light beams so the ad is alive while it counts down.
    const float t = ads.Progress();
    for (int i = 0; i < 5; ++i) {
        // The wrap is 200 wider than the view and then shifted by 100, so a beam leaves and enters
        // out of sight. For W = 1280, i = 4 and t = 1, 1216 + 384 = 1600 wraps to 120, which gives
        // x = 20.
        float x = std::fmod(W * (0.15f + 0.2f * i) + t * W * 0.3f, W + 200) - 100;
        dl->AddQuadFilled({x, 0}, {x + 80, 0}, {x + 20, H}, {x - 60, H}, IM_COL32(255, 255, 255, 18));
    }
    DrawCrown(dl, {W * 0.5f, H * 0.3f}, H * 0.09f, IM_COL32(255, 205, 60, 255));
    ImFont* big = BigFont();
    // The shadow is drawn first, two pixels down and right, so the text lies over it. y is the top
    // of the line, not its middle.
    auto centred = [&](const char* s, float y, float scale, ImU32 colour) {
        ImVec2 ts = big->CalcTextSizeA(big->FontSize * scale, FLT_MAX, 0, s);
        dl->AddText(big, big->FontSize * scale, {W * 0.5f - ts.x / 2 + 2, y + 2}, IM_COL32(0, 0, 0, 140), s);
        dl->AddText(big, big->FontSize * scale, {W * 0.5f - ts.x / 2, y}, colour, s);
    };
    centred("Kravo.io", H * 0.43f, 1.6f, IM_COL32_WHITE);
    centred(cr.Title, H * 0.54f, 1.2f, IM_COL32(255, 220, 120, 255));
    centred(cr.Line, H * 0.62f, 0.8f, IM_COL32(235, 235, 240, 255));
    // Progress along the bottom, and the countdown or the close button at the top right.
    dl->AddRectFilled({0, H - 8}, {W * t, H}, ACCENT);
    const bool rewarded = ads.Showing() == HouseAds::Kind::Rewarded;
    // Rounded up, so 0.2 seconds still shows 1 and "Reward earned" waits until no time is left.
    const int left = static_cast<int>(std::ceil(ads.SecondsLeft()));
    std::string status = rewarded ? (left > 0 ? "Reward in " + std::to_string(left) + " s" : "Reward earned")
                                  : (left > 0 ? "Close in " + std::to_string(left) + " s" : "");
    ImGui::SetCursorPos({24, 20});
    ImGui::TextColored({1, 1, 1, 0.9f}, "%s", status.c_str());
    app.Probe("ad", std::string(rewarded ? "rewarded " : "interstitial ") + std::to_string(left));
    // CanClose decides about the button, not the rounded number above. Close is called last, once
    // the button has been recorded.
    if (ads.CanClose()) {
        ImGui::SetCursorPos({W - 64, 16});
        const bool close = ImGui::Button("X", {44, 44});
        RecordWidget("X");
        ProbeItem(app, "ad_close", "X");
        if (close) ads.Close();
    }
    ImGui::End();
}

void DrawBanner(Application& app, HouseAds& ads, float W, float H) {
    const float w = static_cast<float>(ads.BannerWidth()), h = static_cast<float>(ads.BannerHeight());
    const float x = (W - w) * 0.5f;
    // Any position other than Bottom puts the banner at the top edge.
    const float y = ads.BannerAt() == HouseAds::BannerPosition::Bottom ? H - h : 0;
    ImGui::SetNextWindowPos({x, y});
    ImGui::SetNextWindowSize({w, h});
    ImGui::SetNextWindowBgAlpha(0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##banner", nullptr, PANEL & ~ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleVar(2);
    app.Probe("banner", "");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Colours go clockwise from the upper left, so this gradient runs from left to right, while
    // the full-screen ad's runs from top to bottom.
    dl->AddRectFilledMultiColor({x, y}, {x + w, y + h}, IM_COL32(60, 28, 90, 255), IM_COL32(180, 80, 40, 255),
                                IM_COL32(180, 80, 40, 255), IM_COL32(60, 28, 90, 255));
    DrawCrown(dl, {x + 26, y + h * 0.55f}, 14, IM_COL32(255, 205, 60, 255));
    dl->AddText({x + 50, y + 8}, IM_COL32_WHITE, "Kravo.io  -  new skins in the shop");
    dl->AddText({x + 50, y + 27}, IM_COL32(255, 220, 120, 255), "Tap to see them");
    // The shapes above use screen coordinates, but the cursor is relative to the window. From {0,
    // 0} the invisible button covers the whole banner.
    ImGui::SetCursorPos({0, 0});
    if (ImGui::InvisibleButton("##bannerclick", {w, h})) ads.ClickBanner();
    RecordWidget("##banner");
    ImGui::End();
}

}  // namespace

void DrawResultScreen(Application& app, float W, float H, const std::string& killer,
                      const std::function<void()>& watch, const std::string& watchLabel) {
    ResultScreen* r = ResultScreen::Get();
    if (!r) return;
    // The name is used only for the source "killed", so a killer passed along after a quit or a
    // lost connection is not shown.
    const std::string by = r->DeathSource() == "killed" && !killer.empty() ? "Killed by " + killer : "";
    // If both layers are marked as shown, the offer is drawn and the recap waits.
    if (r->RespawnCanvas.Shown)
        DrawOffer(app, *r, W, H, by);
    else if (r->RecapCanvas.Shown)
        DrawRecap(app, *r, W, H, by, watch, watchLabel);
}

void DrawHouseAds(Application& app, float W, float H) {
    HouseAds* ads = HouseAds::Get();
    if (!ads) return;
    // The two checks are independent, so a banner and a full-screen ad can be drawn in the same
    // frame. The ad comes second and brings itself to the front.
    if (ads->BannerVisible()) DrawBanner(app, *ads, W, H);
    if (ads->Showing() != HouseAds::Kind::None) DrawFullScreenAd(app, *ads, W, H);
}

}  // namespace kravo::app
