#pragma once
// Checking network logins. Every network has a verifier; the default build ships a local
// identity provider for "facebook" and "googleplay": it signs in accounts with a password and
// issues tokens signed with the server's key, which the verifier checks.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kravo::backend {

struct VerifiedIdentity {
    std::string Network;
    std::string Id;
    std::string Name;
};

class IdentityVerifier {
public:
    virtual ~IdentityVerifier() = default;
    // accountId may be empty (the token names the account). Nothing when the token is not valid
    // for that network and account.
    virtual std::optional<VerifiedIdentity> Verify(const std::string& accountId, const std::string& token) = 0;
};

class LocalIdentityProvider final : public IdentityVerifier {
public:
    static constexpr std::int64_t TOKEN_LIFETIME_SECONDS = 3600;

    LocalIdentityProvider(std::string network, std::string key) : mNetwork(std::move(network)), mKey(std::move(key)) {}

    // A token for an account signed in through the provider.
    std::string Issue(const std::string& accountId, const std::string& name, std::int64_t nowSeconds) const;
    std::optional<VerifiedIdentity> Verify(const std::string& accountId, const std::string& token) override;
    std::optional<VerifiedIdentity> VerifyAt(const std::string& accountId, const std::string& token,
                                             std::int64_t nowSeconds) const;
    const std::string& Network() const { return mNetwork; }

private:
    std::string mNetwork;
    std::string mKey;
};

std::int64_t UnixNow();

}  // namespace kravo::backend
