/*
 * Keeps the account panel in step with the profile and the backend through event subscriptions.
 * Start subscribes, the handlers copy gems, name and id into the widgets, and OnDestroy
 * unsubscribes. Logging out returns the panel to its guest look.
 */
#include "profile/account.h"

#include "backend/back_end.h"
#include "profile/player_data.h"

namespace kravo {

Account::Account() {
    GemsText.Value = "0";
    GamerId.Interactable = false;
    Reset();
    LogoutButton.OnClick.Subscribe([this] { OnLogout(); });
}

Account::~Account() = default;

void Account::Reset() {
    GoogleLogin.Visible = true;
    FacebookLogin.Visible = true;
    Whylogin.Visible = true;
    LogoutButton.Visible = false;
    GamerIdExplanation.Visible = false;
    ProfileName.Value = "Guest";
}

void Account::Start() {
    if (auto* profile = PlayerData::Get())
        mGemsToken = profile->GemsChanged.Subscribe([this] {
            // Looked up when the event fires, so no profile pointer is held between events.
            if (auto* p = PlayerData::Get()) GemsText.Value = std::to_string(p->Gems);
        });
    if (auto* backend = BackEnd::Get())
        mDataLoadedToken = backend->DataLoaded.Subscribe(
            [this](const std::string& firstName, const std::string&, int, const CardCounts&, int) {
                auto* b = BackEnd::Get();
                // Guests also receive loaded data: their name and id are filled in below, but the
                // sign-in items stay visible.
                if (b && !b->IsGuest()) {
                    GoogleLogin.Visible = false;
                    FacebookLogin.Visible = false;
                    Whylogin.Visible = false;
                    LogoutButton.Visible = true;
                    GamerIdExplanation.Visible = true;
                }
                ProfileName.Value = firstName;
                GamerId.Value = b ? b->GamerId : std::string();
            });
    mSubscribed = true;
}

void Account::OnLogout() {
    if (auto* backend = BackEnd::Get()) backend->LogOut();
    if (auto* profile = PlayerData::Get()) profile->ClearData();
    // Comes last so that the guest look overrides whatever the two calls above changed on the
    // panel.
    Reset();
}

void Account::Unsubscribe() {
    // The handlers capture this, so they must be removed before the panel dies. The flag makes a
    // repeated call harmless.
    if (!mSubscribed) return;
    if (auto* profile = PlayerData::Get()) profile->GemsChanged.Unsubscribe(mGemsToken);
    if (auto* backend = BackEnd::Get()) backend->DataLoaded.Unsubscribe(mDataLoadedToken);
    mSubscribed = false;
}

void Account::OnDestroy() {
    Unsubscribe();
}

}  // namespace kravo
