/*
 * Shows the dialog that MobileNativePopup holds as current in a modal panel, and hands the
 * player's answer back to the same Dialogs object. No state is kept here: the current dialog is
 * asked for again each frame, so a press or a dismissal decides what the next frame draws. The
 * settings panel's links go through the same popup object. The functions enter the application's
 * context before they look the popup up, and do nothing when there is none.
 */
#include "app/engagement_dialogs.h"

#include <imgui.h>

#include <string>

#include "app/application.h"
#include "app/widgets.h"
#include "engagement/mobile_native_popup.h"
#include "platform/context.h"

namespace kravo::app {

void DrawEngagementDialogs(Application& app, float W, float H) {
    ContextScope scope(app.Context());
    auto* popup = MobileNativePopup::Get();
    const NativeDialog* d = popup ? popup->Dialogs.Current() : nullptr;
    if (!d) return;
    // A modal: over the menu, and the menu takes no click while the question stands.
    ModalBackdrop("##engagementbackdrop");
    ImGui::SetNextWindowPos({W * 0.5f, H * 0.42f}, ImGuiCond_Always, {0.5f, 0.5f});
    ImGui::SetNextWindowBgAlpha(1.0f);
    ImGui::Begin("##engagementdialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoMove);
    StayInFront();
    ImGuiIO& io = ImGui::GetIO();
    if (io.Fonts->Fonts.Size > 1) ImGui::PushFont(io.Fonts->Fonts[1]);
    ImGui::TextColored({1, 0.8f, 0.25f, 1}, "%s", d->Title.c_str());
    if (io.Fonts->Fonts.Size > 1) ImGui::PopFont();
    ImGui::TextUnformatted(d->Message.c_str());
    app.Probe("dialog", d->Title);
    ImGui::Spacing();
    // The loop only notes the button, with -1 for none. Press() runs after End(), because it may
    // change the current dialog while d and its Buttons are still being read here.
    int pressed = -1;
    for (std::size_t i = 0; i < d->Buttons.size(); ++i) {
        if (i) ImGui::SameLine();
        if (ProbedButton(d->Buttons[i].Label.c_str(), {0, 36})) pressed = static_cast<int>(i);
    }
    ImGui::End();
    if (pressed >= 0) popup->Dialogs.Press(static_cast<std::size_t>(pressed));
}

bool DismissEngagementDialog(Application& app) {
    ContextScope scope(app.Context());
    auto* popup = MobileNativePopup::Get();
    if (!popup || !popup->Dialogs.Current()) return false;
    popup->Dialogs.Dismiss();
    return true;
}

void DrawAboutLinks(Application& app) {
    ContextScope scope(app.Context());
    auto* popup = MobileNativePopup::Get();
    if (!popup) return;
    ImGui::Separator();
    ImGui::TextUnformatted("About Kravo.io");
    const Links& links = popup->MenuLinks;
    if (ProbedButton("Terms")) links.OpenTerms();
    ImGui::SameLine();
    if (ProbedButton("Privacy")) links.OpenPrivacy();
    ImGui::SameLine();
    if (ProbedButton("Change log")) links.OpenChangeLog();
    ImGui::SameLine();
    if (ProbedButton("Copyright")) links.OpenCopyright();
    if (ProbedButton("Get the app")) links.OpenAndroid();
    ImGui::SameLine();
    if (ProbedButton("Website")) popup->Website.OnLinkClicked();
    ImGui::SameLine();
    if (ProbedButton("Rate the game")) popup->AskUsersOpinion();
}

}  // namespace kravo::app
