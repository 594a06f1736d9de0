/*
 * Issues and checks login tokens that carry their own proof, so no table of issued tokens is kept
 * here. A token is a fixed prefix, a base64url JSON payload and a hex HMAC, joined so that the
 * HMAC covers prefix and payload. Issue() and VerifyAt() must agree on that layout and on mKey.
 * Verify() is VerifyAt() with the current wall-clock time.
 */
#include "server/backend/identity.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "server/backend/crypto.h"

namespace kravo::backend {

namespace {
constexpr const char* TOKEN_PREFIX = "kv1.";
}

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string LocalIdentityProvider::Issue(const std::string& accountId, const std::string& name,
                                         std::int64_t nowSeconds) const {
    nlohmann::json payload = {
        {"net", mNetwork}, {"sub", accountId}, {"name", name}, {"exp", nowSeconds + TOKEN_LIFETIME_SECONDS}};
    std::string body = TOKEN_PREFIX + Base64UrlEncode(payload.dump());
    return body + "." + HmacSha256Hex(mKey, body);
}

std::optional<VerifiedIdentity> LocalIdentityProvider::Verify(const std::string& accountId,
                                                              const std::string& token) {
    return VerifyAt(accountId, token, UnixNow());
}

std::optional<VerifiedIdentity> LocalIdentityProvider::VerifyAt(const std::string& accountId,
                                                                const std::string& token,
                                                                std::int64_t nowSeconds) const {
    if (token.size() > 4096 || token.rfind(TOKEN_PREFIX, 0) != 0) return std::nullopt;
    auto dot = token.rfind('.');
    // With the signature's dot missing, as in "kv1.abc", the last dot is the prefix's own at index
    // 3. Requiring 4 or more also keeps substr(4) below in range.
    if (dot == std::string::npos || dot < 4) return std::nullopt;
    std::string body = token.substr(0, dot);
    // Checked before decoding, so only text signed with mKey reaches the JSON parser.
    if (!ConstantTimeEquals(HmacSha256Hex(mKey, body), token.substr(dot + 1))) return std::nullopt;
    std::string text;
    if (!Base64UrlDecode(body.substr(4), text)) return std::nullopt;
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto net = j.value("net", std::string());
    auto sub = j.value("sub", std::string());
    // A missing or non-integer exp becomes 0 and so counts as expired. A token issued at 1000
    // expires at 4600: accepted at 4599, refused at 4600.
    auto exp = j.contains("exp") && j["exp"].is_number_integer() ? j["exp"].get<std::int64_t>() : 0;
    if (net != mNetwork || sub.empty() || exp <= nowSeconds) return std::nullopt;
    if (!accountId.empty() && accountId != sub) return std::nullopt;
    return VerifiedIdentity{net, sub, j.value("name", std::string())};
}

}  // namespace kravo::backend
