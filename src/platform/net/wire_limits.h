#pragma once
// Every limit of the room protocol, in one place. The client never sends and never accepts
// anything beyond these; kravo-rooms refuses the same, at the same figures, so whatever the server
// relays every client can read. Sizes are bytes as they travel (docs/PROTOCOL.md, "Limits").
#include <cstddef>

namespace kravo::wire {

inline constexpr std::size_t MAX_STRING = 4096;  // one string value, alone or in a string[]
inline constexpr std::size_t MAX_NAME = 64;      // room names, templates, call names, property keys, versions
inline constexpr std::size_t MAX_ARRAY = 0xFFFF; // items of one array value (its u16 count)
inline constexpr std::size_t MAX_ARGS = 64;      // values of one call, stream or spawn
inline constexpr std::size_t MAX_PROPS = 64;     // custom properties of one room

// Every custom property of a room, encoded (keys, tags and values): what JoinedRoom carries.
inline constexpr std::size_t MAX_ROOM_PROPS_BYTES = 16384;
// The lobby-visible properties of one room, encoded: what each room list entry carries.
inline constexpr std::size_t MAX_LOBBY_PROPS_BYTES = 256;

// One client message, type byte included. The client refuses to send a larger one.
inline constexpr std::size_t MAX_CLIENT_MESSAGE = 30000;
// A client's reliable packets are split at this size, well below the server's packet limit.
inline constexpr std::size_t RELIABLE_PACKET_LIMIT = 16384;
// Unreliable packets (both ways) stay within one datagram so they never fragment.
inline constexpr std::size_t UNRELIABLE_PACKET_LIMIT = 1100;
// A server packet, time header included. Every server message fits (the largest is a relayed
// call of MAX_CLIENT_MESSAGE bytes); packets are cut between messages at this size, far below
// what ENet sends in one packet.
inline constexpr std::size_t SERVER_PACKET_LIMIT = 32768;
// A room list is sent in pages of about this many bytes.
inline constexpr std::size_t ROOM_LIST_PAGE_BYTES = 16384;

}  // namespace kravo::wire
