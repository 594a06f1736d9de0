/*
 * Encodes and decodes the variable-length parts of a message: strings, tagged values, value lists
 * and property sets. The Writer cuts whatever exceeds a limit. The Reader keeps two outcomes
 * apart: malformed bytes end the reading through Fail(), while an exceeded limit is only noted by
 * Broken() and the cursor still moves past the data. SkipArgs walks a value list in the same
 * layout without building it, and the room property checks measure a set by encoding it with the
 * Writer.
 */
#include "platform/net/wire.h"

#include <algorithm>
#include <cmath>

namespace kravo::wire {

void Writer::Io(std::string& s, std::size_t limit) {
    // The prefix is computed after the cut, so it agrees with the bytes that follow: a 70-byte
    // name under a limit of 64 goes out as 64 and 64 bytes.
    std::uint16_t n = static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), std::min<std::size_t>(limit, 0xFFFF)));
    Io(n);
    mOut->insert(mOut->end(), s.begin(), s.begin() + n);
}

void Reader::Io(std::string& s, std::size_t limit) {
    std::uint16_t n = 0;
    Io(n);
    if (!mOk) return;
    // Checked before the limit: a length of 5000 with 100 bytes left is malformed, but with all
    // 5000 present it only breaks the limit, and skipping them leaves the cursor on the next
    // field.
    if (!Need(n)) return;
    if (n > limit) {
        Broken(limit == MAX_NAME ? "name over 64 bytes" : "string over 4096 bytes");
        s.clear();
    } else {
        s.assign(reinterpret_cast<const char*>(mP), n);
    }
    mP += n;
}

void Writer::Io(NetValue& v) {
    std::uint8_t tag = static_cast<std::uint8_t>(TypeOf(v));
    Io(tag);
    std::visit([this](auto& x) { Io(x); }, v);
}

namespace {
// Turns a runtime index into a compile-time type by trying I = 0, 1, 2 and so on. True means only
// that the index exists; whether the value was read well is in the reader's state.
template <std::size_t I = 0>
bool ReadAlternative(Reader& r, NetValue& v, std::size_t index) {
    if constexpr (I < std::variant_size_v<NetValue>) {
        if (index == I) {
            std::variant_alternative_t<I, NetValue> x{};
            r.Io(x);
            v = std::move(x);
            return true;
        }
        return ReadAlternative<I + 1>(r, v, index);
    } else {
        return false;
    }
}
}  // namespace

void Reader::Io(NetValue& v) {
    std::uint8_t tag = 0;
    Io(tag);
    if (!mOk) return;
    // Tags count from 1 in the order of NetValue's alternatives, so tag 3 reads alternative 2.
    // Reordering the variant changes the wire format.
    if (tag == 0 || !ReadAlternative(*this, v, tag - 1u)) Fail();
}

void Writer::Io(NetArgs& a) {
    std::uint8_t n = static_cast<std::uint8_t>(std::min<std::size_t>(a.size(), MAX_ARGS));
    Io(n);
    for (std::uint8_t i = 0; i < n; ++i) Io(a[i]);
}

void Reader::Io(NetArgs& a) {
    std::uint8_t n = 0;
    Io(n);
    if (!mOk) return;
    if (n > MAX_ARGS) Broken("more than 64 values");
    a.clear();
    // The count is one byte, so even a list over the limit makes at most 255 values here.
    a.resize(n);
    for (std::uint8_t i = 0; i < n && mOk; ++i) Io(a[i]);
}

void Writer::Io(NetProps& p) {
    std::uint8_t n = static_cast<std::uint8_t>(std::min<std::size_t>(p.size(), MAX_PROPS));
    Io(n);
    std::uint8_t i = 0;
    for (auto& [k, v] : p) {
        // With 65 entries n is 64, and the 65th pass stops here before writing anything.
        if (i++ == n) break;
        std::string key = k;
        Io(key, MAX_NAME);
        Io(v);
    }
}

void Reader::Io(NetProps& p) {
    std::uint8_t n = 0;
    Io(n);
    if (!mOk) return;
    if (n > MAX_PROPS) Broken("more than 64 properties");
    p.clear();
    for (std::uint8_t i = 0; i < n && mOk; ++i) {
        std::string key;
        NetValue v;
        Io(key, MAX_NAME);
        Io(v);
        // A repeated key keeps its last value.
        if (mOk) p[key] = std::move(v);
    }
}

// Has to consume exactly the bytes Io(NetValue&) would, or the values after it are read from the
// wrong place.
void Reader::SkipValue() {
    std::uint8_t tag = 0;
    Io(tag);
    if (!mOk) return;
    auto skipArray = [this](std::size_t itemSize, bool boolItems, bool isString = false) {
        std::uint16_t n = 0;
        Io(n);
        if (!mOk || !Need(std::size_t(n) * itemSize)) return;
        // Strings are byte arrays here; every client refuses one over the limit.
        if (isString && n > MAX_STRING) Broken("string over 4096 bytes");
        if (boolItems)
            for (std::uint16_t i = 0; i < n; ++i)
                if (mP[i] > 1) return Fail();
        mP += std::size_t(n) * itemSize;
    };
    switch (static_cast<NetType>(tag)) {
        case NetType::Bool:
            if (Need(1)) {
                if (*mP > 1) return Fail();
                ++mP;
            }
            return;
        case NetType::Byte: mP += Need(1) ? 1 : 0; return;
        case NetType::Short: mP += Need(2) ? 2 : 0; return;
        case NetType::Int: mP += Need(4) ? 4 : 0; return;
        case NetType::Float: {
            float f = 0;
            Io(f);
            return;
        }
        case NetType::Long: mP += Need(8) ? 8 : 0; return;
        case NetType::String: return skipArray(1, false, true);
        case NetType::Bytes: return skipArray(1, false);
        case NetType::ShortArray: return skipArray(2, false);
        case NetType::IntArray: return skipArray(4, false);
        case NetType::FloatArray: {
            const std::uint8_t* items = mP + 2;
            skipArray(4, false);
            for (const std::uint8_t* p = items; mOk && p < mP; p += 4) {
                float f = 0;
                std::memcpy(&f, p, 4);
                // The cursor is already past the array, so the values behind it can still be read.
                if (!std::isfinite(f)) return Broken(NOT_FINITE);
            }
            return;
        }
        case NetType::BoolArray: return skipArray(1, true);
        case NetType::StringArray: {
            std::uint16_t n = 0;
            Io(n);
            if (mOk && n > static_cast<std::size_t>(mEnd - mP) / 2) return Fail();  // two length bytes each
            for (std::uint16_t i = 0; i < n && mOk; ++i) skipArray(1, false, true);
            return;
        }
    }
    // Each case above returns, so only an unknown tag gets here.
    Fail();
}

void Reader::SkipArgs() {
    std::uint8_t n = 0;
    Io(n);
    if (!mOk) return;
    if (n > MAX_ARGS) Broken("more than 64 values");
    for (std::uint8_t i = 0; i < n && mOk; ++i) SkipValue();
}

std::size_t PropsBytes(const NetProps& props) {
    // Keeps its capacity between calls, one buffer per thread.
    thread_local std::vector<std::uint8_t> scratch;
    scratch.clear();
    Writer w(scratch);
    w.Io(const_cast<NetProps&>(props));  // writing does not change them
    return scratch.size();
}

NetProps LobbyVisible(const NetProps& props, const std::vector<std::string>& lobbyKeys) {
    NetProps out;
    for (auto& k : lobbyKeys)
        if (auto p = props.find(k); p != props.end()) out[k] = p->second;
    return out;
}

const char* RoomPropsViolation(const NetProps& props, const std::vector<std::string>& lobbyKeys) {
    // The count comes first because the Writer drops entries beyond 64, which would then be
    // missing from the measured size.
    if (props.size() > MAX_PROPS) return "more than 64 room properties";
    if (PropsBytes(props) > MAX_ROOM_PROPS_BYTES) return "room properties over 16384 bytes";
    if (PropsBytes(LobbyVisible(props, lobbyKeys)) > MAX_LOBBY_PROPS_BYTES)
        return "lobby-visible room properties over 256 bytes";
    return nullptr;
}

void IoArgs(Writer& w, RawArgs& a) { w.Bytes(a.Data, a.Size); }

void IoArgs(Reader& r, RawArgs& a) {
    const std::uint8_t* start = r.Position();
    r.SkipArgs();
    // Points into the reader's own buffer, which must outlive the RawArgs.
    a.Data = start;
    // A broken limit also gives size 0, even one noted earlier in the message.
    a.Size = r.Ok() ? static_cast<std::size_t>(r.Position() - start) : 0;
}

}  // namespace kravo::wire
