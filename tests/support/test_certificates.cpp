/*
 * Builds X.509 certificates with OpenSSL and hands them out as PEM text. A request goes through a
 * cache to Issue, which makes a key, fills in the certificate and signs it with the test
 * authority's key or its own; the result is turned into PEM and the OpenSSL objects are freed. The
 * authority is made on first use and kept for the process. One mutex guards the cache, the serial
 * counter and the file path.
 */
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace orva::test {

namespace {

// Plain pointers without a destructor: copies share the two objects, and whoever takes a result of
// Issue must free both once.
struct Issued {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
};

void Fail(const char* what)
{
    std::fprintf(stderr, "test certificates: %s\n", what);
    std::abort();
}

// RSA keys: every client under test verifies their signatures in a chain (not every one does for
// elliptic curves).
EVP_PKEY* NewKey()
{
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) Fail("no key");
    return key;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || !X509_add_ext(certificate, extension, -1)) Fail("extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_EXTENSION_free(extension);
}

// A certificate for the subject's name, signed by issuer (by itself when issuer is null), valid
// from `fromDays` to `toDays` days from now.
Issued Issue(const char* commonName, const char* altNames, const Issued* issuer, bool authority, long fromDays,
             long toDays)
{
    // Relies on the caller holding Mutex(). Authority() is evaluated as an argument before the
    // body of Issue runs, so if Trusted is asked for first, the authority gets serial 1 and the
    // server certificate 2.
    static long serial = 1;
    Issued made;
    made.key = NewKey();
    X509* c = X509_new();
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
    X509_gmtime_adj(X509_getm_notBefore(c), fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(c), toDays * 86400);
    X509_set_pubkey(c, made.key);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Orva test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509* issuerCertificate = issuer != nullptr ? issuer->certificate : c;
    // With no issuer this copies the certificate's own subject, so the subject must be complete by
    // now.
    X509_set_issuer_name(c, X509_get_subject_name(issuerCertificate));
    if (authority) {
        AddExtension(c, issuerCertificate, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(c, issuerCertificate, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(c, issuerCertificate, NID_basic_constraints, "CA:FALSE");
        AddExtension(c, issuerCertificate, NID_ext_key_usage, "serverAuth");
        AddExtension(c, issuerCertificate, NID_subject_alt_name, altNames);
    }
    // Hashes the public key, so it must follow X509_set_pubkey. The authority's identifier made
    // here is what the next line copies into the certificates it signs.
    AddExtension(c, issuerCertificate, NID_subject_key_identifier, "hash");
    if (issuer != nullptr) AddExtension(c, issuerCertificate, NID_authority_key_identifier, "keyid:always");
    // The signature covers the fields and extensions, so it comes last; a later change would
    // invalidate it.
    if (!X509_sign(c, issuer != nullptr ? issuer->key : made.key, EVP_sha256())) Fail("signature");
    made.certificate = c;
    return made;
}

std::string Pem(X509* certificate)
{
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    // data points into the BIO's own memory, so the text is copied before BIO_free.
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(out);
    return text;
}

std::string Pem(EVP_PKEY* key)
{
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<std::size_t>(n));
    BIO_free(out);
    return text;
}

std::mutex& Mutex()
{
    static std::mutex mutex;
    return mutex;
}

// Takes no lock: its callers already hold the mutex, and a thread can't lock a std::mutex twice.
const Issued& Authority()
{
    static const Issued authority = Issue("Orva test authority", nullptr, nullptr, true, -1, 3650);
    return authority;
}

}  // namespace

CertificatePem MakeCertificate(Certificate kind)
{
    std::lock_guard<std::mutex> lock(Mutex());
    static std::map<Certificate, CertificatePem> made;
    auto found = made.find(kind);
    if (found != made.end()) return found->second;
    const char* local = "DNS:localhost,IP:127.0.0.1";
    Issued issued;
    switch (kind) {
    case Certificate::Trusted: issued = Issue("localhost", local, &Authority(), false, -1, 365); break;
    case Certificate::SelfSigned: issued = Issue("localhost", local, nullptr, false, -1, 365); break;
    case Certificate::OtherName:
        issued = Issue("other.invalid", "DNS:other.invalid", &Authority(), false, -1, 365);
        break;
    case Certificate::Expired: issued = Issue("localhost", local, &Authority(), false, -30, -1); break;
    }
    CertificatePem pem{Pem(issued.certificate), Pem(issued.key)};
    X509_free(issued.certificate);
    EVP_PKEY_free(issued.key);
    made[kind] = pem;
    return pem;
}

std::string TestAuthorityFile()
{
    std::lock_guard<std::mutex> lock(Mutex());
    static std::string path;
    if (!path.empty()) return path;
    // mkstemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/orva-test-authority-XXXXXX";
    int fd = ::mkstemp(pattern);
    if (fd < 0) Fail("no authority file");
    const std::string pem = Pem(Authority().certificate);
    if (::write(fd, pem.data(), pem.size()) != static_cast<ssize_t>(pem.size())) Fail("authority file");
    ::close(fd);
    path = pattern;
    // The file goes with the process.
    static struct Remover {
        // path was constructed before remover and statics are destroyed in reverse order, so the
        // string still exists here.
        ~Remover() { if (!path.empty()) ::unlink(path.c_str()); }
    } remover;
    return path;
}

bool CertificateNamed(const std::string& name, Certificate* kind)
{
    static const std::map<std::string, Certificate> names = {{"trusted", Certificate::Trusted},
                                                             {"self-signed", Certificate::SelfSigned},
                                                             {"other-name", Certificate::OtherName},
                                                             {"expired", Certificate::Expired}};
    auto found = names.find(name);
    // An unknown name leaves *kind as it was.
    if (found == names.end()) return false;
    *kind = found->second;
    return true;
}

}  // namespace orva::test
