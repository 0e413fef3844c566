/*
 * Builds small certificates byte by byte and checks the subject text that certificateSubject makes
 * of them, and the facts kept when a certificate cannot be parsed. The helpers nest from the
 * inside out: a typed value goes into an attribute, attributes into a set, sets into a name, and
 * certificate puts the fields around that name. The table then compares the whole result.
 */
#include "platform/tls/tls_peer.h"

#include <gtest/gtest.h>

namespace korvid::platform {
namespace {

// DER by hand: a tag and its content, with the short or long length form.
std::string tlv(uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  size_t n = content.size();
  // From 128 on, the first length byte has its top bit set and counts the length bytes after it. A
  // 300-character value is 0x012C long, so it gets 82 01 2C. Two length bytes are the most written
  // here, so content must stay below 65536 bytes.
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + content;
}
std::string seq(const std::string& c) { return tlv(0x30, c); }
std::string set(const std::string& c) { return tlv(0x31, c); }
// An attribute of a short OID 2.5.4.<last>, or of the OID bytes given.
std::string atv(const std::string& oidBytes, const std::string& value) {
  return seq(tlv(0x06, oidBytes) + value);
}
// The first byte packs the two leading numbers as 40 * 2 + 5 = 0x55, so at(3) gives 55 04 03.
std::string at(uint8_t last) { return std::string("\x55\x04", 2) + static_cast<char>(last); }
std::string printable(const std::string& s) { return tlv(0x13, s); }
std::string utf8(const std::string& s) { return tlv(0x0C, s); }

// A certificate whose tbsCertificate has the given subject; the issuer is a
// name too, so that a reader taking the wrong name shows it.
std::string certificate(const std::string& subjectName, bool withVersion = true) {
  std::string algo = seq(tlv(0x06, "\x2A\x86\x48\xCE\x3D\x04\x03\x02"));
  std::string issuer = seq(set(atv(at(3), printable("issuer"))));
  std::string validity = seq(tlv(0x17, "200101000000Z") + tlv(0x17, "300101000000Z"));
  // Without the optional version the serial number comes first, so a reader that counts fields
  // from the start would take the wrong one as the subject.
  std::string tbs = (withVersion ? tlv(0xA0, tlv(0x02, "\x02")) : std::string()) +
                    tlv(0x02, "\x10\x92") + algo + issuer + validity + subjectName +
                    seq(std::string(40, 'k'));
  // The explicit length keeps the leading zero byte, which would otherwise end the literal and
  // leave it empty.
  return seq(seq(tbs) + algo + tlv(0x03, std::string("\0sig", 4)));
}

TEST(CertificateSubject, Forms) {
  const std::string cn = set(atv(at(3), printable("veeam.local")));
  struct Case {
    const char* name;
    std::string der;
    // An empty name is valid and wants an empty string; malformed DER wants no value at all.
    std::optional<std::string> want;
  } cases[] = {
      {"last RDN first", certificate(seq(set(atv(at(6), printable("FR"))) +
                                         set(atv(at(10), utf8("Acme"))) + cn)),
       "CN=veeam.local,O=Acme,C=FR"},
      {"no version field", certificate(seq(cn), false), "CN=veeam.local"},
      {"every name of the table",
       certificate(seq(set(atv(std::string("\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19", 10), tlv(0x16, "lan"))) +
                       set(atv(at(7), printable("Lyon"))) + set(atv(at(8), printable("Rhone"))) +
                       set(atv(at(9), printable("1 rue"))) + set(atv(at(11), printable("IT"))) +
                       set(atv(std::string("\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x01", 10), utf8("u1"))))),
       "UID=u1,OU=IT,STREET=1 rue,ST=Rhone,L=Lyon,DC=lan"},
      {"several values in one RDN",
       certificate(seq(set(atv(at(3), printable("a")) + atv(at(11), printable("b"))))), "CN=a+OU=b"},
      {"escapes", certificate(seq(set(atv(at(10), utf8(" #a,b+c\"d\\e<f>g;h=i ")))) ),
       "O=\\ #a\\,b\\+c\\\"d\\\\e\\<f\\>g\\;h=i\\ "},
      {"leading hash", certificate(seq(set(atv(at(3), utf8("#1"))))), "CN=\\#1"},
      {"control characters as hex", certificate(seq(set(atv(at(3), utf8("a\nb"))))), "CN=a\\0Ab"},
      {"UTF-8 kept", certificate(seq(set(atv(at(3), utf8("équipe"))))), "CN=équipe"},
      {"BMPString", certificate(seq(set(atv(at(3), tlv(0x1E, std::string("\0\xE9\xD8\x3D\xDE\x00", 6)))))),
       "CN=é\xF0\x9F\x98\x80"},
      {"TeletexString as Latin-1", certificate(seq(set(atv(at(3), tlv(0x14, "\xE9"))))), "CN=é"},
      {"unknown type as dotted number and DER",
       certificate(seq(set(atv(std::string("\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01", 9), tlv(0x16, "a@b"))) + cn)),
       "CN=veeam.local,1.2.840.113549.1.9.1=#1603614062"},
      {"known type, value not a string", certificate(seq(set(atv(at(3), tlv(0x02, "\x05"))))), "CN=#020105"},
      {"empty name", certificate(seq("")), ""},
      {"long lengths", certificate(seq(set(atv(at(3), utf8(std::string(300, 'x')))))),
       "CN=" + std::string(300, 'x')},
      {"truncated", certificate(seq(cn)).substr(0, 40), std::nullopt},
      {"not a sequence", tlv(0x04, "x"), std::nullopt},
      {"RDN that is not a set", certificate(seq(seq(atv(at(3), utf8("a"))))), std::nullopt},
      {"length past the end", std::string("\x30\x84\x7F\xFF\xFF\xFF", 6), std::nullopt},
      {"indefinite length", std::string("\x30\x80\x00\x00", 4), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    EXPECT_EQ(certificateSubject(tc.der), tc.want);
  }
}

TEST(CertificateSubject, FactsOfABadCertificateKeepTheThumbprint) {
  // The length is given because the first byte is zero. 0x0A must keep its leading zero, and 0xFF
  // must not grow when char is signed.
  EXPECT_EQ(upperHex(std::string("\x00\x0a\xff\x5C", 4)), "000AFF5C");
  // The thumbprint comes from the 20 digest bytes passed in, not from the DER, so unreadable DER
  // costs only the subject, which becomes empty.
  PeerCertificate f = peerCertificateFacts("not a certificate", std::string(20, '\xAB'));
  std::string want;
  for (int i = 0; i < 20; ++i) want += "AB";
  EXPECT_EQ(f.Thumbprint, want);
  EXPECT_EQ(f.Subject, "");
}

}  // namespace
}  // namespace korvid::platform
