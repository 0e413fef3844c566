// A key's bytes as they travel in the JSON records: standard base64 text.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "base/json_read.h"
#include "link/sodium.h"

namespace korvid::link {

// A field of bytes seen as its base64 text; B is Bytes, or const Bytes when
// the record is written.
template <class B>
struct Base64Text {
  B& bytes;
  bool empty() const { return bytes.empty(); }
};

template <class B>
Base64Text<B> base64Text(B& bytes) {
  return {bytes};
}

inline void writeJson(JsonWriter& w, Base64Text<const Bytes> t) { w.string(base64Encode(t.bytes)); }
// Text that is not base64 is the decoder's error; null leaves the bytes as they were.
Error readJson(const Json& j, Base64Text<Bytes> t);

}  // namespace korvid::link
