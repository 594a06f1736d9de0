/*
 * Keeps a client's own record of the match's teams and lets players create, join, leave and be
 * kicked through calls sent to the whole room. A join request travels from a list button through
 * AskJoinTeam to the leader's pending queue, and the leader's acceptance goes back out as
 * JoinTeam, which changes the record on the clients that receive it. The handlers check the sender
 * against mPlayerTeams, so a team's CreateTeam must be recorded before its JoinTeam or a kick is
 * accepted. MyTeam and IsLeader describe the local player and decide which panel, rows and minimap
 * icons show. Changes to membership end in UpdateTeamMembers, which derives the rows from the
 * record.
 */
#include "online/teams.h"

#include <algorithm>

#include "army/player.h"
#include "match/game.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "platform/net/net_view.h"
#include "platform/net/room_client.h"
#include "platform/text.h"

namespace kravo {

namespace {
// Null outside a match as well as for an id without a lord, so callers treat both cases alike.
Player* LordOf(int playerId) {
    Game* game = Game::Get();
    return game ? game->FindPlayerById(playerId) : nullptr;
}
}  // namespace

Teams::Teams() : mNetView(std::make_unique<NetView>(this)) {
    // MyNetView is a plain alias; mNetView owns the view and must live as long as the alias is
    // used.
    MyNetView = mNetView.get();
    if (auto* c = ClientContext::Current()) c->Register<Teams>(this);
    try {
        const auto json = data::LoadJson("online/teams.json");
        data::Reader r(json, "online/teams.json");
        MaxPlayersPerTeam = r.Get<int>("MaxPlayersPerTeam");
        // The same limit bounds both the input field and ValidName. A client with a smaller limit
        // than the sender's would ignore the sender's longer team names, so clients in a room need
        // equal settings.
        mNameLimit = r.Get<int>("NameLimit");
        // The leader counts as a member, so 2 is the smallest size that leaves room for anyone to
        // join.
        if (MaxPlayersPerTeam < 2) r.Fail("MaxPlayersPerTeam", "must be at least 2");
        if (mNameLimit < 1 || mNameLimit > 32) r.Fail("NameLimit", "must be within 1..32");
    } catch (const std::exception& e) {
        log::Error("team settings not loaded, defaults used: {}", e.what());
    }
    InputBox.CharacterLimit = static_cast<std::size_t>(mNameLimit);
    InputBox.Placeholder = "Team name";
    CreateButton.Label = "Create";
    LeaveButton.Label = "Leave team";
    AcceptButton.Label = "Accept";
    DeclineButton.Label = "Decline";
    CreateButton.OnClick.Subscribe([this] { OnClickCreateTeam(); });
    LeaveButton.OnClick.Subscribe([this] { OnClickLeave(); });
    AcceptButton.OnClick.Subscribe([this] { OnClickAccept(); });
    DeclineButton.OnClick.Subscribe([this] { OnClickDecline(); });
    Reset();
}

Teams::~Teams() {
    if (auto* c = ClientContext::Current()) c->Unregister<Teams>(this);
}

Teams* Teams::Get() {
    return GetManager<Teams>();
}

// ---- the endpoint ---------------------------------------------------------------------------

void Teams::Update() {
    // The room client may come after the manager (front end) or be replaced: bind to the current one.
    RoomClient* client = RoomClient::Get();
    // Checked on every update, because a new client or a view that lost its binding needs the
    // handlers registered again.
    if (client && (client != mBoundClient || !MyNetView->IsBound())) Bind(*client);
}

void Teams::Bind(RoomClient& client) {
    // When registration is refused, mBoundClient stays as it was and the view is not marked as
    // served by this client, so a later Update can try again.
    if (!client.RegisterSceneView(*MyNetView, VIEW_ID)) return;
    mBoundClient = &client;
    using S = std::int16_t;
    using Info = const NetCallInfo&;
    // The id in the arguments is only what the caller claims; Sender comes from the call's own
    // information, and the handlers compare the two. The argument types listed here must match
    // what Send and the LeaveTeam calls pass, hence the int16 casts there.
    MyNetView->On<std::string, S>("CreateTeam", [this](const std::string& t, S id, Info i) { CreateTeam(t, id, i.Sender); });
    MyNetView->On<std::string, S>("AskJoinTeam", [this](const std::string& t, S id, Info i) { AskJoinTeam(t, id, i.Sender); });
    MyNetView->On<std::string, S>("JoinTeam", [this](const std::string& t, S id, Info i) { JoinTeamRPC(t, id, i.Sender); });
    MyNetView->On<std::string, S, bool>(
        "LeaveTeam", [this](const std::string& t, S id, bool leader, Info i) { LeaveTeamRPC(t, id, leader, i.Sender); });
}

int Teams::LocalPlayerId() const {
    RoomClient* client = RoomClient::Get();
    // 0 stands for "not in a room".
    return client && client->InRoom() ? client->LocalPlayerId() : 0;
}

// Sends one of the calls that carry just a name and an id; LeaveTeam has an extra flag and is sent
// directly. Without a bound view the call is dropped, not queued.
void Teams::Send(const char* call, const std::string& teamName, int playerId) {
    if (MyNetView->IsBound()) MyNetView->Rpc(call, RpcTarget::All, teamName, static_cast<std::int16_t>(playerId));
}

// ---- names and lookups ----------------------------------------------------------------------

std::string Teams::MakeTeamName(const std::string& typed) {
    std::string name = "[" + typed + "]";
    // Only the text between the outer brackets is changed: "a<b" becomes "[a b]". ValidName
    // refuses names with angle brackets, so leaving one in would make receivers ignore the new
    // team.
    for (std::size_t i = 1; i + 1 < name.size(); ++i)
        if (name[i] == '<' || name[i] == '>') name[i] = ' ';
    return name;
}

bool Teams::ValidName(const std::string& teamName) const {
    // What the create field can produce, at the same limit: other names are forged or broken.
    if (teamName.size() < 3 || teamName.size() > static_cast<std::size_t>(mNameLimit) + 2) return false;
    // Together with the size check this demands two brackets around at least one character: with a
    // limit of 16, sizes 3 to 18 pass.
    if (teamName.front() != '[' || teamName.back() != ']') return false;
    return teamName.find_first_of("<>") == std::string::npos;
}

// Leadership is judged by the record built from earlier calls, not by a flag in the current one. A
// player who leads another team does not pass.
bool Teams::IsRecordedLeader(int playerId, const std::string& teamName) const {
    auto it = mPlayerTeams.find(playerId);
    return it != mPlayerTeams.end() && it->second.IsLeader && it->second.TeamName == teamName;
}

std::string Teams::GetTeamNameById(int playerId) const {
    auto it = mPlayerTeams.find(playerId);
    return it == mPlayerTeams.end() ? std::string() : it->second.TeamName;
}

int Teams::MemberCount(const std::string& teamName) const {
    // Counts recorded members, including those whose lord cannot be found at the moment.
    return static_cast<int>(std::count_if(mPlayerTeams.begin(), mPlayerTeams.end(),
                                          [&](const auto& e) { return e.second.TeamName == teamName; }));
}

std::vector<Player*> Teams::Pending() const {
    std::vector<Player*> out;
    // Ids whose lord is gone are passed over here but stay queued; UpdatePendingPlayers removes
    // them once they reach the front.
    for (int id : mPending)
        if (Player* p = LordOf(id)) out.push_back(p);
    return out;
}

// ---- panels ---------------------------------------------------------------------------------

void Teams::Close() {
    TeamPanel.Hide();
    CurrentTeamPanel.Hide();
    InputFocusRequested = false;
    IsOpen = false;
}

void Teams::OnClickTeamButton() {
    if (IsOpen) {
        Close();
        return;
    }
    IsOpen = true;
    // Membership picks the panel: members see their team, others get an emptied name field with
    // focus requested.
    if (!MyTeam.empty()) {
        CurrentTeamPanel.Show();
    } else {
        InputBox.Set("");
        InputFocusRequested = true;
        TeamPanel.Show();
    }
}

// Clears the local state and views without telling the room, so it is no substitute for leaving a
// team.
void Teams::Reset() {
    Close();
    PendingName.Value.clear();
    MyTeam.clear();
    IsLeader = false;
    mTeams.clear();
    mPlayerTeams.clear();
    mPending.clear();
    PendingInvite.Hide();
    mTeamListRows.clear();
    mPlayerListRows.clear();
}

// ---- local actions --------------------------------------------------------------------------

void Teams::OnClickCreateTeam() {
    // Trimming only serves the blank test; the name keeps its typed spaces, so " ab" becomes "[
    // ab]".
    if (Trim(InputBox.Value).empty()) return;
    const std::string name = MakeTeamName(InputBox.Value);
    // Compares the finished, bracketed name, since that is the form mTeams stores. "a<b" and "a b"
    // therefore count as the same team.
    if (std::find(mTeams.begin(), mTeams.end(), name) != mTeams.end()) {
        if (Game* game = Game::Get()) game->DisplayMessage("Team already exists!");
        return;
    }
    IsLeader = true;
    MyTeam = name;
    Send("CreateTeam", name, LocalPlayerId());
    TeamPanel.Hide();
    InputFocusRequested = false;
    IsOpen = false;
}

void Teams::OnClickJoin(const std::string& teamName) {
    // Changes nothing locally: the player becomes a member only when the leader's JoinTeam
    // arrives.
    Send("AskJoinTeam", teamName, LocalPlayerId());
}

void Teams::OnClickAccept() {
    if (mPending.empty()) return;
    if (Player* lord = LordOf(mPending.front())) Send("JoinTeam", MyTeam, lord->OwnerId);
    mPending.erase(mPending.begin());
    UpdatePendingPlayers();
}

void Teams::OnClickDecline() {
    if (mPending.empty()) return;
    // Nothing is sent, so the applicant gets no answer and may ask again.
    mPending.erase(mPending.begin());
    UpdatePendingPlayers();
}

void Teams::OnClickLeave() {
    if (MyTeam.empty()) return;
    if (MyNetView->IsBound())
        MyNetView->Rpc("LeaveTeam", RpcTarget::All, MyTeam, static_cast<std::int16_t>(LocalPlayerId()), IsLeader);
    MyTeam.clear();
    IsLeader = false;
    Close();
}

void Teams::KickTeam(int playerId) {
    if (!IsLeader || MyTeam.empty()) return;
    // The flag is false because it describes the departing player, not the sender. With true,
    // LeaveTeamRPC would refuse the call for another player's id.
    if (MyNetView->IsBound())
        MyNetView->Rpc("LeaveTeam", RpcTarget::All, MyTeam, static_cast<std::int16_t>(playerId), false);
}

void Teams::LeaveTeam(int playerId) {
    auto it = mPlayerTeams.find(playerId);
    if (it == mPlayerTeams.end()) return;
    // A copy is needed: the overload called next erases this map entry, and a reference to its
    // team name would dangle while still in use.
    const TeamInfo info = it->second;
    LeaveTeam(info.TeamName, static_cast<short>(playerId), info.IsLeader);
}

// ---- display helpers ------------------------------------------------------------------------

void Teams::ShowLabel(Player& lord, const std::string& teamName, bool leader) {
    // Nickname itself stays without the prefix, so ClearLabel can restore it: "[Ab]" and "Max"
    // show as "[Ab]Max". Team must be set too, as the minimap and disbanding code find members by
    // it.
    lord.NicknameText.Value = teamName + lord.Nickname;
    lord.Team = teamName;
    lord.TeamLeaderShown = leader;
}

void Teams::ClearLabel(Player& lord) {
    lord.NicknameText.Value = lord.Nickname;
    lord.Team = DefaultTeamText(lord.OwnerId);
    lord.TeamLeaderShown = false;
}

void Teams::ShowMinimapIconsOf(const std::string& teamName) {
    Game* game = Game::Get();
    if (!game) return;
    // Only switches icons on; hiding them again is left to LeaveTeam.
    for (Player* p : game->Players)
        if (p && !p->IsDestroying() && p->Team == teamName) p->MinimapIcon.Visible = true;
}

void Teams::AddTeamRow(const std::string& teamName) {
    if (mTeamListRows.count(teamName)) return;
    auto row = std::make_unique<JoinTeam>();
    row->TeamName.Value = teamName;
    row->Join.Value = "Join";
    row->Full.Value = "Full";
    // The handler may keep this raw pointer because moving the unique_ptr into the map does not
    // move the row, and the button that holds the handler belongs to the row.
    JoinTeam* r = row.get();
    row->Button.OnClick.Subscribe([this, r] {
        if (!r->IsFull) OnClickJoin(r->TeamName.Value);
    });
    mTeamListRows[teamName] = std::move(row);
}

void Teams::EnsureTeam(const std::string& teamName) {
    if (std::find(mTeams.begin(), mTeams.end(), teamName) == mTeams.end()) mTeams.push_back(teamName);
}

// ---- remote calls ---------------------------------------------------------------------------

void Teams::CreateTeam(const std::string& teamName, short playerId, int sender) {
    // Players can create a team only for themselves.
    if (playerId != sender || !ValidName(teamName)) {
        log::Warn("CreateTeam '{}' for player {} sent by player {}: ignored", teamName, playerId, sender);
        return;
    }
    Player* lord = LordOf(playerId);
    if (lord) ShowLabel(*lord, teamName, true);
    EnsureTeam(teamName);
    const std::string nick = lord ? lord->Nickname : std::string();
    // This entry makes the sender the recorded leader, which later JoinTeam calls and kicks are
    // checked against. It replaces any earlier membership of the player.
    mPlayerTeams[playerId] = {teamName, true, nick};
    AddTeamRow(teamName);
    if (Game* game = Game::Get()) game->UpdateBuildingsTeam(teamName, playerId, teamName + nick);
    UpdateTeamMembers();
}

void Teams::AskJoinTeam(const std::string& teamName, short playerId, int sender) {
    if (playerId != sender) {
        log::Warn("AskJoinTeam for player {} sent by player {}: ignored", playerId, sender);
        return;
    }
    // The request reaches the whole room, but only the client leading that team queues it.
    if (!IsLeader || MyTeam != teamName) return;
    if (!LordOf(playerId)) return;
    // Repeated clicks on Join leave a single request in the queue.
    if (std::find(mPending.begin(), mPending.end(), playerId) != mPending.end()) return;
    mPending.push_back(playerId);
    UpdatePendingPlayers();
}

void Teams::JoinTeamRPC(const std::string& teamName, short playerId, int sender) {
    // The sender here is the accepting leader and playerId the newcomer, so unlike in CreateTeam
    // the two normally differ.
    if (!IsRecordedLeader(sender, teamName)) {
        log::Warn("JoinTeam '{}' sent by player {} who does not lead it: ignored", teamName, sender);
        return;
    }
    Player* lord = LordOf(playerId);
    if (lord) {
        lord->NicknameText.Value = teamName + lord->Nickname;
        lord->Team = teamName;
        // A player may have asked several teams. Accepted by one, the player also drops out of the
        // queue of any other leader receiving this call.
        if (auto it = std::find(mPending.begin(), mPending.end(), playerId); it != mPending.end()) {
            mPending.erase(it);
            UpdatePendingPlayers();
        }
    }
    if (playerId == LocalPlayerId()) {
        IsLeader = false;
        MyTeam = teamName;
        Close();
    }
    EnsureTeam(teamName);
    mPlayerTeams[playerId] = {teamName, false, lord ? lord->Nickname : std::string()};
    if (Game* game = Game::Get())
        for (const auto& [id, info] : mPlayerTeams)
            if (info.TeamName == teamName) game->UpdateBuildingsTeam(teamName, id, teamName + info.NickName);
    // Holds for the newcomer, who now sees the whole team, and for existing members, who now see
    // the newcomer. It has to follow the updates of Team and MyTeam, which it reads.
    if (teamName == MyTeam) ShowMinimapIconsOf(teamName);
    UpdateTeamMembers();
}

void Teams::LeaveTeamRPC(const std::string& teamName, short playerId, bool isLeader, int sender) {
    const bool senderLeads = IsRecordedLeader(sender, teamName);
    // Say player 3 leads "[A]" and player 5 is a member. From 3, (3, true) disbands the team and
    // (5, false) kicks 5, while (5, true) is refused. From 5, (5, false) leaves, but (5, true) is
    // refused because 5 is not the recorded leader.
    const bool ownDeparture = playerId == sender && (!isLeader || senderLeads);
    const bool kick = senderLeads && !isLeader;
    if (!ownDeparture && !kick) {
        log::Warn("LeaveTeam '{}' for player {} sent by player {}: ignored", teamName, playerId, sender);
        return;
    }
    LeaveTeam(teamName, playerId, isLeader);
}

// Applies a departure locally, without checks. A leader's departure dissolves the whole team;
// another member's removes only that player.
void Teams::LeaveTeam(const std::string& teamName, short playerId, bool isLeader) {
    Game* game = Game::Get();
    if (isLeader) {
        if (game) {
            for (Player* p : game->Players) {
                if (!p || p->IsDestroying() || p->Team != teamName) continue;
                ClearLabel(*p);
                // The local lord's own icon stays visible whatever happens to the team.
                if (!p->IsMine) p->MinimapIcon.Visible = false;
            }
        }
        if (MyTeam == teamName) {
            MyTeam.clear();
            IsLeader = false;
        }
        std::erase(mTeams, teamName);
        for (auto it = mPlayerTeams.begin(); it != mPlayerTeams.end();) {
            if (it->second.TeamName == teamName) {
                // Must run before the erase, which destroys the nickname. Buildings go back to the
                // player's id as team text, such as "7", and to the name without a prefix.
                if (game) game->UpdateBuildingsTeam(std::to_string(it->first), it->first, it->second.NickName);
                it = mPlayerTeams.erase(it);
            } else {
                ++it;
            }
        }
        mTeamListRows.erase(teamName);
    } else {
        std::string nick;
        if (auto it = mPlayerTeams.find(playerId); it != mPlayerTeams.end()) {
            // The recorded nickname serves when the lord is already gone; a lord still present
            // overrides it below.
            nick = it->second.NickName;
            mPlayerTeams.erase(it);
        }
        if (Player* lord = LordOf(playerId)) {
            ClearLabel(*lord);
            nick = lord->Nickname;
            if (lord->IsMine) {
                MyTeam.clear();
                IsLeader = false;
                // Having left, the local player has no teammates, so the icons of all other lords
                // are hidden, not just one.
                if (game)
                    for (Player* p : game->Players)
                        if (p && p != lord) p->MinimapIcon.Visible = false;
            } else {
                lord->MinimapIcon.Visible = false;
            }
        }
        if (game) game->UpdateBuildingsTeam(std::to_string(playerId), playerId, nick);
    }
    UpdateTeamMembers();
}

// Records a membership directly, with no name check and no call to the room. MyTeam and IsLeader
// stay untouched even if the player is the local one.
void Teams::AddPlayerToTeam(const std::string& teamName, Player* player, bool isLeader) {
    if (!player) return;
    ShowLabel(*player, teamName, isLeader);
    EnsureTeam(teamName);
    mPlayerTeams[player->OwnerId] = {teamName, isLeader, player->Nickname};
    AddTeamRow(teamName);
    if (Game* game = Game::Get())
        game->UpdateBuildingsTeam(teamName, player->OwnerId, teamName + player->Nickname);
    if (teamName == MyTeam) ShowMinimapIconsOf(teamName);
    UpdateTeamMembers();
}

// ---- views ----------------------------------------------------------------------------------

void Teams::UpdatePendingPlayers() {
    while (!mPending.empty() && !LordOf(mPending.front())) mPending.erase(mPending.begin());
    if (mPending.empty()) {
        PendingInvite.Hide();
        return;
    }
    PendingName.Value = LordOf(mPending.front())->Nickname;
    PendingInvite.Show();
}

void Teams::UpdateTeamMembers() {
    for (const std::string& team : mTeams) {
        auto it = mTeamListRows.find(team);
        // A team can be listed without a row, since JoinTeamRPC adds the name but creates no row.
        if (it == mTeamListRows.end()) continue;
        JoinTeam& row = *it->second;
        const int count = MemberCount(team);
        // With a maximum of 4, the fourth member, leader included, turns "Join" into "Full".
        row.IsFull = count >= MaxPlayersPerTeam;
        row.Join.Visible = !row.IsFull;
        row.Full.Visible = row.IsFull;
    }
    // Member rows are rebuilt from scratch, so departed players vanish and Kick buttons follow the
    // current leadership. Without a team the list stays empty.
    mPlayerListRows.clear();
    if (MyTeam.empty()) return;
    for (const auto& [id, info] : mPlayerTeams) {
        if (info.TeamName != MyTeam) continue;
        Player* lord = LordOf(id);
        if (!lord) continue;
        auto row = std::make_unique<KickPlayerTeam>();
        row->PlayerName.Value = lord->Nickname;
        row->PlayerId = id;
        row->Kick.Value = "Kick";
        // Only the leader gets Kick buttons, and none on a leader's row.
        row->Kick.Visible = IsLeader && !info.IsLeader;
        row->Button.Visible = row->Kick.Visible;
        const int target = id;
        row->Button.OnClick.Subscribe([this, target] {
            // Checked again at the click, because OnClickLeave clears IsLeader without rebuilding
            // these rows.
            if (IsLeader) KickTeam(target);
        });
        mPlayerListRows[id] = std::move(row);
    }
}

}  // namespace kravo
