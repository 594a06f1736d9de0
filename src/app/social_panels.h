#pragma once
// The match screen's team and chat panels: the team button and its two panels (team list with the
// create field, member list with kicks), the leader's accept/decline prompt, the chat log, its input
// line and the smiley buttons, and the smileys drawn over lords and on the minimap.
//
// Keys typed into a text field never reach the game's input (the field has them), so the panel
// hands Return and Tab on to the game as one-frame presses: the chat reacts to them as to keys.
#include <string>
#include <vector>

namespace kravo {
class Game;
class GameCamera;
class Input;
}  // namespace kravo

namespace kravo::app {

class Application;

class SocialPanels {
public:
    // Before the frame step: presses and releases the keys the text fields passed on.
    void Update(Input& input);
    // The panels in window pixels (y down); online only.
    // top: where the team button goes (under the gold and food). Returns the lowest point of what
    // stands on the left under it (the team button), so the kill feed goes below.
    float Draw(Application& app, float width, float height, float top);
    // Smileys over the lords (window pixels, through the camera).
    static void DrawSmileys(const Game& game, const GameCamera& cam, float width, float height);
    // Smileys on the minimap rectangle.
    static void DrawMinimapSmileys(const Game& game, float x, float y, float size);

private:
    float DrawTeams(Application& app, float width, float top);
    void DrawChat(Application& app, float width, float height);
    std::vector<std::string> mPress, mRelease;
    char mTeamName[64] = {};
    char mLine[1024] = {};
};

}  // namespace kravo::app
