/*
 * Wraps OpenSSL for random bytes, SHA-256, HMAC, HKDF, Ed25519 and AES-256-GCM. Failures differ by
 * kind: a failed operation throws through require, missing randomness ends the process, and a
 * signature or sealed message that does not check out is an ordinary negative result. An AesGcm
 * object sets its key once and reuses one context for every message, so its calls must not
 * overlap.
 */
#include "base/crypto.h"

#include <cstdio>
#include <cstdlib>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "base/error.h"

namespace wendrel {
namespace {

constexpr std::size_t digestSize = 32;
constexpr std::size_t ed25519KeySize = 32;
constexpr std::size_t ed25519SignatureSize = 64;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// OpenSSL queues errors per thread. Clearing them keeps an old error from being taken for that of
// a later call.
void require(bool succeeded) {
    if (succeeded) return;
    ERR_clear_error();
    throw Error("WendrelCrypto", 1);
}

// A seed of the wrong length yields no key and therefore throws.
Key signingKey(ByteView seed) {
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
    require(key != nullptr);
    return key;
}

}  // namespace

Bytes randomBytes(std::size_t count) {
    Bytes bytes(count);
    if (RAND_bytes_ex(nullptr, bytes.data(), count, 0) != 1) {
        std::fputs("Secure randomness unavailable\n", stderr);
        // Callers get no error to handle, so none can go on with predictable bytes.
        std::abort();
    }
    return bytes;
}

Bytes sha256(ByteView message) {
    Bytes digest(digestSize);
    require(EVP_Digest(message.data(), message.size(), digest.data(), nullptr, EVP_sha256(), nullptr) == 1);
    return digest;
}

Bytes hmacSha256(ByteView key, ByteView message) {
    Bytes code(digestSize);
    // An empty view may hold a null pointer. This passes a valid address with length zero instead.
    const void* keyData = key.empty() ? static_cast<const void*>("") : key.data();
    require(HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), message.data(), message.size(), code.data(),
                 nullptr) != nullptr);
    return code;
}

Bytes hkdfSha256(ByteView secret, ByteView salt, ByteView info, std::size_t length) {
    // The block counter is one byte, which allows 255 blocks of 32 bytes, or 8160 in all.
    require(length <= 255 * digestSize);
    // The salt is the HMAC key and the secret is the message, not the other way round.
    const Bytes key = hmacSha256(salt, secret);
    Bytes output;
    Bytes block;
    for (std::uint8_t counter = 1; output.size() < length; ++counter) {
        // block still holds the previous result, empty in the first round, so each block depends
        // on the one before. For a length of 42, two rounds give 64 bytes, which are then cut.
        append(block, info);
        block.push_back(counter);
        block = hmacSha256(key, block);
        append(output, block);
    }
    output.resize(length);
    return output;
}

bool constantTimeEqual(ByteView a, ByteView b) {
    // The sizes must match first, because the comparison reads the same count from both. Its time
    // does not depend on where the bytes differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Bytes ed25519PublicKey(ByteView seed) {
    Bytes publicKey(ed25519KeySize);
    std::size_t size = publicKey.size();
    require(EVP_PKEY_get_raw_public_key(signingKey(seed).get(), publicKey.data(), &size) == 1);
    return publicKey;
}

Bytes ed25519Sign(ByteView seed, ByteView message) {
    const Key key = signingKey(seed);
    const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    Bytes signature(ed25519SignatureSize);
    std::size_t size = signature.size();
    // No digest is named because Ed25519 does its own hashing, and it takes the whole message in
    // one call.
    require(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
            EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) == 1);
    return signature;
}

// Malformed keys and signatures give false, just like a wrong signature; nothing is thrown.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
    if (publicKey.size() != ed25519KeySize || signature.size() != ed25519SignatureSize) return false;
    const Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
                  EVP_PKEY_free);
    const DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    const bool valid =
        key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    if (!valid) ERR_clear_error();
    return valid;
}

AesGcm::AesGcm(ByteView key) : context_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free) {
    require(context_ && key.size() == keySize &&
            EVP_CipherInit_ex(context_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr, 1) == 1);
}

// Sets only the nonce and the direction and keeps the key from the constructor. A nonce must not
// be used twice for sealing under the same key.
void AesGcm::crypt(bool encrypt, ByteView nonce, ByteView associated, ByteView input, std::uint8_t* output) {
    const auto update = [this](ByteView from, std::uint8_t* to) {
        int written = 0;
        // Empty parts are skipped, as their pointer may be null. A null output tells OpenSSL that
        // the input is associated data, which has to come before the text itself.
        return from.empty() ||
               EVP_CipherUpdate(context_.get(), to, &written, from.data(), static_cast<int>(from.size())) == 1;
    };
    require(nonce.size() == nonceSize &&
            EVP_CipherInit_ex(context_.get(), nullptr, nullptr, nullptr, nonce.data(), encrypt ? 1 : 0) == 1 &&
            update(associated, nullptr) && update(input, output));
}

void AesGcm::seal(ByteView nonce, ByteView associated, ByteView plain, MutableByteView sealed) {
    // The result is the encrypted text, as long as the plain one, followed by the tag.
    require(sealed.size() == plain.size() + tagSize);
    crypt(true, nonce, associated, plain, sealed.data());
    std::uint8_t* tag = sealed.data() + plain.size();
    int written = 0;
    // The tag exists only once the encryption is finished. Finishing writes no bytes in GCM, so
    // passing the tag's place as output is only a formality.
    require(EVP_CipherFinal_ex(context_.get(), tag, &written) == 1 &&
            EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_GET_TAG, tagSize, tag) == 1);
}

Bytes AesGcm::seal(ByteView nonce, ByteView associated, ByteView plain) {
    Bytes sealed(plain.size() + tagSize);
    seal(nonce, associated, plain, sealed);
    return sealed;
}

std::optional<Bytes> AesGcm::open(ByteView nonce, ByteView associated, ByteView sealed) {
    // Checked here so that bad input gives nothing; crypt would throw for the nonce.
    if (sealed.size() < tagSize || nonce.size() != nonceSize) return std::nullopt;
    Bytes plain(sealed.size() - tagSize);
    // What this writes is not authenticated yet. It leaves the method only after the final call
    // has accepted the tag.
    crypt(false, nonce, associated, sealed.first(plain.size()), plain.data());
    // The control call takes a mutable pointer for all its uses, but only reads the tag when
    // setting it.
    auto* tag = const_cast<std::uint8_t*>(sealed.last(tagSize).data());
    std::uint8_t nothing = 0;
    int written = 0;
    if (EVP_CIPHER_CTX_ctrl(context_.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag) != 1 ||
        EVP_CipherFinal_ex(context_.get(), &nothing, &written) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return plain;
}

}  // namespace wendrel
