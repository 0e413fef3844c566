#include "link/crypto.h"

#include <sodium.h>

namespace korvid::link {

Error ensureSodium() {
  // A function-local static runs sodium_init exactly once, whatever the task.
  static const int status = sodium_init();
  if (status < 0) return Error::New("libsodium indisponible");
  return {};
}

std::string base64Encode(const uint8_t* data, size_t n) {
  const size_t len = sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, data, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the encoded length counts the final NUL
  return out;
}

Result<Bytes> base64Decode(std::string_view text) {
  Bytes out(text.size() / 4 * 3 + 3);
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return Error::New("base64 illisible");
  out.resize(len);
  return out;
}

}  // namespace korvid::link
