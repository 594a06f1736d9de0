/*
 * Keeps one player account signed in to the backend and mirrors its gems, cards and skins on the
 * device. Getting the cloud triggers a login: the stored id and secret are resumed, or an
 * anonymous account is made. The LoggedIn event then stores the credentials, starts the event loop
 * and prepares the cached private data, after which catalogue and player data are requested.
 * Answers arrive later through callbacks, so many of them first check whether another login or
 * gamer has taken over. Balance changes are queued and sent one at a time.
 */
#include "backend/xtra_life_server.h"

#include <random>

#include "backend/backend_profile.h"
#include "backend/social.h"
#include "platform/context.h"
#include "platform/log.h"

namespace kravo {

namespace {

std::string Precondition(const char* operation, bool needsGamer) {
    return std::string("[XtraLife:") + operation +
           (needsGamer ? "] You need an initialized Cloud instance and a logged in gamer to use this feature"
                       : "] You need an initialized Cloud instance to use this feature");
}

// Server numbers are read as long long while the game keeps int, so a value out of range stops at
// the edge instead of wrapping: 3000000000 becomes 2147483647.
int ClampToInt(long long v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int>(v);
}

}  // namespace

// Wraps a cloud callback so that an answer arriving after this object is gone is dropped. The
// wrapper holds only a weak pointer to mAlive, so a pending request does not keep the flag in
// being. The wrapped lambdas use this directly and rely on that check.
template <class F>
auto XtraLifeServer::Guard(F fn) {
    std::weak_ptr<bool> alive = mAlive;
    return [alive, fn = std::move(fn)](auto*... args) {
        if (alive.lock()) fn(args...);
    };
}

XtraLifeServer::XtraLifeServer() {
    mContext = ClientContext::Current();
    std::random_device rd;
    mRandom.Seed(static_cast<std::int32_t>(rd()));
    // Own events, wired at once so that a connection asked for before the start step still logs in.
    CloudInitialized.Subscribe([this](Cloud*) { AutoLogin(); });
    // The login methods raise this event first and use mGamer afterwards, so they count on the
    // handler having run when Raise returns.
    LoggedIn.Subscribe([this](const Gamer& g) { OnGamerLoggedIn(g); });
    LoggedOut.Subscribe([this] { OnGamerLoggedOut(); });
}

XtraLifeServer::~XtraLifeServer() {
    *mAlive = false;
    mEventLoop.reset();
    // The host may be gone first, and its connection with it.
    if (mHost && mCloud && mUnhandledToken) mCloud->UnhandledError.Unsubscribe(mUnhandledToken);
}

void XtraLifeServer::Info(const std::string& line) const {
    if (mLog) log::Info("{}", line);
}

bool XtraLifeServer::RequireLoggedIn(const char* operation) const {
    if (IsLoggedIn()) return true;
    log::Error("{}", Precondition(operation, true));
    return false;
}

bool XtraLifeServer::RequireCloud(const char* operation) const {
    if (mCloud) return true;
    log::Error("{}", Precondition(operation, false));
    return false;
}

BackEndProfile* XtraLifeServer::Profile() const {
    // Stands in when no profile is registered, so callers can use the result without a null check.
    static BackEndProfile sNone;
    auto* p = GetManager<BackEndProfile>();
    return p ? p : &sNone;
}

CloudHost* XtraLifeServer::FindHost() {
    // Looked up again on each call while mHost is empty, so a host registered after an earlier
    // failed call is still found.
    if (!mHost) mHost = GetManager<CloudHost>();
    return mHost.Get();
}

bool XtraLifeServer::IsGuest() const { return !IsLoggedIn() || mGamer->Network() == "anonymous"; }

void XtraLifeServer::Start() {
    BackEnd::Start();
    if (mStarted) return;
    mStarted = true;
    if (!FindHost()) {
        log::Error("[XtraLife:Start] The backend host component is missing from the scene ›› "
                   "backend features are not available");
        return;
    }
}

void XtraLifeServer::OnDestroy() {
    BackEnd::OnDestroy();
    mEventLoop.reset();
}

// Can be called again later: with a cloud at hand it just logs in, otherwise it asks the host for
// one. When there is no host or GetCloud fails, LoginAnonymously finds no cloud either, logs that
// and clears mConnecting.
void XtraLifeServer::ConnectToBackEnd() {
    if (mCloud) {
        AutoLogin();
        return;
    }
    if (!FindHost()) {
        CloudError e;
        e.IsBackendError = false;
        e.Text = "the backend host component is missing from the scene";
        LoginAnonymously();
        LogVeskException(e);
        return;
    }
    // Stays set until a login succeeds or fails, so that a resume retry does not start a second
    // login on top.
    mConnecting = true;
    mHost->GetCloud(Guard([this](Cloud* const* cloud, const CloudError* error) {
        if (error) {
            mConnecting = false;
            LoginAnonymously();
            LogVeskException(*error);
            return;
        }
        Info("[XtraLife:Start] GetCloud success");
        mCloud = *cloud;
        // The failure handler and the error listener are in place before CloudInitialized starts
        // the first login, so its requests are covered too.
        mCloud->SetFailedRequestHandler([this](FailedRequest& r) { RetryFailedRequestOnce(r); });
        mUnhandledToken = mCloud->UnhandledError.Subscribe([this](const CloudError& e) { LogUnhandledException(e); });
        CloudInitialized.Raise(mCloud);
    }));
}

// Chooses the login by what the device holds: id and secret together are resumed, while one
// without the other is of no use and leads to a new anonymous account.
void XtraLifeServer::AutoLogin() {
    auto& device = (mContext ? *mContext : Ctx()).GetDevice();
    std::string id = device.GetSettings().GetString(GAMER_ID_PREF_KEY);
    std::string secret = device.Credentials().Get(GAMER_SECRET_PREF_KEY).value_or("");
    GamerId = id;
    if (id.empty() || secret.empty())
        LoginAnonymously();
    else
        ResumeSession(id, secret);
}

// Logs the stored account back in. Success raises LoggedIn and then fetches the channel,
// catalogue, version and player data; refused credentials lead to a new anonymous account; other
// errors keep the account and schedule a retry.
void XtraLifeServer::ResumeSession(const std::string& id, const std::string& secret) {
    if (!RequireCloud("ResumeSession")) return;
    mConnecting = true;
    // A login's answer counts only while its number is the latest: if this resume takes 4 and a
    // sign-in then takes 5, the answer to 4 is dropped, whichever arrives first.
    auto seq = ++mLoginSeq;
    // A new secret that cannot be stored would leave the device with one the server forgets after
    // its grace: with a data folder that cannot be written the session goes on unrotated.
    auto& device = (mContext ? *mContext : Ctx()).GetDevice();
    bool rotate = device.CanKeepLogin();
    if (!rotate)
        log::Error("[XtraLife:ResumeSession] The data folder {} cannot be written ›› the session is resumed "
                   "without a new secret",
                   device.DataFolder().string());
    // A retry still waiting would otherwise fire later and could start another login after this
    // one.
    if (mResumeRetryInvoke && GetScene()) GetScene()->GetScheduler().Cancel(mResumeRetryInvoke);
    mResumeRetryInvoke = 0;
    mCloud->ResumeSession(id, secret, Guard([this, seq](const Gamer* g, const CloudError* error) {
        if (seq != mLoginSeq) return;  // another login started since: this answer is not wanted
        if (error) {
            if (error->RejectsCredentials()) {
                LoginAnonymously();
                LogVeskException(*error);
                return;
            }
            // The server is down, slow or failing: the stored account is still the player's, so
            // it is kept and resumed later, never replaced by a new one.
            LogVeskException(*error);
            mConnecting = false;
            log::Warn("[XtraLife:ResumeSession] Resume failed ›› the stored account is kept; retry in {} s",
                      mResumeRetrySeconds);
            mResumeRetryInvoke = Invoke(
                [this] {
                    mResumeRetryInvoke = 0;
                    // Another login may be done or under way by now; a resume would raise
                    // mLoginSeq and cause that login's answer to be dropped.
                    if (!IsLoggedIn() && !mConnecting) AutoLogin();
                },
                mResumeRetrySeconds);
            // The wait doubles up to the maximum: after a wait of 10 s the next one is 20 s,
            // unless the maximum is lower. A successful login sets it back to the first value.
            mResumeRetrySeconds = std::min(mResumeRetrySeconds * 2, RESUME_RETRY_MAX_SECONDS);
            return;
        }
        mResumeRetrySeconds = RESUME_RETRY_FIRST_SECONDS;
        Info("[XtraLife:ResumeSession] Resume session success ›› Logged In Gamer: " + g->ToString());
        // Comes first, because the requests below need the mGamer and the private data that its
        // handler sets.
        LoggedIn.Raise(*g);
        GetFeaturedYoutuber();
        GetCatalogItems();
        GetLastVersion();
        DoLoadData();
    }), rotate);
}

void XtraLifeServer::LoginAnonymously() {
    if (!RequireCloud("LoginAnonymously")) {
        mConnecting = false;
        return;
    }
    // An account whose secret cannot be kept would be lost at the next start and a new one made
    // each time: with a data folder that cannot be written, the game plays without an account.
    auto& device = (mContext ? *mContext : Ctx()).GetDevice();
    if (!device.CanKeepLogin()) {
        log::Error("[XtraLife:LoginAnonymously] The data folder {} cannot be written ›› no account is "
                   "created; playing without the backend until it can",
                   device.DataFolder().string());
        AccountNotice = "Your data folder cannot be written: no account was created, gems and skins are not "
                        "kept online.";
        mConnecting = false;
        return;
    }
    AccountNotice.clear();
    mConnecting = true;
    auto seq = ++mLoginSeq;
    mCloud->LoginAnonymously(Guard([this, seq](const Gamer* g, const CloudError* error) {
        if (seq != mLoginSeq) return;  // another login started since: this answer is not wanted
        if (error) {
            mConnecting = false;
            LogVeskException(*error);
            return;
        }
        Info("[XtraLife:LoginAnonymously] Login anonymously success ›› Logged In Gamer: " + g->ToString());
        LoggedIn.Raise(*g);
        GetCatalogItems();
        // A new account has nothing to load yet, so the device's own skins and gems are sent to it
        // instead.
        NewLogin();
    }));
}

// Makes a gamer the current one, after a login or after an account link that raises LoggedIn again
// for the same gamer. The event loop, stored credentials and renewal timer of the login before are
// replaced. OnLogin comes last so that it sees the finished state.
void XtraLifeServer::OnGamerLoggedIn(const Gamer& newGamer) {
    Gamer fresh = newGamer;  // newGamer may be the current gamer itself
    if (mGamer) mEventLoop.reset();
    mGamer = fresh;
    StoreLogin(fresh, "OnGamerLoggedIn");
    GamerId = fresh.GamerId;

    StartEventLoop();
    // The old session's timer must not fire for the new one. The server's session_renew_in sets
    // the next renewal; if it is missing or not positive, no timer is set.
    CancelRenewal();
    double renewIn = fresh.Data.is_object() ? fresh.Data.value("session_renew_in", 0.0) : 0.0;
    if (renewIn > 0) mRenewInvoke = Invoke([this] { RenewSession(); }, renewIn);
    mResumeRetrySeconds = RESUME_RETRY_FIRST_SECONDS;

    bool found = false;
    if (fresh.Data.contains("domains") && fresh.Data["domains"].is_array())
        for (auto& d : fresh.Data["domains"])
            if (d.is_object() && BundleString(d, "domain") == "private") {
                mGamerPrivateData = d;
                found = true;
                break;
            }
    if (!found && !mGamerPrivateData) mGamerPrivateData = Bundle::object();
    // From here on the cache gets a fixed shape for later readers: an object with "fs" and
    // "balance", a text in Skins and a number in Gems. An empty object ends up with "" and 0,
    // while usable values stay untouched.
    auto& data = *mGamerPrivateData;
    if (!data.is_object()) data = Bundle::object();
    auto& fs = BundleObjectMember(data, "fs");
    if (!fs.contains("Skins") || !fs["Skins"].is_string()) fs["Skins"] = "";
    auto& balance = BundleObjectMember(data, "balance");
    if (!balance.contains("Gems") || !balance["Gems"].is_number()) balance["Gems"] = 0;
    mConnecting = false;
    OnLogin();
}

// Stores id and secret as a pair and returns whether both were kept. The id is written only after
// the secret was accepted, and a failure of either puts the old pair back, so that an id is not
// left beside another account's secret.
bool XtraLifeServer::StoreLogin(const Gamer& gamer, const char* operation) {
    auto& device = (mContext ? *mContext : Ctx()).GetDevice();
    auto& settings = device.GetSettings();
    auto& credentials = device.Credentials();
    std::string oldId = settings.GetString(GAMER_ID_PREF_KEY);
    auto oldSecret = credentials.Get(GAMER_SECRET_PREF_KEY);
    if (oldId == gamer.GamerId && oldSecret == gamer.GamerSecret) return true;
    // The secret is a credential: protected storage, never the plain settings file.
    bool kept = credentials.Set(GAMER_SECRET_PREF_KEY, gamer.GamerSecret);
    if (kept) {
        settings.SetString(GAMER_ID_PREF_KEY, gamer.GamerId);
        // Takes the place of a result from SetString: if the settings cannot be saved, the pair
        // counts as not kept.
        kept = settings.CanSave();
    }
    if (kept) return true;
    log::Error("[XtraLife:{}] The login could not be stored ›› the next start resumes the one stored before",
               operation);
    // Back to the pair on disk, so that no later save writes half of the new one.
    if (oldSecret)
        credentials.Set(GAMER_SECRET_PREF_KEY, *oldSecret);
    else
        credentials.Delete(GAMER_SECRET_PREF_KEY);
    if (oldId.empty())
        settings.DeleteKey(GAMER_ID_PREF_KEY);
    else
        settings.SetString(GAMER_ID_PREF_KEY, oldId);
    return false;
}

void XtraLifeServer::CancelRenewal() {
    if (mRenewInvoke && GetScene()) GetScene()->GetScheduler().Cancel(mRenewInvoke);
    mRenewInvoke = 0;
}

// Made on first use and then stored, so that later event loops name the same device. Two random
// 32-bit values of eight hex digits each give 16 characters, and the buffer has one more for the
// closing zero: 0x1f and 0xab give "0000001f000000ab".
std::string XtraLifeServer::DeviceId() {
    auto& settings = (mContext ? *mContext : Ctx()).GetDevice().GetSettings();
    std::string id = settings.GetString(DEVICE_ID_PREF_KEY);
    if (id.empty()) {
        std::random_device rd;
        char buf[17];
        std::snprintf(buf, sizeof buf, "%08x%08x", rd(), rd());
        id = buf;
        settings.SetString(DEVICE_ID_PREF_KEY, id);
    }
    return id;
}

// The old loop is stopped first, even when there is no cloud or gamer to start a new one for.
// RenewSession calls this after changing the secret, so that the loop runs with the new one.
void XtraLifeServer::StartEventLoop() {
    mEventLoop.reset();
    if (!mCloud || !mGamer) return;
    mEventLoop = mCloud->StartEventLoop(*mGamer, "private", DeviceId());
    mEventLoop->Received.Subscribe([this](const Bundle& m) { OnEventReceived(m); });
}

// The caller captures the gamer id when it asks and passes it here when the answer comes. If A
// asked and B is logged in by then, the answer is dropped, so A's values do not land in B's cache.
bool XtraLifeServer::StillFor(const std::string& gamerId, const char* operation) const {
    if (mGamer && mGamer->GamerId == gamerId) return true;
    log::Warn("[XtraLife:{}] Answer for gamer {} ›› dropped: another gamer is logged in now", operation, gamerId);
    return false;
}

// Gets a new secret by resuming the current session with the present one. The gamer stays the
// same, so LoggedIn is not raised: the secret is replaced in mGamer and stored, the event loop
// restarts with it, and the next renewal is timed.
void XtraLifeServer::RenewSession() {
    mRenewInvoke = 0;
    if (!mCloud || !mGamer) return;
    // A renewed secret that cannot be stored would be lost at the next start while the stored one
    // runs out: the renewal waits until the data folder can be written again.
    if (!(mContext ? *mContext : Ctx()).GetDevice().CanKeepLogin()) {
        log::Error("[XtraLife:RenewSession] The data folder cannot be written ›› the session is renewed later");
        // The retry passes the same check again, so the renewal moves by 60 s at a time while the
        // folder stays blocked.
        mRenewInvoke = Invoke([this] { RenewSession(); }, 60.0);
        return;
    }
    std::string id = mGamer->GamerId;
    mCloud->ResumeSession(id, mGamer->GamerSecret, Guard([this, id](const Gamer* g, const CloudError* error) {
        if (!StillFor(id, "RenewSession")) return;
        if (error) return LogVeskException(*error);
        Info("[XtraLife:RenewSession] Session renewed");
        mGamer->GamerSecret = g->GamerSecret;
        StoreLogin(*mGamer, "RenewSession");
        StartEventLoop();
        double renewIn = g->Data.is_object() ? g->Data.value("session_renew_in", 0.0) : 0.0;
        if (renewIn > 0) mRenewInvoke = Invoke([this] { RenewSession(); }, renewIn);
    }));
}

// Writes the cached stored data back into the cached gamer, so that a later re-login of the same
// gamer (an account link) starts from the current values, not from those of the first login.
static void SyncGamerCache(std::optional<Gamer>& gamer, const std::optional<Bundle>& privateData) {
    if (!gamer || !privateData) return;
    auto& d = PrivateDomainOf(gamer->Data);
    d = *privateData;
    // The copied data may lack the domain name, as it does after NewLogin, and OnGamerLoggedIn
    // finds the entry by that name.
    d["domain"] = "private";
}

// Sets up a new account under a random guest name. The first try offers the device's skins and
// gems; if the server refuses with a reason other than AlreadySetUp, a second try offers none.
// That one is marked fresh, so another refusal ends there.
void XtraLifeServer::NewLogin(bool fresh) {
    Info("[XtraLife:NewLogin] New login");
    if (!mGamer || !mCloud) return;
    std::string firstName = "Guest" + std::to_string(mRandom.RangeInt(0, 2147483647));
    auto* profile = Profile();
    std::string skins = fresh ? std::string() : profile->OwnedSkins();
    int gems = fresh ? 0 : std::max(0, profile->Gems());
    Bundle params = {{"displayName", firstName}, {"skins", skins}, {"gems", gems}};
    mCloud->Batch(*mGamer, "NewLogin", params,
                  Guard([this, firstName, skins, gems, fresh](const Bundle* answer, const CloudError* error) {
                      if (error) return LogVeskException(*error);
                      Info("[XtraLife:NewLogin] Batch success ›› Done: " + answer->dump());
                      if (!BundleBool(*answer, "done")) {
                          log::Error("[XtraLife:NewLogin] Batch failed ›› Check batch log");
                          // The server does not take the device's values (over its cap, or items
                          // it does not sell): the account starts empty, and so does the profile.
                          auto reason = BundleString(*answer, "reason");
                          if (!fresh && !reason.empty() && reason != "AlreadySetUp") NewLogin(true);
                          return;
                      }
                      if (mGamer) BundleObjectMember(mGamer->Data, "profile")["displayName"] = firstName;
                      // The accepted values become the cache exactly as sent, without asking the
                      // server again.
                      mGamerPrivateData = Bundle{{"fs", {{"Skins", skins}}}, {"balance", {{"Gems", gems}}}};
                      SyncGamerCache(mGamer, mGamerPrivateData);
                      OnDataLoaded(firstName, skins, gems, CardCounts{}, 0);
                  }));
}

// Hands the cached values to OnDataLoaded without a server request; with no private data it
// reports empty skins and zeros.
void XtraLifeServer::DoLoadData() {
    std::string firstName = mGamer ? BundleString(mGamer->Data.value("profile", Bundle::object()), "displayName") : "";
    std::string skins;
    int currency = 0, additionalSlots = 0;
    CardCounts cards;
    if (mGamerPrivateData) {
        auto& d = *mGamerPrivateData;
        Bundle fs = d.is_object() && d.contains("fs") ? d["fs"] : Bundle::object();
        Bundle balance = d.is_object() && d.contains("balance") ? d["balance"] : Bundle::object();
        skins = BundleString(fs, "Skins");
        currency = ClampToInt(BundleInt(balance, "Gems"));
        additionalSlots = ClampToInt(BundleInt(balance, "additionalSlots"));
        // The balance holds gems, slots and cards side by side, so cards are picked out by the ids
        // the profile knows. A card the balance lacks gets no entry, rather than a 0.
        for (auto& id : Profile()->CardIds())
            if (balance.is_object() && balance.contains(id)) cards[id] = ClampToInt(BundleInt(balance, id));
    }
    OnDataLoaded(firstName, skins, currency, cards, additionalSlots);
}

// Makes sure the account has the given display name before the data is reported. A matching name
// skips the request; otherwise DoLoadData waits until the server has taken the name, and an error
// reports nothing.
void XtraLifeServer::LoadData(const std::string& firstName) {
    if (!RequireLoggedIn("LoadData")) return;
    auto current = BundleString(mGamer->Data.value("profile", Bundle::object()), "displayName");
    if (current == firstName) {
        DoLoadData();
        return;
    }
    std::string askedFor = mGamer->GamerId;
    mCloud->SetProfile(*mGamer, {{"displayName", firstName}},
                       Guard([this, firstName, askedFor](const Bundle* answer, const CloudError* error) {
                           if (!StillFor(askedFor, "LoadData")) return;
                           if (error) return LogVeskException(*error);
                           Info("[XtraLife:LoadData] ProfileSet success ›› Done: " + answer->dump());
                           if (mGamer) BundleObjectMember(mGamer->Data, "profile")["displayName"] = firstName;
                           DoLoadData();
                       }));
}

void XtraLifeServer::OnFacebookLogin(const std::string& firstName, const std::string& token, const std::string&) {
    Info("[XtraLife:OnFacebookLogin] Login with facebook " + firstName);
    ConvertAccount("facebook", "", token, firstName);
}

void XtraLifeServer::OnCustomLogin(const std::string& firstName, const std::string& customId,
                                   const std::string& network) {
    Info("[XtraLife:OnCustomLogin] Login with customId " + firstName);
    // The games service's signed token proves the id: the backend accepts no network login unchecked.
    std::string token;
    // The token is used only if the login came from this client's network; for another network it
    // stays empty.
    if (auto* g = GooglePlayServices::Get(); g && network == g->Client().Network()) token = g->Client().Token();
    ConvertAccount(network, customId, token, firstName);
}

// Links the current account to a network login, so a guest keeps the same gamer. If that login
// already belongs to an account (UserExists), DoLogin switches to it instead. On success LoggedIn
// is raised again with the cached gamer, which is why SyncGamerCache has to keep its data current.
void XtraLifeServer::ConvertAccount(const std::string& network, const std::string& accountId,
                                    const std::string& accountSecret, const std::string& firstName) {
    if (!RequireLoggedIn("ConvertAccount")) return;
    std::string askedFor = mGamer->GamerId;
    mCloud->Convert(
        *mGamer, network, accountId, accountSecret, LoginOptions(),
        Guard([this, network, accountId, accountSecret, firstName, askedFor](const Bundle* answer,
                                                                            const CloudError* error) {
            if (!StillFor(askedFor, "ConvertAccount")) return;
            if (error) {
                if (error->IsBackendError && BundleString(error->ServerData, "message") == "UserExists") {
                    DoLogin(network, accountId, accountSecret, firstName);
                    return;
                }
                // Nothing else will take the overlay the sign-in showed away.
                Profile()->HideBlockCanvas();
                LogVeskException(*error);
                return;
            }
            Info("[XtraLife:ConvertAccount] Convert account success ›› Done: " + answer->dump());
            if (!mGamer) return;
            // The account now logs in by that network, as the server recorded.
            if (mGamer->Network() == "anonymous") mGamer->Data["network"] = network;
            Gamer current = *mGamer;
            LoggedIn.Raise(current);
            LoadData(firstName);
        }));
}

// Switches to the account behind a network login. Local player data is cleared only after the
// storage check, so a switch turned down there leaves it untouched, and before the request, so
// that the new account's values do not meet the old ones.
void XtraLifeServer::DoLogin(const std::string& network, const std::string& accountId,
                             const std::string& accountSecret, const std::string& firstName) {
    if (!RequireCloud("DoLogin")) return;
    // Switching to another account whose login cannot be stored would lose it at the next start:
    // the current account stays.
    if (!(mContext ? *mContext : Ctx()).GetDevice().CanKeepLogin()) {
        log::Error("[XtraLife:DoLogin] The data folder cannot be written ›› staying on the current account");
        AccountNotice = "Your data folder cannot be written: sign in again once it can.";
        Profile()->HideBlockCanvas();
        return;
    }
    auto* profile = Profile();
    profile->ClearData();
    profile->HideFreeChestCanvas();
    profile->HideChestCanvas();
    auto seq = ++mLoginSeq;
    mCloud->Login(network, accountId, accountSecret, LoginOptions(),
                  Guard([this, firstName, seq](const Gamer* g, const CloudError* error) {
                      if (seq != mLoginSeq) return;  // another login started since
                      if (error) {
                          Profile()->HideBlockCanvas();
                          LogVeskException(*error);
                          return;
                      }
                      Info("[XtraLife:DoLogin] Login success ›› Logged In Gamer: " + g->ToString());
                      LoggedIn.Raise(*g);
                      GetCatalogItems();
                      LoadData(firstName);
                  }));
}

// The account is let go only once the server has answered; an error leaves the login as it was.
// LoggedOut is raised last, because its handler goes straight on to the next login.
void XtraLifeServer::LogOut() {
    Info("[XtraLife:LogOut] Logout");
    if (!RequireLoggedIn("LogOut")) return;
    mCloud->Logout(*mGamer, Guard([this](const bool* ok, const CloudError* error) {
        if (error) return LogVeskException(*error);
        Info(std::string("[XtraLife:LogOut] Logout success ›› Successful: ") + (*ok ? "True" : "False"));
        // The sign-in clients let go of their users too: otherwise the next guest login would link
        // straight back into the account just left, leaving that guest behind unused.
        if (auto* google = GooglePlayServices::Get()) google->Client().SignOut();
        if (auto* facebook = Login::Get()) facebook->Client().SignOut();
        CancelRenewal();
        mGamer.reset();
        LoggedOut.Raise();
    }));
}

// The stored pair must be gone before AutoLogin, which would otherwise resume the account just
// left; without it, a new anonymous account is asked for.
void XtraLifeServer::OnGamerLoggedOut() {
    auto& device = (mContext ? *mContext : Ctx()).GetDevice();
    device.GetSettings().DeleteKey(GAMER_ID_PREF_KEY);
    device.Credentials().Delete(GAMER_SECRET_PREF_KEY);
    mEventLoop.reset();
    CancelRenewal();
    mGamer.reset();
    // OnGamerLoggedIn keeps existing private data when a login brings none, so the old account's
    // must not remain.
    mGamerPrivateData.reset();
    AutoLogin();
}

// The server carries out the purchase, and its answer gives the resulting skin list and gem count,
// which replace the cached ones. Once the request is out, callback gets true only for a confirmed
// purchase, and false for an error, a refusal or an answer for another gamer.
void XtraLifeServer::BuyItem(const std::string& itemId, std::uint32_t price, std::function<void(bool)> callback) {
    if (!RequireLoggedIn("BuyItem")) return;
    Bundle params = {{"itemId", itemId}, {"price", price}};
    std::string askedFor = mGamer->GamerId;
    mCloud->Batch(*mGamer, "BuyItem", params, Guard([this, callback, askedFor](const Bundle* answer, const CloudError* error) {
                      if (!StillFor(askedFor, "BuyItem")) {
                          if (callback) callback(false);
                          return;
                      }
                      if (error) {
                          LogVeskException(*error);
                          if (callback) callback(false);
                          return;
                      }
                      Info("[XtraLife:BuyItem] Batch success ›› Done: " + answer->dump());
                      if (!BundleBool(*answer, "done")) {
                          log::Error("[XtraLife:BuyItem] Batch failed ›› Check batch log");
                          if (answer->contains("gems")) {
                              // The gem count is put into the shape of a transaction error,
                              // {"balance": {"Gems": 30}}, so that FollowRefusal can read it.
                              CloudError refusal;
                              refusal.ServerData = {{"balance", {{"Gems", BundleInt(*answer, "gems")}}}};
                              FollowRefusal(refusal, "Gems");
                          }
                          if (callback) callback(false);
                          return;
                      }
                      if (mGamerPrivateData) {
                          BundleObjectMember(*mGamerPrivateData, "fs")["Skins"] = BundleString(*answer, "skins");
                          BundleObjectMember(*mGamerPrivateData, "balance")["Gems"] = BundleInt(*answer, "gems");
                          SyncGamerCache(mGamer, mGamerPrivateData);
                      }
                      if (callback) callback(true);
                  }));
}

// The amount is a change while the answer holds the new total, which overwrites the cached one:
// adding 20 to 100 caches the 120 that the server reports.
void XtraLifeServer::AddGems(int amount) {
    if (!RequireLoggedIn("AddGems")) return;
    PostTransaction({{"Gems", amount}}, "Gems gain",
                        Guard([this](const Bundle* answer, const CloudError* error) {
                            if (error) {
                                LogVeskException(*error);
                                return FollowRefusal(*error, "Gems");
                            }
                            Info("[XtraLife:AddGems] Transaction success ›› Done: " + answer->dump());
                            if (mGamerPrivateData) {
                                BundleObjectMember(*mGamerPrivateData, "balance")["Gems"] =
                                    BundleInt(answer->value("balance", Bundle::object()), "Gems");
                                SyncGamerCache(mGamer, mGamerPrivateData);
                            }
                        }));
}

// Works like AddGems on the balance entry named by the card id. On an error the refusal is
// followed before callback(false), so the caller already finds the corrected count if the server
// sent one.
void XtraLifeServer::AddCards(const std::string& id, int amount, std::function<void(bool)> callback) {
    if (!RequireLoggedIn("AddCards")) return;
    PostTransaction({{id, amount}}, "Card amount change",
                        Guard([this, id, callback](const Bundle* answer, const CloudError* error) {
                            if (error) {
                                LogVeskException(*error);
                                FollowRefusal(*error, id);
                                if (callback) callback(false);
                                return;
                            }
                            Info("[XtraLife:AddCards] Transaction success ›› Done: " + answer->dump());
                            if (mGamerPrivateData) {
                                BundleObjectMember(*mGamerPrivateData, "balance")[id] =
                                    BundleInt(answer->value("balance", Bundle::object()), id);
                                SyncGamerCache(mGamer, mGamerPrivateData);
                            }
                            if (callback) callback(true);
                        }));
}

// Sends the change at once if none is under way, otherwise leaves it in the queue. With one in
// flight, totals come back in sending order and an older one cannot overwrite a newer: two gains
// of 5 on 100 give 105, then 110.
void XtraLifeServer::PostTransaction(Bundle tx, std::string description, CloudCallback<Bundle> done) {
    mTransactions.push_back({std::move(tx), std::move(description), std::move(done)});
    if (!mTransactionInFlight) SendNextTransaction();
}

void XtraLifeServer::SendNextTransaction() {
    // Cleared first and set again only when something is sent; left set with an empty queue, it
    // would keep PostTransaction from starting the next change.
    mTransactionInFlight = false;
    if (mTransactions.empty()) return;
    if (!IsLoggedIn()) {
        // Logged out meanwhile: the changes were the old account's.
        mTransactions.clear();
        return;
    }
    auto next = std::move(mTransactions.front());
    mTransactions.pop_front();
    mTransactionInFlight = true;
    mCloud->Transaction(*mGamer, next.Tx, next.Description,
                        Guard([this, done = std::move(next.Done)](const Bundle* answer, const CloudError* error) {
                            // The flag is still set while done runs, so a change posted from
                            // inside it is queued and sent in turn by the call below. Errors pass
                            // this way too, so one failed change does not stop the queue.
                            if (done) done(answer, error);
                            SendNextTransaction();
                        }));
}

// Takes over the server's value for one key: an error carrying {"balance": {"Gems": 30}} puts 30
// into the cache first and then hands it to the profile.
void XtraLifeServer::FollowRefusal(const CloudError& error, const std::string& key) {
    // Only a refusal that says what the server holds is followed; a lost request changes nothing.
    if (!error.ServerData.is_object() || !error.ServerData.contains("balance")) return;
    const Bundle& balance = error.ServerData["balance"];
    if (!balance.is_object()) return;
    int value = ClampToInt(BundleInt(balance, key));
    if (mGamerPrivateData) {
        BundleObjectMember(*mGamerPrivateData, "balance")[key] = value;
        SyncGamerCache(mGamer, mGamerPrivateData);
    }
    log::Warn("[XtraLife:FollowRefusal] The server refused a change of {} ›› local value is now {}", key, value);
    Profile()->FollowServerBalance(key, value);
}

void XtraLifeServer::GetCatalogItems() {
    Info("[XtraLife:GetCatalogItems] Get catalog items");
    if (!RequireCloud("GetCatalogItems") || !mGamer) return;
    mCloud->GetValue(*mGamer, "Catalog", Guard([this](const Bundle* answer, const CloudError* error) {
                         if (error) return LogVeskException(*error);
                         Info("[XtraLife:GetCatalogItems] GetValue success ›› Keys Values: " + answer->dump());
                         Bundle result = answer->value("result", Bundle::object());
                         if (result.is_object() && result.contains("Catalog") && result["Catalog"].is_array())
                             for (auto& entry : result["Catalog"]) {
                                 auto gems = BundleInt(entry.is_object() ? entry.value("Price", Bundle::object())
                                                                         : Bundle::object(),
                                                       "Gems");
                                 // Prices are unsigned, so the number is clamped before the cast:
                                 // -3 becomes 0 instead of a huge price.
                                 auto price = static_cast<std::uint32_t>(std::clamp<long long>(gems, 0, UINT32_MAX));
                                 mStoreItems.emplace_back(BundleString(entry, "ItemId"), price);
                             }
                         OnStoreItemReceived();
                     }));
}

void XtraLifeServer::GetFeaturedYoutuber() {
    Info("[XtraLife:GetFeaturedYoutuber] Get featured youtuber");
    if (!RequireCloud("GetFeaturedYoutuber") || !mGamer) return;
    mCloud->GetValue(*mGamer, "Youtuber", Guard([this](const Bundle* answer, const CloudError* error) {
                         if (error) return LogVeskException(*error);
                         Info("[XtraLife:GetFeaturedYoutuber] GetValue success ›› Keys Values: " + answer->dump());
                         Bundle result = answer->value("result", Bundle::object());
                         // Calling value on a JSON type other than an object throws, so such a
                         // result is replaced by an empty object.
                         Bundle yt = result.is_object() ? result.value("Youtuber", Bundle::object()) : Bundle::object();
                         YoutuberName = BundleString(yt, "YoutuberName");
                         YoutuberChannel = BundleString(yt, "Channel");
                         OnYoutuberReceived();
                     }));
}

void XtraLifeServer::GetLastVersion() {
    if (!mCloud || !mGamer) return;
    mCloud->GetValue(*mGamer, "Version", Guard([this](const Bundle* answer, const CloudError* error) {
                         if (error) return LogVeskException(*error);
                         Info("[XtraLife:Version] GetValue success ›› Keys Values: " + answer->dump());
                         // Narrowed to float, so a version 1.1 held here does not equal the double
                         // 1.1; compare it with float values.
                         NumVersion = static_cast<float>(BundleDouble(answer->value("result", Bundle::object()), "Version"));
                         OnVersionReceived();
                     }));
}

// Gives a failed request one second chance. The first failure marks the request and delays it; a
// second failure finds the mark and aborts, so a server that stays down does not cause endless
// retries.
void XtraLifeServer::RetryFailedRequestOnce(FailedRequest& request) {
    if (request.UserMark == RETRY_MARK) {
        log::Error("[XtraLife:RetryFailedRequestOnce] HTTP request failed ›› Abort ({})", request.Url);
        request.Abort();
        return;
    }
    log::Warn("[XtraLife:RetryFailedRequestOnce] HTTP request failed ›› Retry in {}ms ({})", HTTP_REQUEST_RETRY_DELAY,
              request.Url);
    request.UserMark = RETRY_MARK;
    request.RetryIn(HTTP_REQUEST_RETRY_DELAY);
}

void XtraLifeServer::OnEventReceived(const Bundle& message) {
    // A text event is unwrapped first, since dump would add quotes and escapes.
    log::Warn("[XtraLife:OnEventReceived] Event -› {}", message.is_string() ? message.get<std::string>() : message.dump());
}

void XtraLifeServer::LogUnhandledException(const CloudError& error) {
    log::Warn("[XtraLife:LogUnhandledException] Unhandled exception -›");
    LogVeskException(error);
}

// Logs a local failure by its own description, and a backend error by status, code and text, with
// the server data if there is any. It changes no state, so callers do their own cleanup, such as
// clearing mConnecting or hiding the overlay.
void XtraLifeServer::LogVeskException(const CloudError& error) {
    if (!error.IsBackendError) {
        log::Error("[XtraLife:LogVeskException] Exception ›› {}", error.Describe());
        return;
    }
    std::string data = error.ServerData.is_null() ? "" : error.ServerData.dump();
    if (!data.empty())
        log::Error("[XtraLife:LogVeskException] Exception ›› ({}) {}: {} ›› {}", error.HttpStatus, error.Code,
                   error.Text, data);
    else
        log::Error("[XtraLife:LogVeskException] Exception ›› ({}) {}: {}", error.HttpStatus, error.Code, error.Text);
}

}  // namespace kravo
