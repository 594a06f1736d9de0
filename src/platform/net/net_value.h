#pragma once
// The typed values that remote calls, creation values, object streams and room properties carry.
// Each value travels with a one-byte type tag, so a handler can check what it received.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace kravo {

// Wire tags; NetValue's alternatives are in the same order (tag = index + 1).
enum class NetType : std::uint8_t {
    Bool = 1,
    Byte,
    Short,
    Int,
    Long,
    Float,
    String,
    Bytes,
    ShortArray,
    IntArray,
    FloatArray,
    BoolArray,
    StringArray,
};

using NetValue = std::variant<bool, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float, std::string,
                              std::vector<std::uint8_t>, std::vector<std::int16_t>, std::vector<std::int32_t>,
                              std::vector<float>, std::vector<bool>, std::vector<std::string>>;

// A fixed argument list of a remote call, the creation values of a spawn or one stream update.
using NetArgs = std::vector<NetValue>;

// Room custom properties by key.
using NetProps = std::map<std::string, NetValue>;

inline NetType TypeOf(const NetValue& v) { return static_cast<NetType>(v.index() + 1); }
const char* NetTypeName(NetType t);
// Readable form for logs ("short 3", "int[] {1, 2}").
std::string ToString(const NetValue& v);
std::string ToString(const NetArgs& args);

// The argument at index i when it has type T, else nullptr.
template <class T>
const T* ArgAs(const NetArgs& args, std::size_t i) {
    return i < args.size() ? std::get_if<T>(&args[i]) : nullptr;
}

// A property of type T, or the fallback when it is absent or of another type.
template <class T>
T PropOr(const NetProps& props, const std::string& key, T fallback) {
    auto it = props.find(key);
    if (it == props.end()) return fallback;
    if (const T* v = std::get_if<T>(&it->second)) return *v;
    return fallback;
}

}  // namespace kravo
