#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/temporary_folder.h"

struct evp_pkey_st;
struct x509_st;

namespace wendrel::test {

struct Certificate {
    std::shared_ptr<evp_pkey_st> key;
    std::shared_ptr<x509_st> x509;
};

// An authority that lives as long as one test, and that nothing trusts unless it is given `file`.
class CertificateAuthority {
public:
    CertificateAuthority();

    // For a client's factory function, or a program's SSL_CERT_FILE.
    std::filesystem::path file() const { return folder_ / "authority.pem"; }
    // Each name is a host name or a numeric address.
    Certificate issue(const std::vector<std::string>& names = {"127.0.0.1", "localhost"}) const;

private:
    TemporaryFolder folder_;
    Certificate root_;
};

}  // namespace wendrel::test
