/*
 * Creates keys and X.509 certificates with OpenSSL and stores them as PEM files in a temporary
 * folder for TLS tests. The constructor makes both CAs first, because each server certificate
 * takes its issuer name and signature from one of them, and then writes the files and records
 * their paths. The three server certificates share one key, so a test switches between them by
 * certificate alone. The folder lives as long as the object.
 */
#include "Kx/Server/Tests/Peer/TestCertificates.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <unistd.h>

namespace kx::testing {

namespace kx_test_certificates_detail {
namespace {

// Owning the OpenSSL objects through unique_ptr also frees them when addExtension throws halfway
// through a certificate.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key makeKey() { return Key(EVP_EC_gen("P-256")); }

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" and "keyid" are worked out from these two certificates, so the
    // subject's public key has to be set before extensions are added.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (!extension) throw std::runtime_error("bad certificate extension");
    // X509_add_ext stores a copy at the end of the list, so the original still belongs to this
    // function and is freed next.
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

// Signs with `issuerKey`; a null issuer makes the certificate self-signed.
Cert makeCertificate(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
                     const char* subjectAltName, long serial) {
    Cert cert(X509_new());
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago until 172800 seconds (two days) ahead, so a certificate just made is
    // already valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * 2);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // The issuer name is copied here, so for a self-signed certificate the common name must
    // already have been added to the subject.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        if (subjectAltName) addExtension(cert.get(), signer, NID_subject_alt_name, subjectAltName);
    }
    // Points to the signer's subject key identifier. A self-signed CA is its own signer, which is
    // why that identifier is added above first.
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    // The signature covers all fields and extensions, so signing has to stay the last change to
    // the certificate.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

void writeCertificate(const std::filesystem::path& path, X509* cert) {
    FILE* file = std::fopen(path.c_str(), "w");
    PEM_write_X509(file, cert);
    std::fclose(file);
}

// No cipher and no passphrase are given, so the key is written unencrypted and can be loaded
// without a prompt.
void writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
    FILE* file = std::fopen(path.c_str(), "w");
    PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(file);
}

} // namespace
} // namespace kx_test_certificates_detail

TestCertificates::TestCertificates() {
    namespace detail = kx_test_certificates_detail;
    // The process id keeps test processes that run at the same time in separate folders.
    folder_ = std::filesystem::temp_directory_path() / ("kx-server-certs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);

    auto caKey = detail::makeKey();
    auto ca = detail::makeCertificate("Brindle Test CA", caKey.get(), nullptr, nullptr, true, nullptr, 1);
    auto otherCaKey = detail::makeKey();
    auto otherCa = detail::makeCertificate("Stranger CA", otherCaKey.get(), nullptr, nullptr, true, nullptr, 2);

    auto serverKey = detail::makeKey();
    auto server = detail::makeCertificate("127.0.0.1", serverKey.get(), ca.get(), caKey.get(), false,
                                          "IP:127.0.0.1,DNS:localhost", 3);
    // Same key and host names as the server certificate above, so the issuer is what sets it
    // apart. That CA is not written to any file, and ca.pem does not vouch for it.
    auto strangerServer = detail::makeCertificate("127.0.0.1", serverKey.get(), otherCa.get(), otherCaKey.get(), false,
                                                  "IP:127.0.0.1,DNS:localhost", 4);
    // Named by its common name alone, which the client's TLS library then
    // quotes in its error: a name that holds a secret.
    auto otherHost = detail::makeCertificate(R"(other.invalid {"PIN":"9753"})", serverKey.get(), ca.get(),
                                             caKey.get(), false, nullptr, 5);

    caFile_ = folder_ / "ca.pem";
    detail::writeCertificate(caFile_, ca.get());
    const auto key = folder_ / "server-key.pem";
    detail::writeKey(key, serverKey.get());
    trusted_ = {folder_ / "server.pem", key};
    detail::writeCertificate(trusted_.certificate, server.get());
    untrustedCa_ = {folder_ / "stranger.pem", key};
    detail::writeCertificate(untrustedCa_.certificate, strangerServer.get());
    wrongHost_ = {folder_ / "other-host.pem", key};
    detail::writeCertificate(wrongHost_.certificate, otherHost.get());
}

TestCertificates::~TestCertificates() {
    // The error_code overload reports a failed removal instead of throwing, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

const TestCertificates& TestCertificates::shared() {
    // Built on the first call and destroyed at normal process exit, which also removes the folder.
    // References and paths taken from it stay usable until then.
    static TestCertificates certificates;
    return certificates;
}

} // namespace kx::testing
