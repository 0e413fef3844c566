/*
 * Reuses the certificate and key found in the data folder, or makes a new pair there. The key is
 * generated first, selfSigned builds and signs a certificate around it, and writePem puts each
 * file in place by renaming a finished temporary one. OpenSSL and file handles sit in owning
 * pointers, so an early return on error frees them. Failures of OpenSSL calls are turned into an
 * Error through its error queue, file failures into a plain message with the path.
 */
#include "tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

namespace korvid::cp {

namespace {

struct FreeKey {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct FreeX509 {
  void operator()(X509* p) const { X509_free(p); }
};
struct FreeBN {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
struct CloseFile {
  void operator()(FILE* f) const { std::fclose(f); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;
using X509Ptr = std::unique_ptr<X509, FreeX509>;
using BNPtr = std::unique_ptr<BIGNUM, FreeBN>;
using FilePtr = std::unique_ptr<FILE, CloseFile>;

// Reports the oldest queued error and clears the rest, so that a later failure is not explained by
// a leftover of this one.
Error sslError(const std::string& what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Error::New(what + ": " + buf);
}

bool isIpAddress(const std::string& host) {
  ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
  if (!ip) return false;
  ASN1_OCTET_STRING_free(ip);
  return true;
}

Error addExtension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is passed as both issuer and subject. The "hash" key identifier is computed
  // from the subject's public key, so selfSigned must set the key before it adds extensions.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return sslError("certificate extension " + value);
  int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so this one is freed whether or not the call worked.
  X509_EXTENSION_free(ext);
  return ok ? Error() : sslError("certificate extension " + value);
}

Result<X509Ptr> selfSigned(EVP_PKEY* key, const std::string& listenHost) {
  X509Ptr cert(X509_new());
  if (!cert) return sslError("X509_new");
  X509_set_version(cert.get(), 2);  // v3, for the extensions

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return sslError("serial number");
  serial[0] &= 0x7F;  // a positive number
  BNPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) return sslError("serial number");

  // An hour back covers clocks a little behind; ten years of a development server.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Comes to 315,360,000 seconds, which is 3650 days with no leap days added.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("korvid-cp"), -1,
                             -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(cert.get(), name);
  if (!X509_set_pubkey(cert.get(), key)) return sslError("certificate key");

  std::string san = "DNS:localhost,IP:127.0.0.1,IP:::1";
  if (!listenHost.empty() && listenHost != "localhost" && listenHost != "127.0.0.1" && listenHost != "::1" &&
      listenHost != "0.0.0.0" && listenHost != "::")
    san += (isIpAddress(listenHost) ? ",IP:" : ",DNS:") + listenHost;
  // The certificate is its own trust anchor, so verifiers want it marked as one
  // that may sign (OpenSSL refuses a self-issued certificate without keyCertSign).
  for (auto [nid, value] : {std::pair<int, std::string>{NID_basic_constraints, "critical,CA:TRUE"},
                            {NID_key_usage, "critical,digitalSignature,keyCertSign"},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_subject_key_identifier, "hash"},
                            {NID_subject_alt_name, san}})
    if (Error e = addExtension(cert.get(), nid, value)) return e;

  // Signing comes last, because the signature covers all the fields and extensions set above.
  if (!X509_sign(cert.get(), key, EVP_sha256())) return sslError("signing the certificate");
  return cert;
}

// Writes through a temporary name and renames, so a crash leaves no half file.
Error writePem(const std::string& path, mode_t mode, const std::function<int(FILE*)>& write) {
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the target in one step.
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Error::New("cannot create " + tmp);
  FilePtr f(fdopen(fd, "w"));
  if (!f) {
    ::close(fd);
    return Error::New("cannot open " + tmp);
  }
  if (!write(f.get())) return sslError("writing " + tmp);
  // The data is forced to disk before the rename; otherwise a crash could leave the final name on
  // a file whose contents never arrived.
  if (std::fflush(f.get()) != 0 || fsync(fileno(f.get())) != 0) return Error::New("cannot write " + tmp);
  f.reset();
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return Error::New("cannot rename " + tmp + " to " + path);
  return {};
}

}  // namespace

Result<CertFiles> ensureCertificate(const std::string& dataDir, const std::string& listenHost) {
  namespace fs = std::filesystem;
  CertFiles files{(fs::path(dataDir) / "cert.pem").string(), (fs::path(dataDir) / "key.pem").string(), false};
  std::error_code ec;
  // Both files must exist: if either is missing, a new key and certificate replace the pair, since
  // an old half would not match the new one. listenHost matters only when a pair is made.
  if (fs::exists(files.cert, ec) && fs::exists(files.key, ec)) return files;

  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return sslError("generating the key");
  auto cert = selfSigned(key.get(), listenHost);
  if (!cert) return cert.error();

  // The key first: the certificate's presence marks a complete pair.
  if (Error e = writePem(files.key, 0600, [&](FILE* f) {
        return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
      }))
    return e;
  if (Error e = writePem(files.cert, 0644, [&](FILE* f) { return PEM_write_X509(f, cert->get()); })) return e;
  files.generated = true;
  return files;
}

}  // namespace korvid::cp
