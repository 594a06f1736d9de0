#pragma once
// Sign-in with the games service and the social network, and the featured video channel. Both
// sign-in clients run on the backend's local identity provider: a small dialog asks for the
// network account and password, the provider answers a signed token that the backend checks.
#include <functional>
#include <string>

#include "platform/event.h"
#include "platform/object.h"
#include "platform/ui.h"

namespace kravo {

class ClientContext;

// The sign-in dialog of one network, drawn by the front end.
struct SignInDialog {
    ui::Layer Panel;
    ui::Text Title;
    ui::InputField Account;
    ui::InputField Password;
    ui::Text Error;
    ui::Button Ok;
    ui::Button Cancel;
};

// A signed-in network user: the client of one network on the local identity provider.
class LocalSignIn {
public:
    explicit LocalSignIn(std::string network, std::string title);

    bool IsAuthenticated() const { return !mToken.empty(); }
    const std::string& UserName() const { return mName; }
    const std::string& UserId() const { return mId; }
    // The provider's signed token for the signed-in user; the backend verifies it.
    const std::string& Token() const { return mToken; }
    const std::string& Network() const { return mNetwork; }

    // Shows the dialog; done(true) once signed in, done(false) when cancelled.
    void Authenticate(std::function<void(bool)> done);
    void SignOut();

    SignInDialog Dialog;
    bool DebugLog = false;

private:
    void Submit();
    void Finish(bool ok);
    std::string mNetwork;
    std::string mName, mId, mToken;
    std::function<void(bool)> mDone;
    bool mBusy = false;
};

// The games-service sign-in ("googleplay").
class GooglePlayServices : public Object {
public:
    GooglePlayServices();
    ~GooglePlayServices() override;
    static GooglePlayServices* Get();

    // firstName, id, network.
    Event<const std::string&, const std::string&, const std::string&> GoogleLogin;

    void LoginWithGooglePlay();
    void SignInCallback(bool success);
    LocalSignIn& Client() { return mClient; }

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void RaiseIfGuest();
    ClientContext* mContext = nullptr;
    LocalSignIn mClient{"googleplay", "Sign in to the games service"};
    SubscriptionToken mLoginDoneToken = 0;
    bool mSubscribed = false;
};

// The social-network sign-in ("facebook").
class Login : public Object {
public:
    Login();
    ~Login() override;
    static Login* Get();

    // firstName, token, network.
    Event<const std::string&, const std::string&, const std::string&> FacebookLogin;

    void OnClickFacebookLogin();
    void DoFacebookLogin();
    LocalSignIn& Client() { return mClient; }
    bool IsInitialized() const { return mInitialized; }

protected:
    void Start() override;

private:
    ClientContext* mContext = nullptr;
    LocalSignIn mClient{"facebook", "Sign in to the social network"};
    bool mInitialized = false;
};

// The featured video channel panel.
class Youtuber : public Object {
public:
    Youtuber();
    ~Youtuber() override;

    ui::Text YoutuberName;
    // The page to open; replaced by the backend's value.
    std::string ChannelUrl = "https://kravo.io/channel";

    void OpenChannelUrl();

protected:
    void Start() override;
    void OnDestroy() override;

private:
    SubscriptionToken mToken = 0;
    bool mSubscribed = false;
};

}  // namespace kravo
