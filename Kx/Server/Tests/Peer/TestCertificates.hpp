#pragma once

#include <filesystem>
#include <string>

namespace kx::testing {

// Throw-away TLS material made at test time: a CA the client is told to
// trust, a server certificate for 127.0.0.1 signed by it, one signed by a CA
// nobody trusts, and one of the trusted CA for another host, named by its
// common name alone, which holds a PIN.
class TestCertificates {
public:
    struct Pair {
        std::filesystem::path certificate;
        std::filesystem::path key;
    };

    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    const std::filesystem::path& caFile() const { return caFile_; }
    const Pair& trusted() const { return trusted_; }
    const Pair& untrustedCa() const { return untrustedCa_; }
    const Pair& wrongHost() const { return wrongHost_; }

    // One set per process: making keys is the slow part.
    static const TestCertificates& shared();

private:
    std::filesystem::path folder_;
    std::filesystem::path caFile_;
    Pair trusted_;
    Pair untrustedCa_;
    Pair wrongHost_;
};

} // namespace kx::testing
