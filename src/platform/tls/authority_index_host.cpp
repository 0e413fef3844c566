/*
 * Indexes trusted certificate authorities by a hash of their subject, keeping in memory only where
 * each PEM block lies, not the certificate. Load reads a bundle and folders of hashed names,
 * checks and records each certificate, then sorts the entries. Later, find looks up an issuer by
 * binary search, reads the matching blocks again from disk and appends the certificates whose
 * subject is the issuer. Load must have finished sorting before find can work.
 */
#include "platform/tls/authority_index_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <mbedtls/asn1.h>
#include <mbedtls/pem.h>
#include <mbedtls/platform.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "base/text.h"
#include "platform/files/file_read.h"
#include "platform/tls/name_constraints_host.h"

namespace korvid::platform {
namespace {

constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kEnd = "-----END CERTIFICATE-----";

struct FdClose {
  int fd;
  ~FdClose() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Accepts eight hexadecimal digits, a dot, then one or more decimal digits: "0a1b2c3d.0" passes,
// while "0a1b2c3d." and "0a1b2c3d.pem" do not.
bool isHashedName(std::string_view name) {
  if (name.size() < 10 || name[8] != '.') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (i != 8 && !(i < 8 ? std::isxdigit(static_cast<unsigned char>(name[i])) != 0
                          : std::isdigit(static_cast<unsigned char>(name[i])) != 0))
      return false;
  return true;
}

}  // namespace

// Stops at the first match and looks at names only, so true does not mean that the file can be
// read or holds a certificate.
bool holdsHashedNames(const std::string& dir) {
  if (dir.empty()) return false;
  std::unique_ptr<DIR, DirClose> d(::opendir(dir.c_str()));
  if (!d) return false;
  while (const dirent* e = ::readdir(d.get()))
    if (isHashedName(e->d_name)) return true;
  return false;
}

// The hash only narrows the search. Two names may share one, so find compares the full subject
// before it accepts a certificate.
uint32_t nameHash(std::string_view der) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : der) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

std::optional<std::string> rawSubject(std::string_view der) {
  mbedtls_x509_crt c;
  mbedtls_x509_crt_init(&c);
  std::optional<std::string> subject;
  // The subject points into memory the certificate structure holds, so it is copied out before the
  // free below.
  if (parseCertificate(&c, der) == 0)
    subject.emplace(reinterpret_cast<const char*>(c.subject_raw.p), c.subject_raw.len);
  mbedtls_x509_crt_free(&c);
  return subject;
}

// Allocates the list head on first use. When parsing then fails, *out stays set, so the caller has
// a list to free even after false.
bool appendCertificate(mbedtls_x509_crt** out, std::string_view der) {
  if (!*out) {
    // The verifier frees the list with the library's own allocator.
    *out = static_cast<mbedtls_x509_crt*>(mbedtls_calloc(1, sizeof(mbedtls_x509_crt)));
    if (!*out) return false;
    mbedtls_x509_crt_init(*out);
  }
  return parseCertificate(*out, der) == 0;
}

// The outer sequence must fill the buffer exactly. The five bytes 30 03 02 01 05 pass, as a
// two-byte header plus a length of 3 makes 5; one more byte at the end would fail.
bool isDerSequence(std::string_view der) {
  auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(der.data()));
  size_t len = 0;
  return mbedtls_asn1_get_tag(&p, p + der.size(), &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) == 0 &&
         reinterpret_cast<const char*>(p) + len == der.data() + der.size();
}

Result<std::string> readBounded(const std::string& path, size_t limit, bool* tooLarge) {
  // Only a regular file, checked before the open: a FIFO in a folder of
  // authorities would otherwise hold the agent in open(2).
  Result<RegularFile> f = RegularFile::open(path);
  if (!f) return Error::New(path + " : " + (is(f.error(), ErrNotRegular()) ? "pas un fichier ordinaire" : f.error().text()));
  std::string out;
  char buf[16384];
  for (;;) {
    Result<size_t> n = f->read(buf, sizeof buf);
    if (!n) return Error::New(path + " : " + n.error().text());
    if (*n == 0) return out;
    // Checked before the append, so out never outgrows limit; a file of exactly limit bytes is
    // accepted. The flag lets the caller tell this failure from the others.
    if (out.size() + *n > limit) {
      if (tooLarge) *tooLarge = true;
      return Error::New(path + " : plus de " + std::to_string(limit / 1024) + " Kio");
    }
    out.append(buf, *n);
  }
}

// Text outside the markers is skipped, and text with no block gives an empty list, not an error.
// One bad block fails the whole text. Offsets and lengths count from the start of text, markers
// included, so that find can read the same block back from the file.
Result<std::vector<PemBlock>> pemCertificates(const std::string& text, bool* tooMany) {
  std::vector<PemBlock> out;
  for (size_t at = text.find(kBegin); at != std::string::npos; at = text.find(kBegin, at)) {
    const size_t end = text.find(kEnd, at);
    if (end == std::string::npos) return Error::New("bloc PEM sans fin");
    const size_t length = end + kEnd.size() - at;
    // The decoder reads up to a NUL: the block alone, terminated.
    const std::string block = text.substr(at, length);
    mbedtls_pem_context pem;
    mbedtls_pem_init(&pem);
    size_t used = 0;
    const int rc = mbedtls_pem_read_buffer(&pem, kBegin.data(), kEnd.data(),
                                           reinterpret_cast<const unsigned char*>(block.c_str()), nullptr, 0, &used);
    if (rc == 0) {
      size_t n = 0;
      const unsigned char* der = mbedtls_pem_get_buffer(&pem, &n);
      out.push_back({at, length, std::string(reinterpret_cast<const char*>(der), n)});
    }
    mbedtls_pem_free(&pem);
    if (rc != 0) return Error::New("bloc PEM illisible");
    if (out.size() > kMaxAuthorities) {
      if (tooMany) *tooMany = true;
      return Error::New("plus de " + std::to_string(kMaxAuthorities) + " certificats");
    }
    at += length;
  }
  return out;
}

// Entries are added as the blocks are read, so a failure midway leaves the earlier ones in place;
// Load discards them. Unlike in pemCertificates, tooMany must not be null here. The limit counts
// entries across all files, not per file.
Error AuthorityIndex::indexFile(uint32_t file, const std::string& text, bool* tooMany) {
  Result<std::vector<PemBlock>> blocks = pemCertificates(text, tooMany);
  if (!blocks) return blocks.error();
  for (const PemBlock& b : *blocks) {
    const std::optional<std::string> subject = rawSubject(b.der);
    // One authority the library cannot read (a kind of key or a critical
    // extension it does not know) could never vouch for a server: it is
    // passed over, the bundle's others still trusted. Bytes that are no
    // certificate at all still fail the file.
    if (!subject && isDerSequence(b.der)) continue;
    if (!subject) return Error::New("certificat illisible");
    if (entries_.size() >= kMaxAuthorities) {
      *tooMany = true;
      return Error::New("plus de " + std::to_string(kMaxAuthorities) + " certificats");
    }
    entries_.push_back({nameHash(*subject), file, static_cast<uint32_t>(b.offset),
                        static_cast<uint32_t>(b.length)});
  }
  return {};
}

// The bundle is strict: if it cannot be read or yields no authority, loading fails. Folders are
// lenient: a missing folder or an unusable file is passed over, and only a passed limit is an
// error. With both arguments empty the index is empty.
Result<AuthorityIndex> AuthorityIndex::Load(const std::string& bundle, const std::string& folders) {
  AuthorityIndex idx;
  if (!bundle.empty()) {
    // The texts OpenSSL gave, which operators know; a bound passed says so.
    const std::string failed = "error setting certificate file: " + bundle;
    bool bound = false;
    Result<std::string> text = readBounded(bundle, kMaxAuthorityFileSize, &bound);
    if (!text) return Error::New(bound ? failed + " (" + text.error().text() + ")" : failed);
    // Pushed first so that the bundle is file 0, the number given to indexFile.
    idx.files_.push_back(bundle);
    if (Error e = idx.indexFile(0, *text, &bound))
      return Error::New(bound ? failed + " (" + e.text() + ")" : failed);
    if (idx.entries_.empty()) return Error::New(failed);
  }
  size_t from = 0;
  // For "/a:/b", from goes 0, 3, 6: the second pass finds no colon, takes "/b", and 6 exceeds the
  // size of 5, which ends the loop.
  while (from <= folders.size() && !folders.empty()) {
    size_t colon = folders.find(':', from);
    if (colon == std::string::npos) colon = folders.size();
    const std::string dir = folders.substr(from, colon - from);
    from = colon + 1;
    if (dir.empty()) continue;
    std::unique_ptr<DIR, DirClose> d(::opendir(dir.c_str()));
    if (!d) continue;
    size_t seen = 0;
    while (const dirent* e = ::readdir(d.get())) {
      // Counts each directory entry, hashed name or not, which bounds the scan of a huge folder.
      if (++seen > kMaxFolderEntries)
        return Error::New("error setting certificate path: " + dir + " (plus de " +
                          std::to_string(kMaxFolderEntries) + " entrées)");
      if (!isHashedName(e->d_name)) continue;
      const std::string path = dir + "/" + e->d_name;
      Result<std::string> text = readBounded(path, kMaxAuthorityFileSize);
      if (!text) continue;
      // Marks where this file's entries start, so that a failure can remove them along with the
      // file's path. Without that, the entries would point to a number the next file takes.
      const size_t before = idx.entries_.size();
      idx.files_.push_back(path);
      bool tooMany = false;
      if (Error err = idx.indexFile(static_cast<uint32_t>(idx.files_.size() - 1), *text, &tooMany)) {
        if (tooMany)
          return Error::New("error setting certificate path: " + dir + " (" + err.text() + ")");
        // A file that does not decode adds nothing, as OpenSSL passes it over.
        idx.entries_.resize(before);
        idx.files_.pop_back();
      }
    }
  }
  // The binary search in find needs this order. Entries refer to files by number, so sorting them
  // leaves files_ untouched.
  std::sort(idx.entries_.begin(), idx.entries_.end(), [](const Entry& a, const Entry& b) { return a.hash < b.hash; });
  idx.files_.shrink_to_fit();
  idx.entries_.shrink_to_fit();
  return idx;
}

// Appends each authority whose subject equals issuer, since several certificates may share a name.
// A file that has gone or changed is skipped, and out is left as it was when nothing matches.
void AuthorityIndex::find(std::string_view issuer, mbedtls_x509_crt** out) const {
  const uint32_t h = nameHash(issuer);
  auto it = std::lower_bound(entries_.begin(), entries_.end(), h,
                             [](const Entry& e, uint32_t v) { return e.hash < v; });
  for (; it != entries_.end() && it->hash == h; ++it) {
    // Never waits: something swapped for the file since it was indexed fails
    // the read instead.
    FdClose f{::open(files_[it->file].c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) continue;
    std::string block(it->length, '\0');
    // A file cut short since indexing gives fewer bytes than the entry's length and is passed
    // over.
    if (::pread(f.fd, block.data(), block.size(), it->offset) != static_cast<ssize_t>(block.size())) continue;
    Result<std::vector<PemBlock>> der = pemCertificates(block);
    if (!der || der->size() != 1) continue;
    // Compares the subject just read, not the indexed hash, which rules out both collisions and a
    // block replaced on disk by another authority's.
    if (rawSubject((*der)[0].der) == issuer) appendCertificate(out, (*der)[0].der);
  }
}

}  // namespace korvid::platform
