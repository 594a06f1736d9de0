#pragma once
// Watches the application's focus, pause and round-trip time: every player learns who has the game
// in the foreground, and a master client that goes to the background, is paused or has a slow link
// hands the master role to a focused player. Tuning: data/online/app_paused.json.
#include "platform/event.h"
#include "platform/object.h"

namespace kravo {

class AppPaused : public Object {
public:
    // Reads the tuning (a broken file is logged and the defaults stay) and listens to the device's
    // focus and pause events.
    AppPaused();
    ~AppPaused() override;

    // Highest round-trip time, in milliseconds, at which this client keeps the master role.
    int PingMaxToBeMasterClient = 350;
    // Seconds of real time between two round-trip checks.
    float CheckPeriod = 5;

    // Application events (the desktop window's focus and minimise reach them through the device).
    void OnApplicationFocus(bool hasFocus);
    void OnApplicationPause(bool isPaused);
    // Hands the master role to a focused player; keeps it when there is none.
    void SendMasterClientToNextPlayer();
    // The page hosting a browser build was closed: raises ApplicationQuit with the seconds spent.
    void OnWebGLApplicationQuit();
    // Custom analytics event "ApplicationQuit" with its "TimeSpent" parameter.
    Event<float> ApplicationQuit;

    double LastCheck() const { return mLastCheck; }

protected:
    void Update() override;

private:
    void SendFocus(bool hasFocus);
    double mLastCheck = 0;
    SubscriptionToken mFocusToken = 0, mPauseToken = 0;
};

}  // namespace kravo
