/*
 * Draws the ui:: widget models through ImGui and writes the user's changes back into them. Each
 * WidgetDrawer method shows a model's current state, then calls its Set, Press, Release, Click or
 * EndEdit when ImGui reports an action, so the model stays the owner of the value. Buttons and
 * other controls also log their label, rectangle and enabled state to an optional list shared by
 * the whole file. Sprites and images are cut from the single atlas texture, and popups are put
 * together from the same text and button calls over a full-screen backdrop.
 */
#include "app/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace kravo::app {

ImVec4 ToImGui(Color c) { return {c.r, c.g, c.b, c.a}; }

namespace {
// Null switches recording off. The vector belongs to the caller, who must set this back to null or
// to another list before destroying it.
std::vector<ButtonProbe>* gButtonProbes = nullptr;
}

void SetButtonProbes(std::vector<ButtonProbe>* sink) { gButtonProbes = sink; }

bool ProbedButton(const char* label, ImVec2 size) {
    bool clicked = ImGui::Button(label, size);
    if (gButtonProbes) {
        std::string text(label);
        // Text from "##" on is ImGui's hidden id, so "Leave##bar" is recorded as "Leave".
        if (auto id = text.find("##"); id != std::string::npos) text.erase(id);
        ImVec2 min = ImGui::GetItemRectMin(), sz = ImGui::GetItemRectSize();
        bool enabled = !(ImGui::GetItemFlags() & ImGuiItemFlags_Disabled);
        gButtonProbes->push_back({text, min.x, min.y, sz.x, sz.y, enabled});
    }
    return clicked;
}

void RecordWidget(const char* label) {
    if (!gButtonProbes) return;
    std::string text(label);
    // Unlike in ProbedButton, a label that starts with "##" is kept whole, since cutting it would
    // leave an empty name to search for.
    if (auto id = text.find("##"); id != std::string::npos && id > 0) text.erase(id);
    ImVec2 min = ImGui::GetItemRectMin(), sz = ImGui::GetItemRectSize();
    bool enabled = !(ImGui::GetItemFlags() & ImGuiItemFlags_Disabled);
    gButtonProbes->push_back({text, min.x, min.y, sz.x, sz.y, enabled, false});
}

// Acts on the current window, so it has to be called between Begin and End.
void StayInFront() { ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow()); }

// Covers the whole display and takes the mouse, so windows behind it get no clicks. It moves to
// the front on every call; a dialog must therefore be raised after it, as Popup does.
void ModalBackdrop(const char* id, float alpha) {
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::SetNextWindowBgAlpha(alpha);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoFocusOnAppearing);
    // Begin has already read the rounding, so it can be restored before End.
    ImGui::PopStyleVar();
    StayInFront();
    ImGui::End();
}

bool UiCoversPoint(float x, float y) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // An open popup (a drop-down list, the quit question) takes the click that closes it.
    if (g.OpenPopupStack.Size > 0) return true;
    const ImVec2 p{x, y};
    for (int i = g.Windows.Size - 1; i >= 0; --i) {
        const ImGuiWindow* w = g.Windows[i];
        // Windows without mouse input let the click through, so they do not count as cover.
        if (!w->Active || w->Hidden || (w->Flags & ImGuiWindowFlags_NoMouseInputs)) continue;
        if (w->OuterRectClipped.Contains(p)) return true;
    }
    return false;
}

void WidgetDrawer::Text(const ui::Text& t) {
    if (!t.Visible) return;
    // The value goes through "%s" so that a percent sign in it is printed and not read as a
    // format.
    ImGui::TextColored(ToImGui(t.Colour), "%s", t.Value.c_str());
}

void WidgetDrawer::TextCentered(const ui::Text& t, float width) {
    if (!t.Visible) return;
    float w = ImGui::CalcTextSize(t.Value.c_str()).x;
    // A 120 pixel text in a width of 200 moves 40 to the right; one wider than the space stays at
    // the left edge.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - w) * 0.5f));
    Text(t);
}

bool WidgetDrawer::Button(ui::Button& b, ImVec2 size) {
    if (!b.Visible) return false;
    // The model's address is the id, so two buttons with the same label do not react to each
    // other. The model must therefore keep its address while it is in use.
    ImGui::PushID(&b);
    ImGui::BeginDisabled(!b.Interactable);
    bool clicked = ProbedButton(b.Label.empty() ? " " : b.Label.c_str(), size);
    // Press and Release follow ImGui's active state, and on the frame the mouse goes up Release
    // runs before Click. The result is true only if ImGui saw a click and the model's Click
    // accepted it.
    if (ImGui::IsItemActivated()) b.Press();
    if (ImGui::IsItemDeactivated()) b.Release();
    ImGui::EndDisabled();
    ImGui::PopID();
    return clicked && b.Click();
}

bool WidgetDrawer::Toggle(ui::Toggle& t) {
    if (!t.Visible) return false;
    ImGui::PushID(&t);
    ImGui::BeginDisabled(!t.Interactable);
    // ImGui edits a copy, so the model changes only through Set, and only on a real change.
    bool on = t.IsOn;
    bool changed = ImGui::Checkbox(t.Label.c_str(), &on);
    RecordWidget(t.Label.c_str());
    ImGui::EndDisabled();
    ImGui::PopID();
    if (changed) t.Set(on);
    return changed;
}

bool WidgetDrawer::InputField(ui::InputField& f, const char* id, float width) {
    if (!f.Visible) return false;
    // A limit of 0 means none was set, and 255 is used.
    std::size_t cap = f.CharacterLimit ? f.CharacterLimit : 255;
    std::vector<char> buf(std::max(cap, f.Value.size()) + 1, '\0');
    // Copies at most one byte less than the buffer holds, which leaves the closing zero in place.
    std::memcpy(buf.data(), f.Value.data(), std::min(f.Value.size(), buf.size() - 1));
    ImGui::BeginDisabled(!f.Interactable);
    if (width > 0) ImGui::SetNextItemWidth(width);
    bool changed = ImGui::InputTextWithHint(id, f.Placeholder.c_str(), buf.data(), cap + 1);
    bool ended = ImGui::IsItemDeactivatedAfterEdit();
    RecordWidget(id);
    ImGui::EndDisabled();
    // Set runs on each edit and EndEdit once, when the field loses focus after an edit. This order
    // gives EndEdit the final text.
    if (changed) f.Set(buf.data());
    if (ended) f.EndEdit();
    return changed;
}

bool WidgetDrawer::Dropdown(ui::Dropdown& d, const char* id) {
    if (!d.Visible) return false;
    bool changed = false;
    ImGui::BeginDisabled(!d.Interactable);
    // A Value outside the options, such as -1, shows an empty preview and does not index the list.
    const char* preview = d.Value >= 0 && d.Value < static_cast<int>(d.Options.size()) ? d.Options[d.Value].c_str() : "";
    const bool open = ImGui::BeginCombo(id, preview);
    RecordWidget(id);
    if (open) {
        for (int i = 0; i < static_cast<int>(d.Options.size()); ++i) {
            // Picking the entry that is already chosen closes the list but reports no change.
            if (ImGui::Selectable(d.Options[i].c_str(), i == d.Value) && i != d.Value) {
                d.Set(i);
                changed = true;
            }
            RecordWidget(d.Options[i].c_str());
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    return changed;
}

void WidgetDrawer::Sprite(const std::string& name, ImVec2 size, Color tint) {
    const SpriteRect& r = mAtlas->Find(name);
    // Converts atlas pixels to texture coordinates: in an atlas of 2048, X = 512 and W = 64 give
    // 0.25 to 0.28125. The minimum of 1 avoids dividing by zero while the atlas has no size yet.
    float inv = 1.0f / std::max(1, mAtlas->AtlasSize());
    ImGui::Image(static_cast<ImTextureID>(mAtlas->Texture()), size, {r.X * inv, r.Y * inv},
                 {(r.X + r.W) * inv, (r.Y + r.H) * inv}, ToImGui(tint));
}

void WidgetDrawer::Image(const ui::Image& img, ImVec2 size, bool radial) {
    if (!img.Visible) return;
    const SpriteRect& r = mAtlas->Find(img.Sprite);
    float inv = 1.0f / std::max(1, mAtlas->AtlasSize());
    ImVec2 uv0{r.X * inv, r.Y * inv}, uv1{(r.X + r.W) * inv, (r.Y + r.H) * inv};
    float fill = Clamp01(img.Fill);
    ImVec2 p = ImGui::GetCursorScreenPos();
    // Takes up the full size whatever the fill, so the layout does not shift as a bar or pie
    // empties.
    ImGui::Dummy(size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto tex = static_cast<ImTextureID>(mAtlas->Texture());
    ImU32 col = ImGui::GetColorU32(ToImGui(img.Colour));
    if (!radial) {
        // The width and the texture range shrink together, so a half-filled image shows its left
        // half and is not squeezed.
        dl->AddImage(tex, p, {p.x + size.x * fill, p.y + size.y}, uv0, {uv0.x + (uv1.x - uv0.x) * fill, uv1.y}, col);
        return;
    }
    if (fill <= 0) return;
    // A pie of textured triangles from 12 o'clock, clockwise.
    ImVec2 c{p.x + size.x * 0.5f, p.y + size.y * 0.5f};
    // A full pie has 48 slices and a quarter 12; small fills keep at least 3.
    int n = std::max(3, static_cast<int>(48 * fill));
    dl->PushTextureID(tex);
    // Must match the loop exactly: three vertices and three indices for each of the n triangles.
    dl->PrimReserve(n * 3, n * 3);
    // Maps a screen point to its place in the sprite, so the picture stays still while the pie
    // uncovers it.
    auto uvAt = [&](ImVec2 q) {
        return ImVec2{uv0.x + (uv1.x - uv0.x) * (q.x - p.x) / size.x, uv0.y + (uv1.y - uv0.y) * (q.y - p.y) / size.y};
    };
    // 1.42 is just over the square root of 2, so on a square the rays reach the corners: at size
    // 100 the radius is 71 and the half diagonal about 70.7. Clamping in pt then flattens the
    // circle to the image's edges and keeps the texture coordinates inside this sprite.
    float rad = std::max(size.x, size.y) * 0.5f * 1.42f;
    for (int i = 0; i < n; ++i) {
        // Screen y points down, so -PI / 2 is straight up and growing angles run clockwise; a fill
        // of 0.25 ends at 3 o'clock.
        float a0 = -PI / 2 + 2 * PI * fill * i / n, a1 = -PI / 2 + 2 * PI * fill * (i + 1) / n;
        auto pt = [&](float a) {
            ImVec2 q{c.x + std::cos(a) * rad, c.y + std::sin(a) * rad};
            q.x = std::clamp(q.x, p.x, p.x + size.x);
            q.y = std::clamp(q.y, p.y, p.y + size.y);
            return q;
        };
        ImVec2 q0 = pt(a0), q1 = pt(a1);
        dl->PrimVtx(c, uvAt(c), col);
        dl->PrimVtx(q0, uvAt(q0), col);
        dl->PrimVtx(q1, uvAt(q1), col);
    }
    dl->PopTextureID();
}

void WidgetDrawer::Popup(ui::Popup& p, const char* id) {
    if (!p.Panel.Shown) return;
    ModalBackdrop((std::string(id) + "backdrop").c_str());
    ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos({io.DisplaySize.x * 0.5f, io.DisplaySize.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowSizeConstraints({320, 0}, {io.DisplaySize.x * 0.8f, io.DisplaySize.y * 0.8f});
    ImGui::Begin(id, nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
    // Needed after the backdrop has raised itself, or the backdrop would cover the dialog and take
    // its clicks.
    StayInFront();
    if (p.Title.Visible && !p.Title.Value.empty()) {
        Text(p.Title);
        ImGui::Separator();
    }
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 28);
    Text(p.Message);
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    // The result is not used: the press and the click reach the model inside Button.
    Button(p.Ok, {140, 0});
    if (p.Cancel.Visible && !p.Cancel.Label.empty()) {
        ImGui::SameLine();
        Button(p.Cancel, {140, 0});
    }
    ImGui::End();
}

}  // namespace kravo::app
