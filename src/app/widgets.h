#pragma once
// Draws the game's UI model with ImGui and feeds clicks, toggles, edits and choices back into it.
#include <imgui.h>

#include <string>
#include <vector>

#include "app/sprite_atlas.h"
#include "platform/ui.h"

namespace kravo::app {

ImVec4 ToImGui(Color c);

// Every button drawn in a frame, by its visible label and window rectangle. Scripts tap buttons by
// label and scripted screenshots list them, so tests never depend on a layout's pixel positions.
struct ButtonProbe {
    std::string Label;  // the text before any "##" id suffix
    float X = 0, Y = 0, W = 0, H = 0;
    bool Enabled = true;
    // A button; otherwise another clickable widget (toggle, slider, field, list), which script
    // taps by label do not aim at.
    bool IsButton = true;
};
// Where this frame's buttons are recorded (null: nowhere). The application sets it per frame.
void SetButtonProbes(std::vector<ButtonProbe>* sink);
// ImGui::Button, recorded for scripts. Every clickable button of the game goes through here or
// through WidgetDrawer::Button.
bool ProbedButton(const char* label, ImVec2 size = {0, 0});
// Records the last ImGui item (a checkbox, slider, input field, list or invisible button) as a
// clickable widget of this frame, under the given name.
void RecordWidget(const char* label);

// Layers of the front end. A panel that stands over the screen stays in front of it without
// taking the keyboard focus (which would cancel a press begun on a window above it, like an ad's
// close button): call StayInFront() inside the panel's Begin/End.
void StayInFront();
// A modal's backdrop: a dimmed full-window layer that takes every click the modal does not.
// Draw it right before the modal's window.
void ModalBackdrop(const char* id, float alpha = 0.45f);
// Whether the front end covers the window point (x right, y down), judged by the windows of the
// last frame drawn: the place of an event itself decides, not where the pointer was a frame ago.
bool UiCoversPoint(float x, float y);

class WidgetDrawer {
public:
    explicit WidgetDrawer(const SpriteAtlas& atlas) : mAtlas(&atlas) {}

    void Text(const ui::Text& t);
    void TextCentered(const ui::Text& t, float width);
    // Returns true when the button was clicked this frame (and its OnClick raised). Press and
    // release follow the mouse button while the pointer holds the button.
    bool Button(ui::Button& b, ImVec2 size = {0, 0});
    bool Toggle(ui::Toggle& t);
    // id: an ImGui label (may be "##name" to hide it). Enter or losing focus ends the edit.
    bool InputField(ui::InputField& f, const char* id, float width = 0);
    bool Dropdown(ui::Dropdown& d, const char* id);
    // Horizontal fill clips the sprite from the left; radial draws a clockwise pie of the fill.
    void Image(const ui::Image& img, ImVec2 size, bool radial = false);
    // A sprite from the atlas as an ImGui image (for icons inside other widgets).
    void Sprite(const std::string& name, ImVec2 size, Color tint = Color::White());
    // Draws a popup as a modal-looking centred window while its panel is shown; its buttons
    // hide nothing by themselves (the game decides).
    void Popup(ui::Popup& p, const char* id);

private:
    const SpriteAtlas* mAtlas;
};

}  // namespace kravo::app
