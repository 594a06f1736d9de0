/*
 * Connects a networked object's named handlers and stream callbacks to its RoomClient. Outgoing
 * calls and destroy requests are forwarded to the client, while received calls come in through
 * Dispatch(), which looks up the handler by name. An endpoint without a client or view id sends
 * nothing and is not controlled by this player.
 */
#include "platform/net/net_view.h"

#include "platform/net/room_client.h"

namespace kravo {

NetView::~NetView() {
    // The client must drop this view before its memory goes away.
    if (mClient) mClient->ForgetView(*this);
}

int NetView::ControllerId() const {
    if (mOwnerId != 0) return mOwnerId;
    // Without an owner, control follows whoever is the master client now.
    return mClient ? mClient->MasterClientId() : 0;
}

bool NetView::IsMine() const {
    if (!mClient || mViewId == 0) return false;
    int local = mClient->LocalPlayerId();
    // Id 0 means no player here; without this test it would match a controller id of 0.
    return local != 0 && ControllerId() == local;
}

void NetView::On(std::string_view name, Handler handler) { mHandlers[std::string(name)] = std::move(handler); }

void NetView::Off(std::string_view name) { mHandlers.erase(std::string(name)); }

bool NetView::HasHandler(std::string_view name) const { return mHandlers.count(std::string(name)) != 0; }

void NetView::Send(std::string_view name, const RpcTarget& target, NetArgs args, NetDelivery delivery) {
    if (!mClient || mViewId == 0) {
        log::Warn("call {} on an unbound view is not sent", name);
        return;
    }
    mClient->SendCall(*this, name, target, std::move(args), delivery);
}

void NetView::SetStream(StreamWriter writer, StreamReader reader) {
    mStreamWriter = std::move(writer);
    mStreamReader = std::move(reader);
}

void NetView::NetworkDestroy() {
    if (mClient) mClient->Destroy(*this);
}

void NetView::Dispatch(std::string_view name, const NetArgs& args, const NetCallInfo& info) {
    auto it = mHandlers.find(std::string(name));
    // A call with no registered handler is logged and dropped, not kept for a later On().
    if (it == mHandlers.end()) {
        log::Warn("call {} on view {} has no handler", name, mViewId);
        return;
    }
    Handler h = it->second;  // the handler may replace itself
    h(args, info);
}

void NetView::WriteStream(NetArgs& out) const {
    if (mStreamWriter) mStreamWriter(out);
}

void NetView::ReadStream(const NetArgs& in, const NetCallInfo& info) const {
    if (mStreamReader) mStreamReader(in, info);
}

}  // namespace kravo
