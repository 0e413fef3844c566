#include "host_name.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdio>
#include <vector>

#include "base/text.h"
#include "html.h"

namespace korvid::cp {

namespace {

// Dashes a reader takes for '-': Unicode's dash punctuation and the minus signs.
bool isDashLike(UChar32 c) {
  return u_charType(c) == U_DASH_PUNCTUATION || c == 0x2212 || c == 0x2796 || c == 0xFE63 || c == 0xFF0D;
}

// A character that acts on the text around it or does not show: controls,
// format characters (direction marks, embeddings, overrides and isolates,
// zero-width joiners), line and paragraph separators.
bool isActing(UChar32 c) {
  const int8_t type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR ||
         type == U_PARAGRAPH_SEPARATOR || type == U_SURROGATE || type == U_PRIVATE_USE_CHAR ||
         type == U_UNASSIGNED || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) ||
         u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

std::string codeText(UChar32 c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
  return buf;
}

// The code points of valid UTF-8, or nothing.
bool decode(std::string_view s, std::vector<UChar32>& out) {
  for (int32_t i = 0, n = static_cast<int32_t>(s.size()); i < n;) {
    UChar32 c;
    U8_NEXT(s.data(), i, n, c);
    if (c < 0) return false;
    out.push_back(c);
  }
  return true;
}

}  // namespace

Result<std::string> hostKey(std::string_view host) {
  if (host.size() > kMaxHostName)
    return Error::New("host name longer than " + std::to_string(kMaxHostName) + " bytes");
  std::vector<UChar32> cps;
  if (!decode(host, cps)) return Error::New("host name is not UTF-8");
  std::u16string units;
  for (UChar32 c : cps) {
    if (isActing(c)) return Error::New("host name holds the invisible or control character " + codeText(c));
    if (isDashLike(c)) c = '-';
    if (U_IS_BMP(c)) {
      units += static_cast<char16_t>(c);
    } else {
      units += static_cast<char16_t>(U16_LEAD(c));
      units += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  // Compatibility forms, case and canonical order folded at once.
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&status);
  if (U_FAILURE(status)) return Error::New("host name cannot be folded: " + std::string(u_errorName(status)));
  std::u16string folded(units.size() * 4 + 16, u'\0');
  auto normalize = [&] {
    return unorm2_normalize(fold, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()),
                            reinterpret_cast<UChar*>(folded.data()), static_cast<int32_t>(folded.size()), &status);
  };
  int32_t len = normalize();
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // a few characters expand far (U+FDFA to 18)
    status = U_ZERO_ERROR;
    folded.resize(static_cast<size_t>(len));
    len = normalize();
  }
  if (U_FAILURE(status)) return Error::New("host name cannot be folded: " + std::string(u_errorName(status)));
  folded.resize(static_cast<size_t>(len));
  std::string key(static_cast<size_t>(len) * 3 + 1, '\0');
  int32_t keyLen = 0;
  u_strToUTF8(key.data(), static_cast<int32_t>(key.size()), &keyLen, reinterpret_cast<const UChar*>(folded.data()),
              len, &status);
  if (U_FAILURE(status)) return Error::New("host name cannot be folded: " + std::string(u_errorName(status)));
  key.resize(static_cast<size_t>(keyLen));
  // Folding can turn a compatibility space into a plain one: trim after it.
  std::string trimmed(trimSpace(key));
  // Folding maps dashes that compatibility forms hide (e.g. U+FE58) to U+2014 and kin.
  std::vector<UChar32> again;
  decode(trimmed, again);
  std::string out;
  for (UChar32 c : again) {
    if (isDashLike(c)) c = '-';
    appendRune(out, c);  // c comes from valid UTF-8: never a surrogate
  }
  if (out.empty()) return Error::New("host name is empty");
  return out;
}

std::string hostHtml(std::string_view host) {
  if (host.empty()) return "(no name)";
  std::vector<UChar32> cps;
  const std::string valid = toValidUtf8(host);
  decode(valid, cps);
  std::string shown;
  for (UChar32 c : cps) {
    if (isActing(c)) {
      shown += "<" + codeText(c) + ">";
      continue;
    }
    appendRune(shown, c);
  }
  return html(shown);
}

}  // namespace korvid::cp
