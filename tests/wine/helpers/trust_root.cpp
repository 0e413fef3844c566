// Test helper: adds the PEM certificate in the named file to the machine's and
// the user's trusted root stores of a Wine prefix, so that a service of that
// prefix accepts the development control plane's self-signed certificate. Used
// by the Wine service test only; a real machine trusts its system store as is.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_root CERT.pem\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (pem.empty()) {
    std::fprintf(stderr, "trust_root: cannot read the certificate\n");
    return 1;
  }
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    std::fprintf(stderr, "trust_root: not a PEM certificate (%lu)\n", GetLastError());
    return 1;
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                            nullptr)) {
    std::fprintf(stderr, "trust_root: PEM decoding failed (%lu)\n", GetLastError());
    return 1;
  }
  for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, L"Root");
    if (!store) {
      std::fprintf(stderr, "trust_root: cannot open the root store (%lu)\n", GetLastError());
      return 1;
    }
    BOOL ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    DWORD err = GetLastError();
    CertCloseStore(store, 0);
    if (!ok) {
      std::fprintf(stderr, "trust_root: cannot add the certificate (%lu)\n", err);
      return 1;
    }
  }
  std::printf("trusted\n");
  return 0;
}
