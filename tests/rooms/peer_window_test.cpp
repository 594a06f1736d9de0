// The room server's narrowed ENet peer window: a connect burst wider than its margin still gets
// in, and peers at the top of the window keep being served after the ones below them leave.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "rooms/rooms_fixture.h"
#include "server/rooms/peer_window.h"

using namespace kravo;
using namespace kravo::test;

namespace {

constexpr std::size_t CAPACITY = 1000;
constexpr std::size_t CROWD = PeerWindow::MARGIN + 144;  // one connect burst wider than the margin

struct WindowRig {
    ENetHost* Server = nullptr;
    PeerWindow Window;
    std::size_t Received = 0;

    WindowRig() {
        ENetAddress a{};
        enet_address_set_host_ip(&a, "127.0.0.1");
        a.port = 0;
        Server = enet_host_create(&a, CAPACITY, wire::CHANNEL_COUNT, 0, 0);
        if (Server) Window.Attach(Server);
    }
    ~WindowRig() {
        Window.Release();
        if (Server) enet_host_destroy(Server);
    }
    std::uint16_t Port() const {
        ENetAddress a{};
        enet_socket_get_address(Server->socket, &a);
        return a.port;
    }
    // One server round, as the room server runs it: events, then the window fitted.
    void Round() {
        ENetEvent ev;
        while (enet_host_service(Server, &ev, 0) > 0)
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                ++Received;
                enet_packet_destroy(ev.packet);
            }
        Window.Fit();
    }
    std::size_t HighestInUse() const {
        std::size_t top = 0;
        for (std::size_t i = 0; i < CAPACITY; ++i)
            if (Server->peers[i].state != ENET_PEER_STATE_DISCONNECTED) top = i + 1;
        return top;
    }
    template <class Done>
    bool Until(RawCrowd& crowd, Done done, double seconds = 30) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            Round();
            crowd.Service();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
};

}  // namespace

TEST(RoomsPeerWindow, AConnectBurstWiderThanTheMarginGetsInAndTheTopPeersStayServed) {
    WindowRig rig;
    ASSERT_NE(rig.Server, nullptr);
    EXPECT_EQ(rig.Server->peerCount, PeerWindow::MARGIN);  // nothing in use yet

    RawCrowd crowd(CROWD);
    ASSERT_NE(crowd.Host, nullptr);
    crowd.Connect(rig.Port());
    ASSERT_TRUE(rig.Until(crowd, [&] { return crowd.Count(&RawCrowd::Member::Connected) == CROWD; }))
        << crowd.Count(&RawCrowd::Member::Connected) << " of " << CROWD << " connected";
    EXPECT_GE(rig.Server->peerCount, rig.HighestInUse());
    EXPECT_LE(rig.Server->peerCount, rig.HighestInUse() + PeerWindow::MARGIN);

    // The lower half leaves: the window must not close over the peers above them.
    for (std::size_t i = 0; i < CROWD / 2; ++i) enet_peer_disconnect(crowd.Members[i].Peer, 0);
    ASSERT_TRUE(rig.Until(crowd, [&] { return rig.Server->connectedPeers == CROWD - CROWD / 2; }));
    ASSERT_GE(rig.Server->peerCount, rig.HighestInUse());

    // Every peer still connected is heard and hears the server.
    for (std::size_t i = CROWD / 2; i < CROWD; ++i) {
        ENetPacket* p = enet_packet_create("up", 2, ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(crowd.Members[i].Peer, 0, p);
    }
    enet_host_flush(crowd.Host);
    ASSERT_TRUE(rig.Until(crowd, [&] { return rig.Received == CROWD - CROWD / 2; })) << rig.Received << " heard";
    ENetPacket* down = enet_packet_create("down", 4, ENET_PACKET_FLAG_RELIABLE);
    enet_host_broadcast(rig.Server, 0, down);
    enet_host_flush(rig.Server);
    EXPECT_TRUE(rig.Until(crowd, [&] {
        for (std::size_t i = CROWD / 2; i < CROWD; ++i)
            if (crowd.Members[i].Received == 0) return false;
        return true;
    }));
    for (std::size_t i = CROWD / 2; i < CROWD; ++i) EXPECT_FALSE(crowd.Members[i].Disconnected) << i;

    rig.Window.Release();
    EXPECT_EQ(rig.Server->peerCount, CAPACITY);  // enet_host_destroy resets every allocated slot
}
