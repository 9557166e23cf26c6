#include "account/connection_grant.h"

#include "base/crypto.h"
#include "base/json.h"
#include "base/text.h"

namespace wendrel::account {
namespace {

constexpr std::string_view issuer = "wendrel-grant-v1";
constexpr std::int64_t clockSkewSeconds = 30;
constexpr std::uint64_t longestLifeSeconds = 60;

// Exact for any ordered pair, which a signed difference is not.
std::uint64_t distance(std::int64_t earlier, std::int64_t later) {
    return static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier);
}

}  // namespace

std::optional<ConnectionGrant> ConnectionGrant::decode(std::string_view token, ByteView publicKey) {
    if (token.size() > maximumTokenSize) return std::nullopt;
    const std::vector<std::string_view> pieces = split(token, '.');
    if (pieces.size() != 2) return std::nullopt;
    const std::optional<Bytes> payload = fromBase64Url(pieces[0]), signature = fromBase64Url(pieces[1]);
    if (!payload || !signature || !ed25519Verify(publicKey, asBytes(pieces[0]), *signature)) return std::nullopt;
    return decodeJson<ConnectionGrant>(*payload);
}

bool ConnectionGrant::permits(const Uuid& account, const Uuid& host, const Uuid& client, std::int64_t now) const {
    const bool namesUs = iss == issuer && accountID == account && hostID == host && clientID == client;
    const bool current = iat <= now + clockSkewSeconds && now < exp;
    return namesUs && current && iat < exp && distance(iat, exp) <= longestLifeSeconds;
}

}  // namespace wendrel::account
