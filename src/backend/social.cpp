/*
 * Signs the player in to a network through a dialog and tells the backend about it, and shows the
 * featured channel the backend names. LocalSignIn collects account and password, obtains the
 * connection from CloudHost and keeps the id, name and token of the answer. The two network
 * components each own such a client and raise an event with its data, which leads to an account
 * link. They hook their buttons and backend events in Start(), so the scene and the backend must
 * exist by then.
 */
#include "backend/social.h"

#include "backend/back_end.h"
#include "backend/backend_profile.h"
#include "backend/cloud.h"
#include "platform/context.h"
#include "platform/log.h"
#include "profile/account.h"

namespace kravo {

// --- local sign-in ----------------------------------------------------------------------------

LocalSignIn::LocalSignIn(std::string network, std::string title) : mNetwork(std::move(network)) {
    Dialog.Title.Value = std::move(title);
    Dialog.Account.Placeholder = "Account";
    Dialog.Account.CharacterLimit = 64;
    Dialog.Password.Placeholder = "Password";
    Dialog.Password.CharacterLimit = 256;
    Dialog.Ok.Label = "Sign in";
    Dialog.Cancel.Label = "Cancel";
    Dialog.Ok.OnClick.Subscribe([this] { Submit(); });
    Dialog.Cancel.OnClick.Subscribe([this] { Finish(false); });
}

void LocalSignIn::Authenticate(std::function<void(bool)> done) {
    mDone = std::move(done);
    // The account name stays filled in from the last attempt, while the password and the error
    // text are cleared.
    Dialog.Error.Value.clear();
    Dialog.Password.Value.clear();
    Dialog.Ok.Interactable = true;
    Dialog.Panel.Show();
}

void LocalSignIn::SignOut() { mName.clear(), mId.clear(), mToken.clear(); }

void LocalSignIn::Submit() {
    // One attempt at a time: mBusy stays set from here until the connection fails or the identity
    // provider answers, and both of those paths must clear it and enable the button again.
    if (mBusy) return;
    auto* host = GetManager<CloudHost>();
    if (!host) {
        Dialog.Error.Value = "The sign-in service is not available.";
        return;
    }
    // The length is counted in bytes, so "abc" is turned down here without a request and "abcd" is
    // sent.
    if (Dialog.Account.Value.empty() || Dialog.Password.Value.size() < 4) {
        Dialog.Error.Value = "Enter your account and a password of at least 4 characters.";
        return;
    }
    mBusy = true;
    Dialog.Ok.Interactable = false;
    // Copied because the fields can be edited while the connection is being obtained.
    std::string account = Dialog.Account.Value, password = Dialog.Password.Value;
    host->GetCloud([this, account, password](Cloud* const* cloud, const CloudError* error) {
        if (error) {
            mBusy = false;
            Dialog.Ok.Interactable = true;
            Dialog.Error.Value = "The sign-in service did not answer.";
            return;
        }
        (*cloud)->IdentitySignIn(mNetwork, account, password, account,
                                 [this](const Bundle* answer, const CloudError* e) {
                                     mBusy = false;
                                     Dialog.Ok.Interactable = true;
                                     if (e) {
                                         Dialog.Error.Value = e->HttpStatus == 401 ? "Wrong account or password."
                                                                                  : "Sign-in failed: " + e->Text;
                                         // The dialog stays open after an error and mDone is kept,
                                         // so the player can correct the input and submit again.
                                         return;
                                     }
                                     mId = BundleString(*answer, "id");
                                     mName = BundleString(*answer, "name");
                                     mToken = BundleString(*answer, "token");
                                     Dialog.Password.Value.clear();
                                     // IsAuthenticated() is defined by the token, so an answer
                                     // without one is reported as false although no error came.
                                     Finish(!mToken.empty());
                                 });
    });
}

void LocalSignIn::Finish(bool ok) {
    Dialog.Panel.Hide();
    // The callback is taken out before it runs, so it may call Authenticate() again without its
    // new callback being wiped, and a second Finish() finds nothing to call.
    auto done = std::move(mDone);
    mDone = nullptr;
    if (done) done(ok);
}

// --- games service ----------------------------------------------------------------------------

GooglePlayServices::GooglePlayServices() {
    mContext = ClientContext::Current();
    // Only the first instance registers. A later one clears mContext, so its destructor does not
    // try to unregister what it never registered.
    if (mContext && !mContext->Find<GooglePlayServices>()) mContext->Register<GooglePlayServices>(this);
    else mContext = nullptr;
}

GooglePlayServices::~GooglePlayServices() {
    if (mContext) mContext->Unregister<GooglePlayServices>(this);
}

GooglePlayServices* GooglePlayServices::Get() { return GetManager<GooglePlayServices>(); }

void GooglePlayServices::Start() {
    // Default configuration with the debug log on; the local provider is the active platform.
    mClient.DebugLog = true;
    if (auto* b = BackEnd::Get()) {
        // Each finished backend login leads to a sign-in attempt: the dialog opens if no network
        // user is known, otherwise RaiseIfGuest() decides at once.
        mLoginDoneToken = b->LoginDone.Subscribe([this] { LoginWithGooglePlay(); });
        mSubscribed = true;
    }
    // The account panel's games-service button.
    if (auto* scene = GetScene())
        for (auto* account : scene->FindAll<Account>()) {
            Ref<GooglePlayServices> self(this);
            account->GoogleLogin.OnClick.Subscribe([self] {
                if (self) self->LoginWithGooglePlay();
            });
        }
}

void GooglePlayServices::OnDestroy() {
    // The backend is looked up again because it may have been destroyed before this object.
    if (mSubscribed)
        if (auto* b = BackEnd::Get()) b->LoginDone.Unsubscribe(mLoginDoneToken);
    mSubscribed = false;
}

void GooglePlayServices::RaiseIfGuest() {
    auto* b = BackEnd::Get();
    // An account already tied to a network is left alone. Without this check the login that
    // follows a successful link would raise the event again and start another link.
    if (GoogleLogin.Count() > 0 && b && b->IsGuest()) {
        log::Info("Google Login");
        // The second argument is the user id, unlike in the Facebook event, which carries the
        // token; the backend side fetches this network's token from Client().
        GoogleLogin.Raise(mClient.UserName(), mClient.UserId(), "googleplay");
    }
}

void GooglePlayServices::LoginWithGooglePlay() {
    if (!mClient.IsAuthenticated()) {
        log::Info("no local User found");
        // With no user yet, the dialog's result arrives later in SignInCallback(), which ends in
        // the same guest check as the direct path below.
        mClient.Authenticate([this](bool ok) { SignInCallback(ok); });
        return;
    }
    log::Info("local User found");
    RaiseIfGuest();
}

void GooglePlayServices::SignInCallback(bool success) {
    if (!success) {
        log::Info("Sign-in failed...");
        return;
    }
    log::Info("Signed in as: {}", mClient.UserName());
    RaiseIfGuest();
}

// --- social network ---------------------------------------------------------------------------

Login::Login() {
    mContext = ClientContext::Current();
    if (mContext && !mContext->Find<Login>()) mContext->Register<Login>(this);
    else mContext = nullptr;
}

Login::~Login() {
    if (mContext) mContext->Unregister<Login>(this);
}

Login* Login::Get() { return GetManager<Login>(); }

void Login::Start() {
    // A repeated Start() after a successful one must not subscribe the button a second time, or
    // one click would sign in twice.
    if (mInitialized) return;
    // The local provider needs no set-up beyond the backend's address, which the host knows.
    mInitialized = GetManager<CloudHost>() != nullptr;
    if (mInitialized)
        log::Info("FB initialized");
    else
        log::Info("Failed to Initialize the Facebook SDK");
    // The account panel's social sign-in button.
    if (auto* scene = GetScene())
        for (auto* account : scene->FindAll<Account>()) {
            Ref<Login> self(this);
            account->FacebookLogin.OnClick.Subscribe([self] {
                if (self) self->OnClickFacebookLogin();
            });
        }
}

void Login::OnClickFacebookLogin() { DoFacebookLogin(); }

void Login::DoFacebookLogin() {
    mClient.Authenticate([this](bool) {
        // Success is judged by the token the client holds, not by the flag passed in.
        if (!mClient.IsAuthenticated()) {
            log::Info("User cancelled login");
            return;
        }
        // The provider's answer carries the first name the graph query would give.
        if (auto* p = GetManager<BackEndProfile>()) p->ShowBlockCanvas();
        std::string firstName = mClient.UserName();
        // The overlay is already up at this point, since the listener starts server calls whose
        // failure paths hide it again.
        FacebookLogin.Raise(firstName, mClient.Token(), "facebook");
    });
}

// --- featured channel -------------------------------------------------------------------------

Youtuber::Youtuber() = default;
Youtuber::~Youtuber() = default;

void Youtuber::Start() {
    if (auto* b = BackEnd::Get()) {
        mToken = b->YoutuberReceived.Subscribe([this] {
            if (auto* backend = BackEnd::Get()) {
                // The event carries no data, so name and address are read from the backend, which
                // has to fill them before it raises the event.
                YoutuberName.Value = backend->YoutuberName;
                ChannelUrl = backend->YoutuberChannel;
            }
        });
        mSubscribed = true;
    }
}

void Youtuber::OnDestroy() {
    if (mSubscribed)
        if (auto* b = BackEnd::Get()) b->YoutuberReceived.Unsubscribe(mToken);
    mSubscribed = false;
}

void Youtuber::OpenChannelUrl() {
    // Until the backend's value arrives this opens the default address from the declaration.
    if (auto* c = ClientContext::Current()) c->GetDevice().OpenAddress(ChannelUrl);
}

}  // namespace kravo
