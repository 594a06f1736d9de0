#pragma once
// Drawing of the result screen (the recap and the video-respawn offer) and of the house ads (the
// bottom banner and the full-screen interstitials and rewarded videos). The game objects own the
// state; these functions draw it and feed clicks back.
#include <functional>
#include <string>

namespace kravo::app {

class Application;

// The result screen's two layers, centred, while one of them is shown; killer names the lord who
// ended the life when there was one. With watch the recap offers a button of that label (tap target
// "watch"), which calls it.
void DrawResultScreen(Application& app, float width, float height, const std::string& killer = {},
                      const std::function<void()>& watch = {}, const std::string& watchLabel = {});
// The banner while the ad service shows one, and the full-screen ad on top of everything.
void DrawHouseAds(Application& app, float width, float height);

}  // namespace kravo::app
