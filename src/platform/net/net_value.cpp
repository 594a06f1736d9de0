/*
 * Turns typed network values into readable text. ToString() writes the type name from the value's
 * tag, then visits the variant and passes a scalar, or each array element in turn, to Put(). The
 * argument-list overload joins these results in parentheses, so a short 3 and a true bool give
 * "(short 3, bool true)".
 */
#include "platform/net/net_value.h"

#include <sstream>
#include <type_traits>

namespace kravo {

const char* NetTypeName(NetType t) {
    switch (t) {
        case NetType::Bool: return "bool";
        case NetType::Byte: return "byte";
        case NetType::Short: return "short";
        case NetType::Int: return "int";
        case NetType::Long: return "long";
        case NetType::Float: return "float";
        case NetType::String: return "string";
        case NetType::Bytes: return "byte[]";
        case NetType::ShortArray: return "short[]";
        case NetType::IntArray: return "int[]";
        case NetType::FloatArray: return "float[]";
        case NetType::BoolArray: return "bool[]";
        case NetType::StringArray: return "string[]";
    }
    // Reached when the number matches no enumerator, which a cast can produce.
    return "?";
}

namespace {
template <class T>
void Put(std::ostringstream& o, const T& v) {
    // Bytes are widened to int because a stream would print them as characters.
    if constexpr (std::is_same_v<T, bool>)
        o << (v ? "true" : "false");
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        o << int(v);
    else if constexpr (std::is_same_v<T, std::string>)
        o << '"' << v << '"';
    else
        o << v;
}
}  // namespace

std::string ToString(const NetValue& v) {
    std::ostringstream o;
    o << NetTypeName(TypeOf(v)) << ' ';
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            // std::string also has begin(), so it is excluded here to print as one quoted value.
            if constexpr (requires { x.begin(); } && !std::is_same_v<T, std::string>) {
                o << '{';
                bool first = true;
                for (const auto& e : x) {
                    if (!first) o << ", ";
                    first = false;
                    // The cast turns the proxy elements of std::vector<bool> into real bools, so
                    // Put() picks its true/false branch.
                    Put(o, static_cast<typename T::value_type>(e));
                }
                o << '}';
            } else {
                Put(o, x);
            }
        },
        v);
    return o.str();
}

std::string ToString(const NetArgs& args) {
    std::string s = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += ToString(args[i]);
    }
    return s + ")";
}

}  // namespace kravo
