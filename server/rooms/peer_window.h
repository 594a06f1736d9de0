#pragma once

#include <cstddef>

#include <enet/enet.h>

namespace kravo {

// ENet walks every allocated peer slot, connected or not, on each service and flush: a host
// made for 4,000 clients that serves 300 spends most of a round stepping over empty slots.
// PeerWindow narrows the host's visible slots (ENetHost::peerCount) to just above the highest
// slot in use plus a margin for new connections. ENet gives a new connection the lowest free
// slot and ignores datagrams for slots past peerCount, so the window never drops below a slot
// in use; a burst of connects larger than the margin is answered a round later (ENet clients
// repeat their connect). The full count is restored before the host is destroyed.
class PeerWindow {
public:
    static constexpr std::size_t MARGIN = 256;

    void Attach(ENetHost* host) {
        mHost = host;
        mCapacity = host ? host->peerCount : 0;
        Fit();
    }
    // Once a round, after the events are handled.
    void Fit() {
        if (!mHost) return;
        std::size_t top = mHost->peerCount;
        while (top > 0 && mHost->peers[top - 1].state == ENET_PEER_STATE_DISCONNECTED) --top;
        std::size_t want = top + MARGIN;
        mHost->peerCount = want < mCapacity ? want : mCapacity;
    }
    // Before enet_host_destroy, which resets every allocated slot.
    void Release() {
        if (mHost) mHost->peerCount = mCapacity;
        mHost = nullptr;
    }

private:
    ENetHost* mHost = nullptr;
    std::size_t mCapacity = 0;
};

}  // namespace kravo
