// The parts of the peer certificate reading that both backends share: the
// subject's RFC 2253 text, walked straight from the DER, so that both systems
// write it the same way whatever their own name printers do; and the end of
// the read that both backends wait for.
#include <cstdint>
#include <vector>

#include "base/text.h"
#include "platform/tls/tls_peer.h"
#include "platform/tls/tls_peer_deadline.h"

namespace korvid::platform {
namespace {

// One DER element: its tag and its content. Only single-byte tags and definite
// lengths of up to four bytes occur in a certificate; anything else ends the walk.
struct Tlv {
  uint8_t tag = 0;
  std::string_view whole;    // header and content
  std::string_view content;
};

std::optional<Tlv> readTlv(std::string_view& in) {
  if (in.size() < 2) return std::nullopt;
  auto byte = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
  uint8_t tag = byte(0);
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  size_t len = byte(1), header = 2;
  if (len & 0x80) {
    size_t n = len & 0x7F;
    if (n == 0 || n > 4 || in.size() < 2 + n) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < n; ++i) len = (len << 8) | byte(2 + i);
    header += n;
  }
  if (len > in.size() - header) return std::nullopt;
  Tlv t{tag, in.substr(0, header + len), in.substr(header, len)};
  in.remove_prefix(header + len);
  return t;
}

constexpr uint8_t kSequence = 0x30, kSet = 0x31, kOid = 0x06, kExplicit0 = 0xA0;

std::string oidText(std::string_view oid) {
  std::string out;
  uint64_t v = 0;
  bool first = true;
  for (char ch : oid) {
    auto b = static_cast<uint8_t>(ch);
    if (v > (UINT64_MAX >> 7)) return {};
    v = (v << 7) | (b & 0x7F);
    if (b & 0x80) continue;
    if (first) {
      uint64_t a = v < 40 ? 0 : v < 80 ? 1 : 2;
      out = std::to_string(a) + "." + std::to_string(v - a * 40);
      first = false;
    } else {
      out += "." + std::to_string(v);
    }
    v = 0;
  }
  return out;
}

const char* attributeName(const std::string& oid) {
  static const struct {
    const char* oid;
    const char* name;
  } kNames[] = {
      {"2.5.4.3", "CN"},  {"2.5.4.7", "L"},  {"2.5.4.8", "ST"},     {"2.5.4.10", "O"},
      {"2.5.4.11", "OU"}, {"2.5.4.6", "C"},  {"2.5.4.9", "STREET"},
      {"0.9.2342.19200300.100.1.25", "DC"}, {"0.9.2342.19200300.100.1.1", "UID"},
  };
  for (const auto& n : kNames)
    if (oid == n.oid) return n.name;
  return nullptr;
}

std::string lowerHex(std::string_view bytes) {
  return asciiLower(upperHex(bytes));
}

// The value of a directory string as UTF-8; nothing for other types, which are
// written as their DER in hexadecimal.
std::optional<std::string> directoryString(const Tlv& v) {
  std::string out;
  switch (v.tag) {
    case 0x0C:  // UTF8String
    case 0x12:  // NumericString
    case 0x13:  // PrintableString
    case 0x16:  // IA5String
    case 0x1A:  // VisibleString
      return toValidUtf8(v.content);
    case 0x14:  // TeletexString, read as Latin-1 as certificate tools do
      for (char c : v.content) appendRune(out, static_cast<uint8_t>(c));
      return out;
    case 0x1E:  // BMPString, UTF-16 big-endian
      if (v.content.size() % 2) return std::nullopt;
      for (size_t i = 0; i < v.content.size(); i += 2) {
        int32_t u = (static_cast<uint8_t>(v.content[i]) << 8) | static_cast<uint8_t>(v.content[i + 1]);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < v.content.size()) {
          int32_t lo = (static_cast<uint8_t>(v.content[i + 2]) << 8) |
                       static_cast<uint8_t>(v.content[i + 3]);
          if (lo >= 0xDC00 && lo < 0xE000) {
            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
            i += 2;
          }
        }
        appendRune(out, u);
      }
      return out;
    case 0x1C:  // UniversalString, UTF-32 big-endian
      if (v.content.size() % 4) return std::nullopt;
      for (size_t i = 0; i < v.content.size(); i += 4) {
        uint32_t u = 0;
        for (size_t k = 0; k < 4; ++k) u = (u << 8) | static_cast<uint8_t>(v.content[i + k]);
        appendRune(out, u > 0x10FFFF ? 0xFFFD : static_cast<int32_t>(u));
      }
      return out;
    default:
      return std::nullopt;
  }
}

// Escapes a value: the special characters with a backslash, a leading blank
// or "#" and a trailing blank likewise, and control characters as "\" and two
// hexadecimal digits so that the name stays on one line.
std::string escapeValue(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      out += '\\';
      out += upperHex(std::string_view(&c, 1));
      continue;
    }
    bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' ||
                   c == ';' || (i == 0 && (c == ' ' || c == '#')) ||
                   (i + 1 == s.size() && c == ' ');
    if (special) out += '\\';
    out += c;
  }
  return out;
}

std::optional<std::string> attributeText(std::string_view atv) {
  std::optional<Tlv> oid = readTlv(atv);
  if (!oid || oid->tag != kOid) return std::nullopt;
  std::optional<Tlv> value = readTlv(atv);
  if (!value || !atv.empty()) return std::nullopt;
  std::string dotted = oidText(oid->content);
  if (dotted.empty()) return std::nullopt;
  const char* name = attributeName(dotted);
  if (name) {
    if (std::optional<std::string> s = directoryString(*value))
      return std::string(name) + "=" + escapeValue(*s);
    return std::string(name) + "=#" + lowerHex(value->whole);
  }
  return dotted + "=#" + lowerHex(value->whole);
}

}  // namespace

std::string upperHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    auto b = static_cast<uint8_t>(c);
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::optional<std::string> certificateSubject(std::string_view der) {
  std::optional<Tlv> cert = readTlv(der);
  if (!cert || cert->tag != kSequence) return std::nullopt;
  std::string_view certBody = cert->content;
  std::optional<Tlv> tbs = readTlv(certBody);
  if (!tbs || tbs->tag != kSequence) return std::nullopt;
  // version (optional), serial number, signature algorithm, issuer, validity,
  // then the subject.
  std::string_view fields = tbs->content;
  std::optional<Tlv> f = readTlv(fields);
  if (f && f->tag == kExplicit0) f = readTlv(fields);
  for (int skip = 0; skip < 4 && f; ++skip) f = readTlv(fields);
  if (!f || f->tag != kSequence) return std::nullopt;

  std::vector<std::string> rdns;
  std::string_view name = f->content;
  while (!name.empty()) {
    std::optional<Tlv> rdn = readTlv(name);
    if (!rdn || rdn->tag != kSet) return std::nullopt;
    std::string text;
    std::string_view atvs = rdn->content;
    while (!atvs.empty()) {
      std::optional<Tlv> atv = readTlv(atvs);
      if (!atv || atv->tag != kSequence) return std::nullopt;
      std::optional<std::string> a = attributeText(atv->content);
      if (!a) return std::nullopt;
      if (!text.empty()) text += '+';
      text += *a;
    }
    rdns.push_back(std::move(text));
  }
  std::string out;
  for (auto it = rdns.rbegin(); it != rdns.rend(); ++it) {
    if (!out.empty()) out += ',';
    out += *it;
  }
  return out;
}

PeerCertificate peerCertificateFacts(std::string_view der, std::string_view sha1) {
  return {upperHex(sha1), certificateSubject(der).value_or(std::string())};
}

Error PeerDeadline::expired(const std::string& what) const {
  if (ctx->done()) return wrapf(what + " : ", ctx->err());
  return Error::New(what + " : délai de " + formatDuration(limit) + " dépassé");
}

}  // namespace korvid::platform
