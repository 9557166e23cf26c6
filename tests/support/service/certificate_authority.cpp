/*
 * Makes a self-signed root with OpenSSL, writes its certificate to a temporary folder, and signs
 * further certificates with its key on demand. One function makes both kinds, which differ in
 * their issuer and their single extension. The root's private key is not written to the file.
 */
#include "support/service/certificate_authority.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "base/bytes.h"
#include "base/socket.h"
#include "base/uuid.h"

namespace wendrel::test {
namespace {

void require(bool succeeded) {
    if (!succeeded) throw std::runtime_error("A test certificate could not be made.");
}

// With a new key and a name of its own, and one extension. Signed by itself when there is no issuer.
Certificate makeCertificate(const Certificate* issuer, int extension, const std::string& value) {
    constexpr long secondsPerDay = 86'400;
    const Certificate made{{EVP_EC_gen("P-256"), EVP_PKEY_free}, {X509_new(), X509_free}};
    require(made.key && made.x509);
    // Without an issuer the new certificate is its own signer. Its subject name must then be set
    // before the issuer name is copied from it.
    const Certificate& signer = issuer != nullptr ? *issuer : made;
    X509* x509 = made.x509.get();

    const std::string name = Uuid::random().text();
    X509_set_version(x509, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "CN", MBSTRING_ASC, asBytes(name).data(), -1, -1, 0);
    X509_set_issuer_name(x509, X509_get_subject_name(signer.x509.get()));
    // Valid from a day ago until a day ahead, so a clock that is some hours off does no harm.
    X509_gmtime_adj(X509_getm_notBefore(x509), -secondsPerDay);
    X509_gmtime_adj(X509_getm_notAfter(x509), secondsPerDay);
    X509_set_pubkey(x509, made.key.get());

    const std::shared_ptr<X509_EXTENSION> added(X509V3_EXT_conf_nid(nullptr, nullptr, extension, value.c_str()),
                                                X509_EXTENSION_free);
    // Signing comes last because the signature covers all the fields before it. Adding the
    // extension copies it, so `added` still frees its own. X509_sign returns the signature's size,
    // hence the comparison with 0.
    require(added && X509_add_ext(x509, added.get(), -1) == 1 && X509_sign(x509, signer.key.get(), EVP_sha256()) > 0);
    return made;
}

}  // namespace

// The folder is declared before the root, so `file` can be used here. Freeing the BIO at the end
// closes the file.
CertificateAuthority::CertificateAuthority()
    : root_(makeCertificate(nullptr, NID_basic_constraints, "critical,CA:TRUE")) {
    const std::shared_ptr<BIO> output(BIO_new_file(file().c_str(), "we"), BIO_free);
    require(output && PEM_write_bio_X509(output.get(), root_.x509.get()) == 1);
}

Certificate CertificateAuthority::issue(const std::vector<std::string>& names) const {
    std::string list;
    for (const std::string& name : names) {
        if (!list.empty()) list += ',';
        list += (SocketAddress::parse(name, 0) ? "IP:" : "DNS:") + name;
    }
    return makeCertificate(&root_, NID_subject_alt_name, list);
}

}  // namespace wendrel::test
