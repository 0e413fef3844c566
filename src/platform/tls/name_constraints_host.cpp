/*
 * Reads an authority's name constraints straight from the certificate's DER and tests a leaf's
 * names against them. parseCertificate lets a certificate with a critical constraints extension
 * through; nameConstraintsOf then finds the value with extensionValue and has readSubtrees sort
 * the bases into four lists. permitsNames walks the leaf's subjectAltName against those lists, one
 * authority at a time. extensionValue returns a view into the certificate's own buffer, whereas
 * NameConstraints holds copies and can outlive the certificate. DNS names are lowercased on both
 * sides before they are compared.
 */
#include "platform/tls/name_constraints_host.h"

#include <mbedtls/asn1.h>
#include <mbedtls/oid.h>

#include <cstring>

#include "base/text.h"

namespace korvid::platform {
namespace {

// Context-specific tags of a GeneralName, without the constructed bit since both kinds are plain
// bytes: 0x80 | 2 = 0x82 and 0x80 | 7 = 0x87.
constexpr unsigned char kDnsName = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_X509_SAN_DNS_NAME;
constexpr unsigned char kIpAddress = MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_X509_SAN_IP_ADDRESS;

// Called by the parser for an extension it does not support: 0 accepts it, and the error code
// fails the parse when the extension is critical.
int acceptNameConstraints(void*, const mbedtls_x509_crt*, const mbedtls_x509_buf* oid, int, const unsigned char*,
                          const unsigned char*) {
  return MBEDTLS_OID_CMP(MBEDTLS_OID_NAME_CONSTRAINTS, oid) == 0 ? 0 : MBEDTLS_ERR_X509_FEATURE_UNAVAILABLE;
}

// The extension's value in the certificate's extensions; empty for none.
Result<std::string_view> extensionValue(const mbedtls_x509_crt& crt, std::string_view oid) {
  const Error bad = Error::New("extensions illisibles");
  if (crt.v3_ext.len == 0) return std::string_view();
  unsigned char* p = crt.v3_ext.p;
  const unsigned char* const end = p + crt.v3_ext.len;
  size_t len = 0;
  // The SEQUENCE must fill the buffer exactly; bytes left after it make the extensions unreadable.
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 || p + len != end)
    return bad;
  while (p < end) {
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return bad;
    const unsigned char* const extEnd = p + len;
    size_t oidLen = 0;
    if (mbedtls_asn1_get_tag(&p, extEnd, &oidLen, MBEDTLS_ASN1_OID) != 0) return bad;
    const std::string_view id(reinterpret_cast<const char*>(p), oidLen);
    p += oidLen;
    int critical = 0;
    // DER omits the critical flag when it is false. The unexpected tag is then the value's OCTET
    // STRING, and p has not moved, so reading goes on from there.
    if (int rc = mbedtls_asn1_get_bool(&p, extEnd, &critical); rc != 0 && rc != MBEDTLS_ERR_ASN1_UNEXPECTED_TAG)
      return bad;
    size_t valueLen = 0;
    if (mbedtls_asn1_get_tag(&p, extEnd, &valueLen, MBEDTLS_ASN1_OCTET_STRING) != 0 || p + valueLen != extEnd)
      return bad;
    if (id == oid) return std::string_view(reinterpret_cast<const char*>(p), valueLen);
    p += valueLen;
  }
  return std::string_view();
}

// One GeneralSubtrees: the DNS names and addresses of its bases.
Error readSubtrees(unsigned char* p, const unsigned char* end, std::vector<std::string>& dns,
                   std::vector<std::string>& ip, size_t& count) {
  const Error bad = Error::New("contraintes de noms illisibles");
  while (p < end) {
    size_t len = 0;
    if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0) return bad;
    const unsigned char* const subtreeEnd = p + len;
    // count is shared by the permitted and excluded lists of one certificate and includes kinds
    // that are not kept: the 64th subtree passes, the 65th is an error.
    if (++count > kMaxNameSubtrees)
      return Error::New("plus de " + std::to_string(kMaxNameSubtrees) + " contraintes de noms");
    // The base may be of any kind, so its tag is read by hand, which needs this bound check first;
    // mbedtls_asn1_get_len then checks that the content fits in the subtree.
    if (p >= subtreeEnd) return bad;
    const unsigned char tag = *p++;
    size_t baseLen = 0;
    if (mbedtls_asn1_get_len(&p, subtreeEnd, &baseLen) != 0) return bad;
    const std::string base(reinterpret_cast<const char*>(p), baseLen);
    if (tag == kDnsName) dns.push_back(asciiLower(base));
    if (tag == kIpAddress) {
      if (baseLen != 8 && baseLen != 32) return bad;
      ip.push_back(base);
    }
    p = const_cast<unsigned char*>(subtreeEnd);  // minimum and maximum: not used for these kinds
  }
  return {};
}

// name lies in the subtree of DNS name base: base itself or a name below it.
// A base with a leading dot holds only the names below it.
bool withinDns(std::string_view name, std::string_view base) {
  if (base.empty()) return true;
  if (base.front() == '.') return name.size() > base.size() && name.ends_with(base);
  if (name.size() == base.size()) return name == base;
  // The dot keeps the match on a label boundary: for base "example.com", "a.example.com" has '.'
  // at index 13 - 11 - 1 = 1, while "badexample.com" has 'd' at index 2 and is outside.
  return name.size() > base.size() && name.ends_with(base) && name[name.size() - base.size() - 1] == '.';
}

bool withinIp(std::string_view address, std::string_view subtree) {
  if (subtree.size() != 2 * address.size()) return false;
  for (size_t i = 0; i < address.size(); ++i)
    if (((address[i] ^ subtree[i]) & subtree[address.size() + i]) != 0) return false;
  return true;
}

}  // namespace

// The 1 makes the library copy the DER, so der need not outlive the call. Returns the library's
// code, 0 on success.
int parseCertificate(mbedtls_x509_crt* chain, std::string_view der) {
  return mbedtls_x509_crt_parse_der_with_ext_cb(chain, reinterpret_cast<const unsigned char*>(der.data()), der.size(),
                                                1, acceptNameConstraints, nullptr);
}

Result<NameConstraints> nameConstraintsOf(const mbedtls_x509_crt& ca) {
  const std::string oid(MBEDTLS_OID_NAME_CONSTRAINTS, MBEDTLS_OID_SIZE(MBEDTLS_OID_NAME_CONSTRAINTS));
  Result<std::string_view> value = extensionValue(ca, oid);
  if (!value) return value.error();
  NameConstraints out;
  if (value->empty()) return out;
  const Error bad = Error::New("contraintes de noms illisibles");
  // The library's readers take a non-const pointer but only move it; the certificate's bytes are
  // not written.
  auto* p = reinterpret_cast<unsigned char*>(const_cast<char*>(value->data()));
  const unsigned char* const end = p + value->size();
  size_t len = 0;
  if (mbedtls_asn1_get_tag(&p, end, &len, MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) != 0 || p + len != end)
    return bad;
  size_t count = 0;
  while (p < end) {
    const unsigned char tag = *p;
    size_t treesLen = 0;
    // The tag just peeked is given back as the expected one, so this call only checks the length
    // and steps over the header; the tag itself is judged below.
    if (mbedtls_asn1_get_tag(&p, end, &treesLen, tag) != 0) return bad;
    const bool permitted = tag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 0);
    const bool excluded = tag == (MBEDTLS_ASN1_CONTEXT_SPECIFIC | MBEDTLS_ASN1_CONSTRUCTED | 1);
    if (!permitted && !excluded) return bad;
    if (Error e = readSubtrees(p, p + treesLen, permitted ? out.permittedDns : out.excludedDns,
                               permitted ? out.permittedIp : out.excludedIp, count))
      return e;
    // readSubtrees moved its own copy of p, so the list is stepped over here.
    p += treesLen;
  }
  return out;
}

// A leaf without a subjectAltName has a null first buffer and passes here; PeerCheck::verify flags
// such a leaf itself.
bool permitsNames(const NameConstraints& nc, const mbedtls_x509_crt& leaf) {
  for (const mbedtls_x509_sequence* san = &leaf.subject_alt_names; san && san->buf.p; san = san->next) {
    const std::string_view value(reinterpret_cast<const char*>(san->buf.p), san->buf.len);
    const int kind = san->buf.tag & MBEDTLS_ASN1_TAG_VALUE_MASK;
    if (kind == MBEDTLS_X509_SAN_DNS_NAME) {
      const std::string name = asciiLower(value);
      // A wildcard stands for every name one label below what follows it.
      const std::string_view under = name.starts_with("*.") ? std::string_view(name).substr(2) : std::string_view();
      // Exclusions come first and win over any permission. "*.example.com" is also refused when
      // "secret.example.com" is excluded, because that base lies under "example.com".
      for (const std::string& base : nc.excludedDns)
        if (withinDns(name, base) || (!under.empty() && withinDns(base, under))) return false;
      // No permitted base of this kind means no limit; otherwise one matching base is enough.
      bool inside = nc.permittedDns.empty();
      for (const std::string& base : nc.permittedDns) inside |= withinDns(name, base);
      if (!inside) return false;
    } else if (kind == MBEDTLS_X509_SAN_IP_ADDRESS) {
      for (const std::string& tree : nc.excludedIp)
        if (withinIp(value, tree)) return false;
      // The list mixes both address families, so an IPv6 address is refused when only IPv4
      // subtrees are permitted.
      bool inside = nc.permittedIp.empty();
      for (const std::string& tree : nc.permittedIp) inside |= withinIp(value, tree);
      if (!inside) return false;
    }
  }
  return true;
}

}  // namespace korvid::platform
