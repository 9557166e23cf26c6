/*
 * Runs OpenSSL over a socket one step at a time and tells the caller what to wait for next.
 * `server` and `client` set the direction and a callback through which OpenSSL obtains the key;
 * the caller repeats `handshake` until it is done, then reads and writes. The streams share one
 * context, and the result of each step passes through `outcome`.
 */
#include "wire/tls_stream.h"

#include <algorithm>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "base/error.h"

namespace wendrel::wire {
namespace {

// Without tickets and without a session cache: a resumed handshake would skip the key lookup, and so let a
// removed device back in.
SSL_CTX* makeContext() {
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    // The lowest and highest version are equal and the list holds one cipher, so nothing is left
    // to negotiate.
    if (context == nullptr || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, "PSK-AES128-GCM-SHA256") != 1) {
        throw Error("TLS", static_cast<int>(ERR_GET_REASON(ERR_get_error())));
    }
    // `SSL_OP_IGNORE_UNEXPECTED_EOF` makes a peer that goes away without a closing alert count as
    // an ordinary end, which `outcome` reports as `closed`.
    SSL_CTX_set_options(
        context, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    // A write may take only part of the bytes, and its repetition may come from a buffer at
    // another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return context;
}

SSL* makeSession() {
    // Made at the first call and then kept. If `makeContext` throws, the next call tries again.
    static SSL_CTX* const context = makeContext();
    return SSL_new(context);
}

unsigned copyKey(const Bytes& key, unsigned char* to, unsigned capacity) {
    // Zero tells OpenSSL that there is no key, so a key that is too long fails the handshake
    // instead of being cut.
    if (key.size() > capacity) return 0;
    std::ranges::copy(key, to);
    return static_cast<unsigned>(key.size());
}

}  // namespace

TlsStream::TlsStream(FileDescriptor socket) : socket_(std::move(socket)), ssl_(makeSession(), SSL_free) {
    if (!ssl_ || SSL_set_fd(ssl_.get(), socket_.get()) != 1) throw posixError(ENOMEM, "TLS");
    // The key callbacks are plain functions without captures and find their stream through this
    // pointer.
    SSL_set_app_data(ssl_.get(), this);
}

TlsStream::~TlsStream() = default;

std::unique_ptr<TlsStream> TlsStream::server(FileDescriptor socket, KeyLookup keys) {
    std::unique_ptr<TlsStream> stream(new TlsStream(std::move(socket)));
    stream->keys_ = std::move(keys);
    SSL_set_accept_state(stream->ssl_.get());
    SSL_set_psk_server_callback(stream->ssl_.get(),
                                [](SSL* ssl, const char* identity, unsigned char* key, unsigned capacity) {
                                    auto& self = *static_cast<TlsStream*>(SSL_get_app_data(ssl));
                                    self.key_.identity = identity != nullptr ? identity : "";
                                    self.key_.key = self.keys_(self.key_.identity).value_or(Bytes());
                                    return copyKey(self.key_.key, key, capacity);
                                });
    return stream;
}

std::unique_ptr<TlsStream> TlsStream::client(FileDescriptor socket, PreSharedKey key) {
    std::unique_ptr<TlsStream> stream(new TlsStream(std::move(socket)));
    stream->key_ = std::move(key);
    SSL_set_connect_state(stream->ssl_.get());
    SSL_set_psk_client_callback(stream->ssl_.get(), [](SSL* ssl, const char*, char* identity, unsigned identityCapacity,
                                                       unsigned char* secret, unsigned capacity) {
        const PreSharedKey& own = static_cast<TlsStream*>(SSL_get_app_data(ssl))->key_;
        // Equality is refused too, because the closing zero needs a place of its own.
        if (own.identity.size() >= identityCapacity) return 0U;
        *std::ranges::copy(own.identity, identity).out = '\0';
        return copyKey(own.key, secret, capacity);
    });
    return stream;
}

TlsStream::Step TlsStream::handshake() {
    // `SSL_get_error` also looks at the thread's error queue, where an entry left by another
    // stream would make a good result look like a failure.
    ERR_clear_error();
    return outcome(SSL_do_handshake(ssl_.get()));
}

TlsStream::Step TlsStream::read(MutableByteView into) {
    ERR_clear_error();
    return outcome(SSL_read(ssl_.get(), into.data(), static_cast<int>(into.size())));
}

TlsStream::Step TlsStream::write(ByteView bytes) {
    ERR_clear_error();
    return outcome(SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())));
}

bool TlsStream::spoken() const {
    return BIO_number_written(SSL_get_wbio(ssl_.get())) > 0;
}

void TlsStream::shutDown() {
    // `SSL_shutdown` is an error during a handshake. A single call sends the closing alert without
    // waiting for the peer's.
    if (SSL_is_init_finished(ssl_.get())) SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

TlsStream::Step TlsStream::outcome(int result) {
    // Saved first, since the calls below may overwrite `errno`.
    const int systemError = errno;
    switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_NONE: return {Status::done, result};
    case SSL_ERROR_WANT_READ: return {Status::wantsRead, 0};
    case SSL_ERROR_WANT_WRITE: return {Status::wantsWrite, 0};
    case SSL_ERROR_ZERO_RETURN: return {Status::closed, 0};
    case SSL_ERROR_SYSCALL: return {Status::systemFailure, systemError};
    default: return {Status::tlsFailure, ERR_GET_REASON(ERR_get_error())};
    }
}

}  // namespace wendrel::wire
