/*
 * Shared base of the client's backend: it registers itself in the client context, links the
 * sign-in services to the login handlers and raises events when data arrives. Start subscribes to
 * the Google and Facebook sign-in events, which then call OnCustomLogin and OnFacebookLogin.
 * OnDestroy and the destructor both end those subscriptions, and a flag makes the second call
 * harmless.
 */
#include "backend/back_end.h"

#include "backend/social.h"

namespace kravo {

BackEnd::BackEnd() {
    // The first backend created in a client wins.
    if (auto* c = ClientContext::Current(); c && !c->Find<BackEnd>()) {
        // mContext is set only for the instance that registered, so a later one won't unregister
        // it on destruction.
        c->Register<BackEnd>(this);
        mContext = c;
    }
}

BackEnd::~BackEnd() {
    UnsubscribeSignIn();
    if (mContext) mContext->Unregister<BackEnd>(this);
}

void BackEnd::Start() {
    if (mSignInLinked) return;
    // Set even if a service is absent, so both should exist before the first Start; later calls do
    // nothing until the link is undone.
    mSignInLinked = true;
    if (auto* g = GooglePlayServices::Get())
        mGoogleToken = g->GoogleLogin.Subscribe(
            [this](const std::string& firstName, const std::string& id, const std::string& network) {
                OnCustomLogin(firstName, id, network);
            });
    if (auto* l = Login::Get())
        mFacebookToken = l->FacebookLogin.Subscribe(
            [this](const std::string& firstName, const std::string& token, const std::string& network) {
                OnFacebookLogin(firstName, token, network);
            });
}

void BackEnd::OnDestroy() { UnsubscribeSignIn(); }

void BackEnd::UnsubscribeSignIn() {
    if (!mSignInLinked) return;
    mSignInLinked = false;
    // The sign-in objects of this client, if they still live.
    if (mContext) {
        // Get() looks in the current client, which at destruction may be another one, so this
        // client is made current first.
        ContextScope scope(*mContext);
        // A token of 0 means Start found no such service and nothing was subscribed.
        if (auto* g = GooglePlayServices::Get(); g && mGoogleToken) g->GoogleLogin.Unsubscribe(mGoogleToken);
        if (auto* l = Login::Get(); l && mFacebookToken) l->FacebookLogin.Unsubscribe(mFacebookToken);
    }
    mGoogleToken = mFacebookToken = 0;
}

void BackEnd::OnDataLoaded(const std::string& firstName, const std::string& skins, int currency,
                           const CardCounts& cards, int additionalSlots) {
    if (DataLoaded.Count() > 0) DataLoaded.Raise(firstName, skins, currency, cards, additionalSlots);
}

// Returns a copy of the first item with this id, so the caller's value outlasts changes to the
// list.
std::optional<BackEnd::StoreItem> BackEnd::GetItem(const std::string& itemId) const {
    for (auto& item : mStoreItems)
        if (item.Id == itemId) return item;
    return std::nullopt;
}

void BackEnd::OnLogin() {
    if (LoginDone.Count() > 0) LoginDone.Raise();
}
void BackEnd::OnStoreItemReceived() {
    if (StoreItemReceived.Count() > 0) StoreItemReceived.Raise();
}
void BackEnd::OnYoutuberReceived() {
    if (YoutuberReceived.Count() > 0) YoutuberReceived.Raise();
}
void BackEnd::OnVersionReceived() {
    if (VersionReceived.Count() > 0) VersionReceived.Raise();
}

}  // namespace kravo
