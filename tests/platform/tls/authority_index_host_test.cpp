// The index of the system's authorities: what a look-up hands the verifier,
// and the bounds on what it reads.
#include "platform/tls/authority_index_host.h"

#include <gtest/gtest.h>
#include <mbedtls/platform.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/tls/trust_store_host.h"

namespace korvid::platform {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ostringstream out;
  out << std::ifstream(p, std::ios::binary).rdbuf();
  return out.str();
}

// The subjects and DER of a list the verifier would get.
struct Found {
  std::vector<std::string> subjects, der;
};
Found found(const AuthorityIndex& idx, std::string_view issuer) {
  mbedtls_x509_crt* list = nullptr;
  idx.find(issuer, &list);
  Found out;
  for (const mbedtls_x509_crt* c = list; c && c->raw.p; c = c->next) {
    out.subjects.emplace_back(reinterpret_cast<const char*>(c->subject_raw.p), c->subject_raw.len);
    out.der.emplace_back(reinterpret_cast<const char*>(c->raw.p), c->raw.len);
  }
  mbedtls_x509_crt_free(list);
  mbedtls_free(list);
  return out;
}

class AuthorityIndexTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "korvid-index-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // Two authorities named alike (a renewed root) and one of another name.
    for (const char* name : {"alpha1", "alpha2", "beta"}) {
      const std::string cn = std::string(name).substr(0, std::string(name).find_first_of("12"));
      const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                              " -subj /CN=" + cn + " -keyout /dev/null -out '" + (dir_ / name).string() +
                              ".pem' 2>/dev/null";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static std::string pem(const char* name) { return slurp(dir_ / (std::string(name) + ".pem")); }
  static fs::path write(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return dir_ / name;
  }
  // The raw subject of one of the authorities.
  static std::string subject(const char* name) {
    Result<std::vector<ExtraAuthority>> a = loadCAFile((dir_ / (std::string(name) + ".pem")).string());
    return a && a->size() == 1 ? (*a)[0].subject : "";
  }

  static inline fs::path dir_;
};

TEST_F(AuthorityIndexTest, HandsOverOnlyTheAuthoritiesOfTheAskedName) {
  // Blocks of other kinds lie between the certificates, as in some bundles.
  const std::string crl = "-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n";
  const fs::path bundle = write("bundle.pem", pem("alpha1") + crl + pem("beta") + "# a comment\n" + pem("alpha2"));
  Result<AuthorityIndex> idx = AuthorityIndex::Load(bundle.string(), "");
  ASSERT_TRUE(idx) << idx.error().text();
  EXPECT_EQ(idx->size(), 3u);

  Found alpha = found(*idx, subject("alpha1"));
  ASSERT_EQ(alpha.der.size(), 2u);
  for (const std::string& s : alpha.subjects) EXPECT_EQ(s, subject("alpha1"));
  EXPECT_NE(alpha.der[0], alpha.der[1]);
  EXPECT_EQ(found(*idx, subject("beta")).der.size(), 1u);
  // A name that only hashes alike would still be compared whole: an unknown
  // name gets nothing.
  EXPECT_TRUE(found(*idx, subject("beta") + "x").der.empty());

  // The bundle rewritten since: what is read is what is there now.
  write("bundle.pem", pem("beta"));
  EXPECT_TRUE(found(*idx, subject("alpha1")).der.empty());
}

// A bundle whose authorities the library cannot all read: a critical name
// constraint is read (the client enforces it), an authority with another
// critical extension unknown to the library is passed over, and neither takes
// the others with it.
TEST_F(AuthorityIndexTest, OneUnusualAuthorityDoesNotFailTheBundle) {
  const std::pair<const char*, const char*> unusual[] = {
      {"constrained", "nameConstraints=critical,permitted;DNS:good.example"},
      {"unknown", "1.3.6.1.4.1.55555.1=critical,DER:05:00"},
  };
  for (const auto& [name, ext] : unusual) {
    const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                            " -subj /CN=" + std::string(name) + " -addext '" + ext + "' -keyout /dev/null -out '" +
                            (dir_ / name).string() + ".pem' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  const fs::path bundle = write("unusual.pem", pem("alpha1") + pem("constrained") + pem("unknown") + pem("beta"));
  Result<AuthorityIndex> idx = AuthorityIndex::Load(bundle.string(), "");
  ASSERT_TRUE(idx) << idx.error().text();
  EXPECT_EQ(idx->size(), 3u);
  EXPECT_EQ(found(*idx, subject("alpha1")).der.size(), 1u);
  EXPECT_EQ(found(*idx, subject("beta")).der.size(), 1u);
  EXPECT_EQ(found(*idx, subject("constrained")).der.size(), 1u);

  Result<std::vector<ExtraAuthority>> extra = loadCAFile(bundle.string());
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_EQ(extra->size(), 3u);
  // Alone, the unreadable one leaves nothing to trust.
  Result<std::vector<ExtraAuthority>> alone = loadCAFile((dir_ / "unknown.pem").string());
  ASSERT_FALSE(alone);
  EXPECT_NE(alone.error().text().find("certificat illisible"), std::string::npos) << alone.error().text();
}

TEST_F(AuthorityIndexTest, FolderOfHashedNames) {
  const fs::path folder = dir_ / "folder";
  fs::create_directories(folder);
  std::ofstream(folder / "0a1b2c3d.0") << pem("alpha1");
  std::ofstream(folder / "0a1b2c3d.1") << pem("alpha2");
  std::ofstream(folder / "beta.pem") << pem("beta");        // not a hashed name: the same files again
  std::ofstream(folder / "ffffffff.0") << "not a certificate";  // passed over
  Result<AuthorityIndex> idx = AuthorityIndex::Load("", (dir_ / "missing").string() + ":" + folder.string());
  ASSERT_TRUE(idx) << idx.error().text();
  EXPECT_EQ(found(*idx, subject("alpha1")).der.size(), 2u);
  EXPECT_TRUE(found(*idx, subject("beta")).der.empty());
}

TEST_F(AuthorityIndexTest, RefusesWhatItCannotReadOrIsTooLarge) {
  std::string many;
  while (many.size() <= kMaxAuthorities * pem("beta").size()) many += pem("beta");
  std::string huge(kMaxAuthorityFileSize + 1, '\n');
  struct Case {
    const char* name;
    std::string content;
    const char* bound;  // what the error adds when a bound was passed
  } cases[] = {
      {"empty.pem", "no certificate here\n", ""},
      {"unended.pem", pem("beta").substr(0, 200), ""},
      {"bad-base64.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", ""},
      {"not-der.pem", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", ""},
      {"too-many.pem", many, " (plus de 4096 certificats)"},
      {"huge.pem", huge, " : plus de 4096 Kio)"},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.name, c.content).string();
    Result<AuthorityIndex> idx = AuthorityIndex::Load(path, "");
    ASSERT_FALSE(idx) << c.name;
    const std::string want = "error setting certificate file: " + path;
    EXPECT_EQ(idx.error().text().rfind(want, 0), 0u) << idx.error().text();
    EXPECT_TRUE(idx.error().text().ends_with(*c.bound ? c.bound : want)) << idx.error().text();
    EXPECT_FALSE(loadCAFile(path)) << c.name;
  }
  // A FIFO is refused without being opened for reading, which would wait for a writer.
  ASSERT_EQ(::mkfifo((dir_ / "fifo.pem").c_str(), 0600), 0);
  EXPECT_FALSE(AuthorityIndex::Load((dir_ / "fifo.pem").string(), ""));
  EXPECT_FALSE(loadCAFile((dir_ / "fifo.pem").string()));
  const fs::path folder = dir_ / "fifo-folder";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "0a1b2c3d.0").c_str(), 0600), 0);
  EXPECT_TRUE(AuthorityIndex::Load("", folder.string()));
  EXPECT_EQ(AuthorityIndex::Load((dir_ / "missing.pem").string(), "").error().text(),
            "error setting certificate file: " + (dir_ / "missing.pem").string());
  Result<std::vector<ExtraAuthority>> tooMany = loadCAFile((dir_ / "too-many.pem").string());
  ASSERT_FALSE(tooMany);
  EXPECT_NE(tooMany.error().text().find("plus de 4096 certificats"), std::string::npos) << tooMany.error().text();
}

}  // namespace
}  // namespace korvid::platform
