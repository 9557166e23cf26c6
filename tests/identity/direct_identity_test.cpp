#include "identity/direct_identity.h"

#include <gtest/gtest.h>

#include "identity/direct_host_identity.h"
#include "support/literals.h"
#include "support/memory_key_store.h"
#include "wire/packet.h"

namespace wendrel::identity {
namespace {

using Role = DirectIdentity::Role;
using wire::WireError;

// The expected values come from a separate implementation.
const DeviceCredential credential{*Uuid::parse("AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"),
                                  *Uuid::parse("BBBBBBBB-BBBB-4BBB-8BBB-BBBBBBBBBBBB"),
                                  "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"_hex};
const DirectIdentity host(credential, Role::host), client(credential, Role::client);
const std::string epoch(64, 'e');
const std::string code = "0123456789ABCDEF01234567";

TEST(DirectIdentity, DerivesTheKnownValues) {
    const DirectPairPublicKeys keys(credential);
    EXPECT_EQ(keys.id, "7986b10dd99ee5482a3bbc845eced73b9567a8a03690a305e9b15347654c366f");
    EXPECT_EQ(client.pairID(), keys.id);
    EXPECT_EQ(hex(keys.host), "7980c61d012dcd0e9e5da527a4a85e18f6774c03d9143024aee47e9fa9ca7061");
    EXPECT_EQ(hex(keys.client), "ecc4b95cf45c6d337cd40ce893b772cadce91b7199585a9ceb6c56641ab07dea");
    EXPECT_EQ(hex(host.authenticate(base64("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"_hex))),
              "9c314fdfe40b49526ad714a6dbcda0c2b6aff742e5233c43dc8b1a6d84221209"
              "f7b4259581b80b0a0dfff37a333cd12fa491834486a76149d76779de8625bd0c");

    const wire::MediaOffer stream = host.controlOffer(epoch, 2);
    EXPECT_EQ(hex(stream.key), "9eaf98515b4cbbea3488461569b8f27556482389a1694b65a07031a7304311a8");
    EXPECT_EQ(stream.token, "2a515a6127c5354d40a10bc6487c75b8e7d57a426e9c928676d4970a6046e5ee");

    const auto registration =
        DirectIdentity::registration("0123-4567-89ab-cdef-0123-4567", "AbCdEfGh-_012345", Role::host);
    EXPECT_EQ(registration.pairID(), "2b9350bbb81cbd93e6a9ea9708277ed2200a942643e0e5954c3f6dde835e0072");
    EXPECT_TRUE(registration.enrollment());
    EXPECT_FALSE(DirectIdentity({Uuid(), credential.id, credential.secret}, Role::host).enrollment());
}

TEST(DirectIdentity, OpensADescriptionOnlyInItsPlace) {
    const Bytes sealed = "000000000000000000000000c29529a8a06c1ff977711fd67f3c038a5089c5c5703c6e5f109dabdf9def83fb"_hex;
    EXPECT_EQ(asText(host.openSignal(sealed, epoch, 1)), "a=ice-ufrag:test");

    Bytes tampered = sealed;
    tampered[14] ^= 1;
    EXPECT_THROW(host.openSignal(tampered, epoch, 1), WireError);
    EXPECT_THROW(client.openSignal(sealed, epoch, 1), WireError) << "reflected to its sender";
    EXPECT_THROW(host.openSignal(sealed, epoch, 2), WireError);
    EXPECT_THROW(host.openSignal(sealed, std::string(64, 'f'), 1), WireError);
    EXPECT_THROW(host.openSignal(Bytes(11), epoch, 1), WireError);

    const Bytes largest(DirectIdentity::maximumSignalSize, 7);
    EXPECT_EQ(client.openSignal(host.sealSignal(largest, epoch, 3), epoch, 3), largest);
    EXPECT_NE(host.sealSignal({}, epoch, 1), host.sealSignal({}, epoch, 1)) << "each has its own nonce";
    EXPECT_THROW(host.sealSignal(Bytes(largest.size() + 1), epoch, 1), WireError);
    EXPECT_THROW(host.sealSignal({}, epoch, 0), WireError);
    EXPECT_THROW(host.sealSignal({}, epoch + "e", 1), WireError);
}

TEST(DirectIdentity, RefusesMalformedNoncesAndCodes) {
    for (const std::string& nonce : {base64(Bytes(31)), base64(Bytes(33)), base64(Bytes(32)) + "\n"}) {
        EXPECT_THROW(host.authenticate(nonce), WireError);
        EXPECT_THROW(DirectHostIdentity(Bytes(32)).authenticate(nonce), WireError);
    }
    EXPECT_NO_THROW(DirectIdentity::registration(code, "éééé", Role::host));
    EXPECT_THROW(DirectIdentity::registration(code, "1234567", Role::host), WireError);
    EXPECT_THROW(DirectIdentity::registration(code, std::string(129, 'x'), Role::host), WireError);
    EXPECT_THROW(DirectIdentity::registration(code + "0", "12345678", Role::host), WireError);
}

TEST(DirectHostIdentity, IsMadeOnceAndNeverOverwritten) {
    test::MemoryKeyStore store;
    const auto load = [&] { return DirectHostIdentity::load(credential.hostID, DeviceSecrets(store)); };
    const DirectHostIdentity first = load();
    EXPECT_EQ(load().id(), first.id());

    store.locked = true;
    EXPECT_THROW(load(), Error);
    store.locked = false;

    Bytes& stored = store.items.at({DeviceSecrets::service, "direct-owner:AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA"});
    EXPECT_EQ(stored, first.privateKey());
    stored.pop_back();
    EXPECT_THROW(load(), Error);
    EXPECT_EQ(stored.size(), 31u);
}

}  // namespace
}  // namespace wendrel::identity
