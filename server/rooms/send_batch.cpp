/*
 * Gathers a thread's outgoing datagrams in fixed slots and passes them to the kernel in bulk. Open
 * publishes the batch in a thread-local pointer; the exported enet_socket_send checks it and hands
 * sends on the same socket to Take, which copies them into slots. SendHeld empties the slots when
 * they are full, when an oversized datagram arrives, or at Close.
 */
#include "server/rooms/send_batch.h"

#include <dlfcn.h>

#include <cstring>

namespace kravo {

namespace {

thread_local SendBatch* tOpen = nullptr;

using SendFn = int (*)(ENetSocket, const ENetAddress*, const ENetBuffer*, std::size_t);

// ENet's own send, for everything no batch takes.
SendFn LibrarySend() {
    // RTLD_NEXT finds the definition after this one; calling enet_socket_send by name would come
    // back here.
    static SendFn fn = reinterpret_cast<SendFn>(dlsym(RTLD_NEXT, "enet_socket_send"));
    return fn;
}

}  // namespace

SendBatch::SendBatch() : mBytes(CAPACITY * ENET_PROTOCOL_MAXIMUM_MTU) {}

SendBatch::~SendBatch() { Close(); }

void SendBatch::Open(ENetSocket socket) {
    Close();
    mSocket = socket;
    tOpen = this;
}

void SendBatch::Close() {
    if (mSocket == ENET_SOCKET_NULL) return;
    // Must run before mSocket is cleared, since SendHeld sends through it.
    SendHeld();
    mSocket = ENET_SOCKET_NULL;
    if (tOpen == this) tOpen = nullptr;
}

int SendBatch::Take(const ENetAddress* address, const ENetBuffer* buffers, std::size_t bufferCount) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < bufferCount; ++i) length += buffers[i].dataLength;
    // Flushing before an oversized datagram keeps the sending order, and leaves mHeld below
    // CAPACITY for the slot taken below.
    if (mHeld == CAPACITY || length > ENET_PROTOCOL_MAXIMUM_MTU) SendHeld();
    if (length > ENET_PROTOCOL_MAXIMUM_MTU) return LibrarySend()(mSocket, address, buffers, bufferCount);
    const std::size_t k = mHeld++;
    std::uint8_t* to = mBytes.data() + k * ENET_PROTOCOL_MAXIMUM_MTU;
    for (std::size_t i = 0, at = 0; i < bufferCount; at += buffers[i].dataLength, ++i)
        std::memcpy(to + at, buffers[i].data, buffers[i].dataLength);
    mVectors[k] = {to, length};
    msghdr& h = mMessages[k].msg_hdr;
    // Slots are reused: without this a send with no address would keep the previous datagram's
    // destination.
    h = {};
    if (address) {
        mAddresses[k] = {};
        mAddresses[k].sin_family = AF_INET;
        mAddresses[k].sin_port = ENET_HOST_TO_NET_16(address->port);
        // ENet keeps the host in network byte order already, but the port in host order.
        mAddresses[k].sin_addr.s_addr = address->host;
        h.msg_name = &mAddresses[k];
        h.msg_namelen = sizeof(sockaddr_in);
    }
    h.msg_iov = &mVectors[k];
    h.msg_iovlen = 1;
    return static_cast<int>(length);
}

void SendBatch::SendHeld() {
    std::size_t next = 0;
    while (next < mHeld) {
        // With 10 held, a return of 4 resumes at index 4; a -1 there moves on to 5, so the loop
        // ends even if every send fails.
        int sent = sendmmsg(mSocket, mMessages.data() + next, static_cast<unsigned>(mHeld - next), MSG_NOSIGNAL);
        ++mCalls;
        // A datagram the kernel refuses is dropped, and the ones after it go on.
        next += sent > 0 ? static_cast<std::size_t>(sent) : 1;
    }
    mDatagrams += mHeld;
    mHeld = 0;
}

}  // namespace kravo

// ENet's socket layer sends through this symbol; defined here it comes before the library's, and
// passes every send no batch takes on to the library.
extern "C" int enet_socket_send(ENetSocket socket, const ENetAddress* address, const ENetBuffer* buffers,
                                size_t bufferCount) {
    if (kravo::tOpen && kravo::tOpen->Socket() == socket) return kravo::tOpen->Take(address, buffers, bufferCount);
    return kravo::LibrarySend()(socket, address, buffers, bufferCount);
}
