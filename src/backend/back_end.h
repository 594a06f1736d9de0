#pragma once
// The backend facade: the game's one door to its account service. This base does nothing; the cloud
// client derives from it.
//
// NOTE for the backend's owner: this first cut holds only what the profile calls (connect, log out,
// login state, gamer id, DataLoaded). It is yours to fill in and reshape; keep these names.
#include <map>
#include <string>

#include "platform/context.h"
#include "platform/event.h"

namespace kravo {

// Card id (or "additionalSlots") to number of copies.
using CardCounts = std::map<std::string, int>;

class BackEnd {
public:
    BackEnd() {
        // The first backend created in a client wins.
        if (auto* c = ClientContext::Current(); c && !c->Find<BackEnd>()) {
            c->Register<BackEnd>(this);
            mContext = c;
        }
    }
    virtual ~BackEnd() {
        if (mContext) mContext->Unregister<BackEnd>(this);
    }
    BackEnd(const BackEnd&) = delete;
    BackEnd& operator=(const BackEnd&) = delete;

    static BackEnd* Get() { return GetManager<BackEnd>(); }

    std::string GamerId;

    // firstName, skins (ids each followed by ';'), currency, cards, additionalSlots.
    Event<const std::string&, const std::string&, int, const CardCounts&, int> DataLoaded;

    virtual bool IsLoggedIn() const { return false; }
    virtual bool IsGuest() const { return true; }
    // A connection (login) request was sent and has not been answered yet; the profile sends no
    // second one meanwhile.
    virtual bool IsConnecting() const { return false; }
    virtual void ConnectToBackEnd() {}
    virtual void LogOut() {}

    virtual void OnDataLoaded(const std::string& firstName, const std::string& skins, int currency,
                              const CardCounts& cards, int additionalSlots) {
        if (DataLoaded.Count() > 0) DataLoaded.Raise(firstName, skins, currency, cards, additionalSlots);
    }

private:
    ClientContext* mContext = nullptr;
};

}  // namespace kravo
