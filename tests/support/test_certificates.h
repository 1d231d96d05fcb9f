// Certificates for the tests of secure servers, made in memory when first asked for: a test
// authority, and server certificates that it signed (or that sign themselves) for the failures a
// client must tell apart.
#pragma once

#include <string>

namespace orva::test {

enum class Certificate {
    Trusted,      // for localhost and 127.0.0.1, signed by the test authority
    SelfSigned,   // for localhost and 127.0.0.1, signed by itself
    OtherName,    // for other.invalid, signed by the test authority
    Expired,      // for localhost and 127.0.0.1, signed by the test authority, ended yesterday
};

struct CertificatePem {
    std::string certificate;   // PEM
    std::string key;           // PEM, unencrypted
};

CertificatePem MakeCertificate(Certificate kind);

// The test authority's certificate, written once per process to a file of its own; the path.
std::string TestAuthorityFile();

// "trusted", "self-signed", "other-name", "expired"; false for any other name.
bool CertificateNamed(const std::string& name, Certificate* kind);

}  // namespace orva::test
