#pragma once
// A bare ENet connection to kravo-rooms that speaks, or breaks, the protocol by hand: what the
// hostile catalogues send as an attacker, since the client's own writer never breaks a rule.
//
//   RawLink r;  r.Connect("127.0.0.1", 5055);  ... r.Service() until r.Connected;  r.Send(bytes);
#include <enet/enet.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/wire.h"

namespace kravo::bot {

// A bare ENet connection that speaks, or breaks, the protocol by hand.
struct RawLink {
    ENetHost* Host = nullptr;
    ENetPeer* Peer = nullptr;
    bool Connected = false, Disconnected = false, Welcomed = false;
    std::string RefusedWith;
    std::vector<wire::Msg> Leading;  // the first message of every packet received

    RawLink() {
        Host = enet_host_create(nullptr, 1, wire::CHANNEL_COUNT, 0, 0);
        if (Host) Host->maximumPacketSize = 1 << 20;
    }
    ~RawLink() {
        if (Peer && !Disconnected) enet_peer_reset(Peer);
        if (Host) enet_host_destroy(Host);
    }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    bool Connect(const std::string& host, std::uint16_t port) {
        ENetAddress a{};
        if (!Host || enet_address_set_host(&a, host.c_str()) != 0) return false;
        a.port = port;
        Peer = enet_host_connect(Host, &a, wire::CHANNEL_COUNT, 0);
        return Peer != nullptr;
    }
    void Service() {
        ENetEvent ev;
        while (Host && enet_host_service(Host, &ev, 0) > 0) {
            if (ev.type == ENET_EVENT_TYPE_CONNECT) Connected = true;
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                Disconnected = true;
                Peer = nullptr;
            }
            if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                OnPacket(ev.packet->data, ev.packet->dataLength);
                enet_packet_destroy(ev.packet);
            }
        }
    }
    void OnPacket(const std::uint8_t* data, std::size_t size) {
        if (size < 5) return;
        auto type = static_cast<wire::Msg>(data[4]);
        Leading.push_back(type);
        if (type == wire::Msg::Welcome) Welcomed = true;
        if (type == wire::Msg::Refused) {
            wire::Reader r(data + 5, size - 5);
            wire::Refused m;
            m.Serialize(r);
            RefusedWith = r.Ok() ? m.Message : "?";
        }
    }
    bool Saw(wire::Msg type) const { return std::find(Leading.begin(), Leading.end(), type) != Leading.end(); }
    void Send(const std::vector<std::uint8_t>& bytes, std::uint8_t channel = wire::CHANNEL_RELIABLE) {
        if (!Peer || Disconnected) return;
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(),
                                           channel == wire::CHANNEL_RELIABLE ? ENET_PACKET_FLAG_RELIABLE : 0);
        if (enet_peer_send(Peer, channel, p) < 0) enet_packet_destroy(p);
        enet_host_flush(Host);
    }
};

}  // namespace kravo::bot
