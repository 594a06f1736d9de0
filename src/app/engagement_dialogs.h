#pragma once
// The engagement dialogs (opinion, rating, feedback, new version) drawn as the game's own panels.
namespace kravo::app {

class Application;

// Draws the dialog on screen, if any, and runs the button pressed.
void DrawEngagementDialogs(Application& app, float W, float H);
// Esc on a dialog dismisses it; false when none was shown.
bool DismissEngagementDialog(Application& app);
// The settings panel's "About" part: the outbound links (terms, privacy, change log, copyright,
// the app's page, the website) and the opinion dialog.
void DrawAboutLinks(Application& app);

}  // namespace kravo::app
