/*
 * Makes a throwaway certificate authority and a loopback server certificate signed by it, and
 * keeps them as PEM files in a folder. create() builds both keys and both certificates in memory
 * before it writes a file, so a failure in OpenSSL leaves existing files alone. The authority's
 * private key is never written: it ends with create(), and no further certificate can be signed
 * under a kept authority. That is why load_or_create() either reuses the whole set or replaces all
 * of it, authority included.
 */
#include "test_authority.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

namespace velnora::maker {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Null when OpenSSL cannot make the key; create() checks for that before using it.
Key make_key() { return Key(EVP_EC_gen("P-256")); }

// Builds the extension from its text form. `issuer` and `cert` go into the context because values
// such as "hash" and "keyid:always" are computed from them; for a self-signed certificate both are
// the same. X509_add_ext stores a copy, so the extension made here is freed whether or not adding
// it worked.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// With a null `issuer` and `issuer_key` the certificate names itself as issuer and is signed with
// its own key. The order matters: the public key must be set before the extensions, since the
// subject key identifier is its hash, and signing comes last because the signature covers
// everything before it. Serials must differ between certificates of one issuer; create() uses 1
// and 2.
Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, X509* issuer,
               EVP_PKEY* issuer_key, bool is_authority) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // The field counts from zero, so 2 means X.509 version 3, the one that has extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, so clocks a little apart do not matter.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // 60 * 60 * 24 * 30 = 2,592,000 seconds, 30 days from now. load_or_create() wants more than one
  // day left, so it reuses a set for about 29 days.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 30);
  X509_set_pubkey(cert.get(), key);
  // This name still belongs to the certificate: the entries are added in place, and it must not be
  // freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velnora test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (is_authority) {
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    ok = ok && add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Whoever trusts this authority trusts it for the loopback names only.
    ok = ok && add_extension(cert.get(), signer, NID_name_constraints,
                             "critical,permitted;IP:127.0.0.1/255.255.255.255,"
                             "permitted;DNS:localhost");
  } else {
    ok = ok && add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok =
        ok && add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    ok = ok && add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Copies the authority's subject key identifier, so the authority must already carry one; its
    // own branch above adds it.
    ok = ok && add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok) return nullptr;
  if (X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()) == 0) return nullptr;
  return cert;
}

template <class WriteFn>
Status write_pem(const std::filesystem::path& path, WriteFn write) {
  // `write` gets the open file and returns whether it succeeded. The file is closed in either
  // case, and the result of fclose counts too: buffered bytes may reach the disk only then, so a
  // full disk can show up there first.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return make_error("cannot write " + path.string());
  const bool ok = write(file);
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) return make_error("cannot write " + path.string());
  return {};
}

// The server certificate in `file`, or null when it cannot be read.
Cert read_cert(const std::filesystem::path& file) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return nullptr;
  Cert cert(PEM_read_X509(in, nullptr, nullptr, nullptr));
  std::fclose(in);
  return cert;
}

}  // namespace

Result<TestAuthority> TestAuthority::load_or_create(const std::filesystem::path& folder) {
  TestAuthority kept{folder / "test-ca.pem", folder / "server.pem", folder / "server-key.pem"};
  std::error_code error;
  if (std::filesystem::is_regular_file(kept.ca_file, error) &&
      std::filesystem::is_regular_file(kept.key_file, error)) {
    // A missing or unreadable server certificate gives null here and leads to a new set, like a
    // missing authority or key file.
    if (Cert server = read_cert(kept.cert_file)) {
      time_t in_a_day = std::time(nullptr) + 60L * 60 * 24;
      // X509_cmp_time returns 0 on an error, so an expiry that cannot be read also counts as too
      // old.
      if (X509_cmp_time(X509_get0_notAfter(server.get()), &in_a_day) > 0) return kept;
    }
  }
  return create(folder);
}

Result<TestAuthority> TestAuthority::create(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return make_error(error.message());

  Key ca_key = make_key();
  Key server_key = make_key();
  if (!ca_key || !server_key) return make_error("cannot make test keys");
  Cert ca = make_cert(ca_key.get(), "Velnora test authority", 1, nullptr, nullptr, true);
  if (!ca) return make_error("cannot make the test authority");
  Cert server = make_cert(server_key.get(), "127.0.0.1", 2, ca.get(), ca_key.get(), false);
  if (!server) return make_error("cannot make the test server certificate");

  TestAuthority authority{folder / "test-ca.pem", folder / "server.pem", folder / "server-key.pem"};
  if (auto s =
          write_pem(authority.ca_file, [&](FILE* f) { return PEM_write_X509(f, ca.get()) == 1; });
      !s)
    return s.error();
  if (auto s = write_pem(authority.cert_file,
                         [&](FILE* f) { return PEM_write_X509(f, server.get()) == 1; });
      !s)
    return s.error();
  if (auto s = write_pem(authority.key_file,
                         [&](FILE* f) {
                           // No cipher and no passphrase callback: the key is written unencrypted,
                           // so a server can load it without a prompt.
                           return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0,
                                                       nullptr, nullptr) == 1;
                         });
      !s)
    return s.error();
  return authority;
}

}  // namespace velnora::maker
