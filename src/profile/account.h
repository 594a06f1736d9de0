#pragma once
// The account panel of the main menu: profile name, gem balance, gamer id and the sign-in buttons.
#include "platform/event.h"
#include "platform/object.h"
#include "platform/ui.h"

namespace kravo {

class Account : public Object {
public:
    Account();
    ~Account() override;

    ui::Button LogoutButton;
    // Sign-in with the games-service account and with the social network.
    ui::Button GoogleLogin;
    ui::Button FacebookLogin;
    // Explains why to sign in.
    ui::Text Whylogin;
    ui::Text ProfileName;
    ui::Text GemsText;
    ui::Text GamerIdExplanation;
    // Read-only field showing the backend gamer id (selectable, for support requests).
    ui::InputField GamerId;

    // Bound to LogoutButton: logs out of the backend, wipes the profile, resets the panel.
    void OnLogout();
    // Guest look: sign-in items shown, log-out hidden, name "Guest".
    void Reset();

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void Unsubscribe();
    SubscriptionToken mGemsToken = 0;
    SubscriptionToken mDataLoadedToken = 0;
    bool mSubscribed = false;
};

}  // namespace kravo
