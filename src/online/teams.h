#pragma once
// Teams of a room. A player creates a team by typing a name and leads it; others ask to join from
// the team list and the leader accepts or declines; members leave, the leader kicks members or
// dissolves the team by leaving. Alliance everywhere else is a comparison of team texts
// (Player::Team); a lord without a team has his player id in decimal.
//
// Every change is one remote call to all clients of the room (the sender included) through the
// manager's own scene endpoint; every client applies it to its own tables. Receivers check the
// sending player of each call and ignore forgeries. Teams belong to the room: Reset() forgets them
// when the client leaves it; late joiners learn each lord's team from that lord's "Sync".
//
//   teams->InputBox.Set("red"); teams->OnClickCreateTeam();     // [red], led by the local player
//   other->OnClickJoin("[red]");  ... leader->OnClickAccept();  // "JoinTeam" for the asker
//
// Tuning: data/online/teams.json.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"
#include "platform/ui.h"

namespace kravo {

class Player;
class NetView;
class RoomClient;

class Teams : public Object {
public:
    static constexpr int VIEW_ID = 2;

    struct TeamInfo {
        std::string TeamName;
        bool IsLeader = false;
        std::string NickName;  // without the team prefix
    };
    // A row of the team list.
    struct JoinTeam {
        ui::Text TeamName;
        ui::Text Join;
        ui::Text Full;
        bool IsFull = false;
        ui::Button Button;
    };
    // A row of the member list.
    struct KickPlayerTeam {
        ui::Text PlayerName;
        ui::Text Kick;
        int PlayerId = 0;
        ui::Button Button;
    };

    Teams();
    ~Teams() override;
    static Teams* Get();

    NetView* MyNetView = nullptr;
    bool IsLeader = false;
    bool IsOpen = false;
    // The local player's team name; empty = no team.
    std::string MyTeam;
    int MaxPlayersPerTeam = 5;
    ui::InputField InputBox;
    ui::Layer TeamPanel;
    ui::Layer CurrentTeamPanel;
    ui::Layer PendingInvite;
    ui::Text PendingName;
    // The panel's buttons (the front end draws them; tests click them).
    ui::Button CreateButton, LeaveButton, AcceptButton, DeclineButton;
    // Set while the name field should take the keyboard (the team button opened the panel).
    bool InputFocusRequested = false;

    // The team text of a lord without a team.
    static std::string DefaultTeamText(int playerId) { return std::to_string(playerId); }
    static bool AreAllies(const std::string& a, const std::string& b) { return a == b; }
    // "[" + typed + "]" with every "<" and ">" replaced by a space.
    static std::string MakeTeamName(const std::string& typed);

    void Reset();
    void Close();
    void OnClickTeamButton();
    std::string GetTeamNameById(int playerId) const;
    void OnClickJoin(const std::string& teamName);
    void OnClickAccept();
    void OnClickDecline();
    void OnClickCreateTeam();
    void OnClickLeave();
    void AddPlayerToTeam(const std::string& teamName, Player* player, bool isLeader);
    void KickTeam(int playerId);
    // A player left the room: his departure, applied here only.
    void LeaveTeam(int playerId);

    // Handlers of the remote calls (sender: the sending player's id).
    void CreateTeam(const std::string& teamName, short playerId, int sender);
    void AskJoinTeam(const std::string& teamName, short playerId, int sender);
    void JoinTeamRPC(const std::string& teamName, short playerId, int sender);
    void LeaveTeamRPC(const std::string& teamName, short playerId, bool isLeader, int sender);
    // The departure itself, once the sender is checked.
    void LeaveTeam(const std::string& teamName, short playerId, bool isLeader);

    // ---- read by the panels and tests ----
    const std::vector<std::string>& KnownTeams() const { return mTeams; }
    const std::map<int, TeamInfo>& PlayerTeams() const { return mPlayerTeams; }
    const std::map<std::string, std::unique_ptr<JoinTeam>>& TeamListRows() const { return mTeamListRows; }
    const std::map<int, std::unique_ptr<KickPlayerTeam>>& PlayerListRows() const { return mPlayerListRows; }
    std::vector<Player*> Pending() const;
    int MemberCount(const std::string& teamName) const;

protected:
    void Update() override;

private:
    void Bind(RoomClient& client);
    bool IsRecordedLeader(int playerId, const std::string& teamName) const;
    bool ValidName(const std::string& teamName) const;
    void Send(const char* call, const std::string& teamName, int playerId);
    void ShowLabel(Player& lord, const std::string& teamName, bool leader);
    void ClearLabel(Player& lord);
    void ShowMinimapIconsOf(const std::string& teamName);
    void EnsureTeam(const std::string& teamName);
    void AddTeamRow(const std::string& teamName);
    void UpdatePendingPlayers();
    void UpdateTeamMembers();
    int LocalPlayerId() const;

    std::unique_ptr<NetView> mNetView;
    RoomClient* mBoundClient = nullptr;
    int mNameLimit = 12;
    std::vector<int> mPending;  // player ids, oldest first
    std::map<int, TeamInfo> mPlayerTeams;
    std::vector<std::string> mTeams;
    std::map<std::string, std::unique_ptr<JoinTeam>> mTeamListRows;
    std::map<int, std::unique_ptr<KickPlayerTeam>> mPlayerListRows;
};

}  // namespace kravo
