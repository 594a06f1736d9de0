/*
 * Gives the menu's widgets their starting labels and states, and handles nothing but the popup's
 * OK button itself. Matchmaking later replaces region labels from its settings, subscribes to the
 * buttons and switches them on and off.
 */
#include "online/home_menu.h"

#include "online/matchmaking.h"

namespace kravo {

HomeMenu::HomeMenu() {
    HomeCanvas.Show();
    GemsCanvas.Show();
    RegionList.Options.clear();
    // GetRegion turns a list position into a region code and skips the unoffered code 4, so
    // position 4 shows code 5, "au".
    for (int i = 0; i < Matchmaking::REGION_ENTRIES; ++i)
        RegionList.Options.push_back(Matchmaking::RegionName(Matchmaking::GetRegion(i)));
    RegionList.Interactable = false;
    CreateParty.Value = "Create a party";
    ShowRoomNameButton.Label = "Show room name";
    RoomNameField.Interactable = false;  // shown for copying, not for editing
    JoinRoomField.Placeholder = "Room name";
    JoinRoomField.CharacterLimit = 32;
    JoinRoomButton.Label = "Join";
    PlayButton.Label = "Play";
    SandboxButton.Label = "Sandbox";
    OfflineButton.Label = "Play offline";
    ShopButton.Label = "Shop";
    ShopButton.Interactable = false;  // until the backend has sent the store items
    InviteButton.Label = "Invite";
    FailedToJoinPopup.Title.Value = "Not connected";
    FailedToJoinPopup.Message.Value = "You are not in a room yet. Try again in a moment.";
    FailedToJoinPopup.Ok.Label = "OK";
    FailedToJoinPopup.Cancel.Visible = false;
    FailedToJoinPopup.Ok.OnClick.Subscribe([this]() { FailedToJoinPopup.Panel.Hide(); });
}

void HomeMenu::SetRegionLabels(const std::vector<std::string>& labels) {
    // Bounded by both lists, so surplus labels are ignored and the number of entries stays fixed.
    for (std::size_t i = 0; i < labels.size() && i < RegionList.Options.size(); ++i)
        RegionList.Options[i] = labels[i];
}

}  // namespace kravo
