// The primitives that the protocols are built from, over OpenSSL.
#pragma once

#include <memory>

#include "base/bytes.h"

struct evp_cipher_ctx_st;

namespace wendrel {

// Ends the program when the system has no secure randomness: nothing here is safe without it.
Bytes randomBytes(std::size_t count);

Bytes sha256(ByteView message);
Bytes hmacSha256(ByteView key, ByteView message);
Bytes hkdfSha256(ByteView secret, ByteView salt, ByteView info, std::size_t length);

// Takes the same time wherever two strings of one length differ.
bool constantTimeEqual(ByteView a, ByteView b);

// A private key is its 32-byte seed; one of another length throws.
Bytes ed25519PublicKey(ByteView seed);
Bytes ed25519Sign(ByteView seed, ByteView message);
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

// AES-256-GCM under one key, whose schedule is worked out once. Not for two threads at a time.
class AesGcm {
public:
    static constexpr std::size_t keySize = 32;
    static constexpr std::size_t nonceSize = 12;
    static constexpr std::size_t tagSize = 16;

    explicit AesGcm(ByteView key);

    // `sealed` is `tagSize` longer than `plain`, and may begin at the same address.
    void seal(ByteView nonce, ByteView associated, ByteView plain, MutableByteView sealed);
    // The ciphertext followed by the tag.
    Bytes seal(ByteView nonce, ByteView associated, ByteView plain);
    std::optional<Bytes> open(ByteView nonce, ByteView associated, ByteView sealed);

private:
    void crypt(bool encrypt, ByteView nonce, ByteView associated, ByteView input, std::uint8_t* output);

    std::unique_ptr<evp_cipher_ctx_st, void (*)(evp_cipher_ctx_st*)> context_;
};

}  // namespace wendrel
