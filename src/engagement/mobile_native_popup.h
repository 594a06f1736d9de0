#pragma once
// Small pieces around the game: the opinion and rating dialogs (happy players are led to the
// store's rating page, unhappy ones to an e-mail), the newer-version notice, the outbound links of
// the menus and the quit-on-Escape helper. Addresses and the opinion's timing come from
// data/engagement/links.json.
//
//   auto* popup = scene.Spawn<MobileNativePopup>();
//   popup->GameVersionSource = [] { return Matchmaking::Get()->GameVersion; };
//   popup->MaybeAskUsersOpinion();   // the home menu, back from a match
#include <functional>
#include <string>

#include "engagement/native_dialog.h"
#include "platform/event.h"
#include "platform/object.h"

namespace kravo {

class ClientContext;
namespace data {
class Reader;
}

// The addresses of the menus' outbound links.
struct Links {
    std::string PrivacyUrl, TermsUrl, ChangeLogUrl, CopyrightUrl, AndroidUrl;
    void OpenTerms() const;
    void OpenPrivacy() const;
    void OpenChangeLog() const;
    void OpenCopyright() const;
    void OpenAndroid() const;
};

// A button that opens one address.
struct OpenLink {
    std::string URL;
    void OnLinkClicked() const;
};

class MobileNativePopup : public Object {
public:
    static constexpr const char* DATA_FILE = "engagement/links.json";

    // Reads DATA_FILE (a broken file is logged and the defaults stay); registers as the instance.
    MobileNativePopup();
    explicit MobileNativePopup(const data::Reader& r);
    ~MobileNativePopup() override;
    static MobileNativePopup* Get();

    // The running application's version text (Matchmaking.GameVersion); the game sets it.
    std::function<std::string()> GameVersionSource;
    DialogKit Dialogs;
    Links MenuLinks;
    // The game's website, from the settings panel.
    OpenLink Website;
    // Store pages and the contact address.
    std::string AndroidStorePage = "https://kravo.io/download";
    std::string IosStorePage = "https://kravo.io/download";
    std::string ContactMail = "mailto:contact@kravo.io?subject=&body=";
    // The opinion is asked once per run, on the menu, after this many matches, until answered.
    int OpinionAfterMatches = 5;

    void AskUsersOpinion();
    // The opinion dialog when its conditions hold; true when shown.
    bool MaybeAskUsersOpinion();
    bool OpinionConditionsHold() const;
    void RateUs();
    void SendAnEmail();
    // The version check of the backend's "Version" (also run on the backend's event).
    void OnVersionReceived();
    // gameVersion's first five characters read as a decimal number, compared with the backend's
    // number as the same float; a text that is no number is never older.
    static bool IsOlderThan(const std::string& gameVersion, float backendVersion);

protected:
    void Start() override;
    void OnDestroy() override;

private:
    void Load(const data::Reader& r);
    void Init();
    void ShowRateUs();
    void ShowFeedback();
    void SetHasRate(bool value);
    ClientContext* mContext = nullptr;
    SubscriptionToken mVersionToken = 0;
    bool mAskedThisRun = false;
};

// Quits the application when Escape (the back key on phones) is pressed. The front end gives it
// the way to quit; screens that ask first (the home menu) set their own Quit.
class QuitOnEscapeOrBack : public Object {
public:
    std::function<void()> Quit;
    Event<> QuitRequested;

protected:
    void Update() override;
};

}  // namespace kravo
