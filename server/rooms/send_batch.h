#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kravo {

// ENet hands every datagram to the kernel with a sendmsg of its own: a flush to thousands of
// clients is thousands of system calls. While a SendBatch is open on a thread, the datagrams ENet
// sends on that thread through the batch's socket are copied aside and given to the kernel with
// sendmmsg, CAPACITY at a time, and the rest when the batch closes; sends on other threads or
// sockets go straight out as before. ENet is told each datagram was sent whole, as a UDP socket
// would; one the kernel refuses (a full send buffer) is dropped, as ENet drops it, and a reliable
// command in it is sent again by ENet. Open a batch only around enet_host_flush: datagrams held
// while ENet waits for traffic would wait with it.
class SendBatch {
public:
    static constexpr std::size_t CAPACITY = 64;

    SendBatch();
    SendBatch(const SendBatch&) = delete;
    SendBatch& operator=(const SendBatch&) = delete;
    ~SendBatch();

    void Open(ENetSocket socket);
    void Close();  // sends what is held

    // Called by ENet's send on the thread of an open batch. Returns the bytes taken.
    int Take(const ENetAddress* address, const ENetBuffer* buffers, std::size_t bufferCount);
    ENetSocket Socket() const { return mSocket; }

    // Datagrams and system calls since the batch was made.
    std::uint64_t Datagrams() const { return mDatagrams; }
    std::uint64_t Calls() const { return mCalls; }

private:
    void SendHeld();

    ENetSocket mSocket = ENET_SOCKET_NULL;
    std::size_t mHeld = 0;
    std::vector<std::uint8_t> mBytes;  // CAPACITY datagrams of up to ENet's largest
    std::array<mmsghdr, CAPACITY> mMessages{};
    std::array<iovec, CAPACITY> mVectors{};
    std::array<sockaddr_in, CAPACITY> mAddresses{};
    std::uint64_t mDatagrams = 0, mCalls = 0;
};

}  // namespace kravo
