/*
 * Addresses and the timing of the opinion question are read from JSON settings, and the code opens
 * those addresses and chains dialogs around them. Construction loads the settings and registers
 * the object, Start subscribes to the backend's version event, and OnDestroy undoes both. Dialogs
 * wait in one queue, and the flow moves on when a button's callback queues the next dialog or
 * opens an address. Saved player data and mAskedThisRun together decide whether the opinion is
 * asked.
 */
#include "engagement/mobile_native_popup.h"

#include <charconv>

#include "backend/back_end.h"
#include "engagement/utils.h"
#include "platform/context.h"
#include "platform/data.h"
#include "platform/log.h"
#include "profile/player_data.h"

namespace kravo {

// ---- links ----------------------------------------------------------------------------------

void Links::OpenTerms() const { Utils::OpenUrl(TermsUrl); }
void Links::OpenPrivacy() const { Utils::OpenUrl(PrivacyUrl); }
void Links::OpenChangeLog() const { Utils::OpenUrl(ChangeLogUrl); }
void Links::OpenCopyright() const { Utils::OpenUrl(CopyrightUrl); }
void Links::OpenAndroid() const { Utils::OpenUrl(AndroidUrl); }

void OpenLink::OnLinkClicked() const { Utils::OpenUrl(URL); }

// ---- the popup ------------------------------------------------------------------------------

MobileNativePopup::MobileNativePopup() {
    // Load assigns field by field, so an error part way keeps what was already read. Init stands
    // outside the try, so the object is registered even without its file.
    try {
        const auto j = data::LoadJson(DATA_FILE);
        Load(data::Reader(j, DATA_FILE));
    } catch (const data::DataError& e) {
        log::Error("{}; the links keep their defaults", e.what());
    }
    Init();
}

// A DataError is not caught here: it leaves the constructor before Init, so nothing gets
// registered.
MobileNativePopup::MobileNativePopup(const data::Reader& r) {
    Load(r);
    Init();
}

MobileNativePopup::~MobileNativePopup() { OnDestroy(); }

MobileNativePopup* MobileNativePopup::Get() { return GetManager<MobileNativePopup>(); }

void MobileNativePopup::Load(const data::Reader& r) {
    MenuLinks.PrivacyUrl = r.Get<std::string>("PrivacyUrl", "");
    MenuLinks.TermsUrl = r.Get<std::string>("TermsUrl", "");
    MenuLinks.ChangeLogUrl = r.Get<std::string>("ChangeLogUrl", "");
    MenuLinks.CopyrightUrl = r.Get<std::string>("CopyrightUrl", "");
    MenuLinks.AndroidUrl = r.Get<std::string>("AndroidUrl", "");
    Website.URL = r.Get<std::string>("WebsiteUrl", "");
    // Missing store and mail entries keep the header's values, because the current value is the
    // fallback; a missing menu link becomes empty.
    AndroidStorePage = r.Get<std::string>("AndroidStorePage", AndroidStorePage);
    IosStorePage = r.Get<std::string>("IosStorePage", IosStorePage);
    ContactMail = r.Get<std::string>("ContactMail", ContactMail);
    OpinionAfterMatches = r.Get<int>("OpinionAfterMatches", OpinionAfterMatches);
}

void MobileNativePopup::Init() {
    Name = "MobileNativePopup";
    mContext = &Ctx();
    mContext->Register<MobileNativePopup>(this);
}

void MobileNativePopup::Start() {
    // A token of 0 means not subscribed, so a second Start adds no second handler.
    if (auto* backend = BackEnd::Get(); backend && !mVersionToken)
        mVersionToken = backend->VersionReceived.Subscribe([this] { OnVersionReceived(); });
}

void MobileNativePopup::OnDestroy() {
    // A null mContext marks a finished teardown, since the destructor calls this again.
    if (!mContext) return;
    if (auto* backend = BackEnd::Get(); backend && mVersionToken) backend->VersionReceived.Unsubscribe(mVersionToken);
    mVersionToken = 0;
    mContext->Unregister<MobileNativePopup>(this);
    mContext = nullptr;
}

bool MobileNativePopup::IsOlderThan(const std::string& gameVersion, float backendVersion) {
    // "1.25" reads as 1.25 and is older than 1.3. "1.2.3" stops at the second dot with text left
    // over, so the answer is false, as it is for an empty text.
    const std::string head = gameVersion.substr(0, 5);
    float v = 0;
    auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), v);
    if (ec != std::errc() || end != head.data() + head.size()) return false;
    return v < backendVersion;
}

void MobileNativePopup::OnVersionReceived() {
    auto* backend = BackEnd::Get();
    // Calling an empty std::function would throw, so an unset source ends the check.
    if (!backend || !GameVersionSource) return;
    if (!IsOlderThan(GameVersionSource(), backend->NumVersion)) return;
    Dialogs.Show({"New Version Available!", "A new version is Available. Get it now!", {{"Update", [this] { RateUs(); }}},
                  {}});
}

void MobileNativePopup::SetHasRate(bool value) {
    auto* pd = PlayerData::Get();
    if (!pd || pd->MyCookieData.HasRate == value) return;
    pd->MyCookieData.HasRate = value;
    pd->Save();
}

bool MobileNativePopup::OpinionConditionsHold() const {
    auto* pd = PlayerData::Get();
    return pd && !mAskedThisRun && !pd->MyCookieData.HasRate &&
           pd->MyCookieData.PreviousMatches >= OpinionAfterMatches;
}

bool MobileNativePopup::MaybeAskUsersOpinion() {
    if (!OpinionConditionsHold()) return false;
    AskUsersOpinion();
    return true;
}

void MobileNativePopup::AskUsersOpinion() {
    // Set on showing, not on answering: a dismissed question stays away for this run, but HasRate
    // is still false and a later run may ask again.
    mAskedThisRun = true;
    // Either answer counts as answered; "Remind Me Later" on the rating dialog takes it back.
    Dialogs.Show({"Your Opinion Matters !",
                  "Do you like your experience with Kravo.io so far ?",
                  {{"Yeah I love it !",
                    [this] {
                        SetHasRate(true);
                        ShowRateUs();
                    }},
                   {"Not so much",
                    [this] {
                        SetHasRate(true);
                        ShowFeedback();
                    }}},
                  [] { log::Info("dismiss listener"); }});
}

// HasRate is already true when the opinion dialog leads here. "No, Thanks" and dismissing leave it
// so, while "Remind Me Later" clears it; mAskedThisRun stays set, so the reminder waits for
// another run.
void MobileNativePopup::ShowRateUs() {
    Dialogs.Show({"rate us",
                  "Please rate us to let people knows more about us",
                  {{"Rate Us", [this] { RateUs(); }},
                   {"No, Thanks", [] {}},
                   {"Remind Me Later", [this] { SetHasRate(false); }}},
                  [] { log::Info("rate us dialog dismissed :("); }});
}

void MobileNativePopup::ShowFeedback() {
    Dialogs.Show({"Your Opinion Matters !",
                  "Please explain to us why",
                  {{"Send an email", [this] { SendAnEmail(); }}, {"No thanks you", [] {}}},
                  [] { log::Info("dismiss listener"); }});
}

void MobileNativePopup::RateUs() { Utils::OpenUrl(AndroidStorePage); }

void MobileNativePopup::SendAnEmail() { Utils::OpenUrl(ContactMail); }

// ---- quit on Escape -------------------------------------------------------------------------

void QuitOnEscapeOrBack::Update() {
    if (!CurrentInput().GetKeyDown("escape")) return;
    // Raised before Quit, so subscribers hear of the key even when no Quit is set.
    QuitRequested.Raise();
    if (Quit) Quit();
}

}  // namespace kravo
