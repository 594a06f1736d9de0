// The flush's datagrams go to the kernel many to a system call, in order and whole, and only
// those of the batch's own socket and thread are held.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/net/enet_init.h"
#include "server/rooms/send_batch.h"

using namespace kravo;

namespace {

// A plain UDP socket on loopback that reads what has arrived without waiting.
struct Receiver {
    int Fd = socket(AF_INET, SOCK_DGRAM, 0);
    ENetAddress Address{};

    Receiver() {
        int size = 4 << 20;
        setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &len);
        Address.host = a.sin_addr.s_addr;
        Address.port = ntohs(a.sin_port);
    }
    ~Receiver() { close(Fd); }

    std::vector<std::string> Arrived() {
        std::vector<std::string> out;
        char buf[8192];
        for (ssize_t n; (n = recv(Fd, buf, sizeof buf, MSG_DONTWAIT)) >= 0;) out.emplace_back(buf, static_cast<std::size_t>(n));
        return out;
    }
};

// Sent through ENet's socket layer in two pieces, as ENet sends a header and its commands.
void Send(ENetSocket s, const ENetAddress& to, const std::string& head, const std::string& body) {
    ENetBuffer parts[2];
    parts[0].data = const_cast<char*>(head.data());
    parts[0].dataLength = head.size();
    parts[1].data = const_cast<char*>(body.data());
    parts[1].dataLength = body.size();
    ASSERT_EQ(enet_socket_send(s, &to, parts, 2), static_cast<int>(head.size() + body.size()));
}

std::string Datagram(int i) { return "d" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 300), 'x'); }

}  // namespace

TEST(RoomsSendBatch, HeldDatagramsGoOutInOrderAndWholeInFewCalls) {
    EnsureEnet();
    Receiver rx;
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ASSERT_NE(s, ENET_SOCKET_NULL);
    const int count = static_cast<int>(2 * SendBatch::CAPACITY + 22);
    SendBatch batch;
    batch.Open(s);
    for (int i = 0; i < 10; ++i) Send(s, rx.Address, "h", Datagram(i).substr(1));
    EXPECT_TRUE(rx.Arrived().empty()) << "a held datagram went out before the batch was full or closed";
    for (int i = 10; i < count; ++i) Send(s, rx.Address, "h", Datagram(i).substr(1));
    batch.Close();

    std::vector<std::string> got = rx.Arrived();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], "h" + Datagram(i).substr(1)) << i;
    EXPECT_EQ(batch.Datagrams(), static_cast<std::uint64_t>(count));
    EXPECT_EQ(batch.Calls(), 3u);
    enet_socket_destroy(s);
}

TEST(RoomsSendBatch, OtherSocketsAndThreadsSendAtOnce) {
    EnsureEnet();
    Receiver rx;
    ENetSocket held = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    ENetSocket other = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    SendBatch batch;
    batch.Open(held);
    Send(other, rx.Address, "o", "ther socket");
    std::thread([&] { Send(held, rx.Address, "o", "ther thread"); }).join();
    EXPECT_EQ(rx.Arrived(), (std::vector<std::string>{"other socket", "other thread"}));
    Send(held, rx.Address, "h", "eld");
    EXPECT_TRUE(rx.Arrived().empty());
    batch.Close();
    EXPECT_EQ(rx.Arrived(), (std::vector<std::string>{"held"}));
    // Closed: the same socket and thread send at once again.
    Send(held, rx.Address, "a", "fter");
    EXPECT_EQ(rx.Arrived(), (std::vector<std::string>{"after"}));
    enet_socket_destroy(held);
    enet_socket_destroy(other);
}
