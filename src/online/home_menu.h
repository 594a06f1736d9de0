#pragma once
// The online part of the home menu as plain widgets: the matchmaker writes them and reacts to
// their events, the front end draws them. Nothing here draws.
#include <string>
#include <vector>

#include "platform/ui.h"

namespace kravo {

struct HomeMenu {
    HomeMenu();
    HomeMenu(const HomeMenu&) = delete;  // its buttons' handlers point at it
    HomeMenu& operator=(const HomeMenu&) = delete;

    // The whole menu and the gems counter; hidden while the local lord plays.
    ui::Layer HomeCanvas;
    ui::Layer GemsCanvas;

    // Region chooser: 11 entries, index = region code (less one above code 4). Not interactive
    // while connecting or changing rooms.
    ui::Dropdown RegionList;
    // Name of the service's detailed connection state ("Joined", "ConnectingToMaster", ...).
    ui::Text ConnectionState;
    // The first five characters of the version ("test" for a test build).
    ui::Text GameVersionText;
    // The backend gamer id after login (empty before).
    ui::Text GamerId;

    // The current room's name, for sharing. Hidden (transparent text) until "show room name";
    // CreateParty is the label shown in its place meanwhile.
    ui::InputField RoomNameField;
    Color RoomNameColour{0, 0, 0, 0};
    ui::Text CreateParty;
    ui::Button ShowRoomNameButton;

    // A typed room name and the button that joins it (and plays there).
    ui::InputField JoinRoomField;
    ui::Button JoinRoomButton;

    ui::Button PlayButton;
    ui::Button SandboxButton;
    ui::Button OfflineButton;
    ui::Button ShopButton;
    ui::Button InviteButton;

    // Play pressed while the client sits in no room.
    ui::Popup FailedToJoinPopup;
    // Play pressed without internet.
    ui::Layer NoConnectionPanel;
    // The last invite link (shown after "invite"; the desktop copies it to the clipboard).
    ui::Text InviteLink;

    // Sets the region entries' labels; fewer than 11 labels keep the default ones for the rest.
    void SetRegionLabels(const std::vector<std::string>& labels);
};

}  // namespace kravo
