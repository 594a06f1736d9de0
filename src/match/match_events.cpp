/*
 * Looks the feed up in the current client context on every call instead of keeping a pointer, so
 * switching the current context also switches which listeners hear a raised event.
 */
#include "match/match_events.h"

#include <memory>

#include "platform/context.h"

namespace kravo {

MatchEvents* MatchEvents::Get() {
    ClientContext* ctx = ClientContext::Current();
    return ctx ? ctx->Find<MatchEvents>() : nullptr;
}

void MatchEvents::Raise(const MatchEvent& e) {
    if (MatchEvents* feed = Get()) feed->Happened.Raise(e);
}

MatchEvents& MatchEvents::Install(ClientContext& ctx) {
    if (MatchEvents* feed = ctx.Find<MatchEvents>()) return *feed;
    return ctx.Own(std::make_unique<MatchEvents>());
}

}  // namespace kravo
