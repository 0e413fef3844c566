// A key's bytes as they travel in the JSON records: standard base64 text.
#pragma once

#include "base/error.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/json_record.h"
#include "link/crypto.h"

namespace korvid::link {

// The form of a member written as viewAs<Base64>(bytes).
struct Base64;

inline void writeJson(JsonWriter& w, JsonView<Base64, const Bytes> v) { w.string(base64Encode(v.field)); }
// Text that is not base64 is the decoder's error; null leaves the bytes as they were.
Error readJson(const Json& j, JsonView<Base64, Bytes> v);

}  // namespace korvid::link
