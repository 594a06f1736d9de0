#include "platform/net/wire.h"

#include <algorithm>

namespace kravo::wire {

void Writer::Io(std::string& s, std::size_t limit) {
    std::uint16_t n = static_cast<std::uint16_t>(std::min<std::size_t>(s.size(), std::min<std::size_t>(limit, 0xFFFF)));
    Io(n);
    mOut->insert(mOut->end(), s.begin(), s.begin() + n);
}

void Reader::Io(std::string& s, std::size_t limit) {
    std::uint16_t n = 0;
    Io(n);
    if (!mOk) return;
    if (n > limit || !Need(n)) return Fail();
    s.assign(reinterpret_cast<const char*>(mP), n);
    mP += n;
}

void Writer::Io(NetValue& v) {
    std::uint8_t tag = static_cast<std::uint8_t>(TypeOf(v));
    Io(tag);
    std::visit([this](auto& x) { Io(x); }, v);
}

namespace {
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
    if (n > MAX_ARGS) return Fail();
    a.clear();
    a.resize(n);
    for (std::uint8_t i = 0; i < n && mOk; ++i) Io(a[i]);
}

void Writer::Io(NetProps& p) {
    std::uint8_t n = static_cast<std::uint8_t>(std::min<std::size_t>(p.size(), MAX_PROPS));
    Io(n);
    std::uint8_t i = 0;
    for (auto& [k, v] : p) {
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
    if (n > MAX_PROPS) return Fail();
    p.clear();
    for (std::uint8_t i = 0; i < n && mOk; ++i) {
        std::string key;
        NetValue v;
        Io(key, MAX_NAME);
        Io(v);
        if (mOk) p[key] = std::move(v);
    }
}

void Reader::SkipValue() {
    std::uint8_t tag = 0;
    Io(tag);
    if (!mOk) return;
    auto skipArray = [this](std::size_t itemSize, bool boolItems) {
        std::uint16_t n = 0;
        Io(n);
        if (!mOk || !Need(std::size_t(n) * itemSize)) return;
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
        case NetType::Int:
        case NetType::Float: mP += Need(4) ? 4 : 0; return;
        case NetType::Long: mP += Need(8) ? 8 : 0; return;
        case NetType::String:
        case NetType::Bytes: return skipArray(1, false);
        case NetType::ShortArray: return skipArray(2, false);
        case NetType::IntArray:
        case NetType::FloatArray: return skipArray(4, false);
        case NetType::BoolArray: return skipArray(1, true);
        case NetType::StringArray: {
            std::uint16_t n = 0;
            Io(n);
            for (std::uint16_t i = 0; i < n && mOk; ++i) skipArray(1, false);
            return;
        }
    }
    Fail();
}

void Reader::SkipArgs() {
    std::uint8_t n = 0;
    Io(n);
    if (!mOk) return;
    if (n > MAX_ARGS) return Fail();
    for (std::uint8_t i = 0; i < n && mOk; ++i) SkipValue();
}

void IoArgs(Writer& w, RawArgs& a) { w.Bytes(a.Data, a.Size); }

void IoArgs(Reader& r, RawArgs& a) {
    const std::uint8_t* start = r.Position();
    r.SkipArgs();
    a.Data = start;
    a.Size = r.Ok() ? static_cast<std::size_t>(r.Position() - start) : 0;
}

}  // namespace kravo::wire
