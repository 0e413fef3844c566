// Questions to Windows Management Instrumentation on the local machine, and the
// automation values its objects answer with. Elsewhere than on Windows there is
// no WMI: wmiEach fails and wmiAvailable() says so.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvid::platform {

// The type codes of an automation value (the VT_ values of a VARIANT) that this
// code tells apart.
namespace vt {
constexpr uint16_t Empty = 0, Null = 1, I2 = 2, I4 = 3, R4 = 4, R8 = 5, BSTR = 8, Dispatch = 9,
                   Bool = 11, Unknown = 13, I1 = 16, UI1 = 17, UI2 = 18, UI4 = 19, I8 = 20,
                   UI8 = 21, Int = 22, UInt = 23, ByRef = 0x4000;
}  // namespace vt

// An automation value copied out of the VARIANT that COM handed over, so that it
// can be judged without the platform's headers: the type code, the first eight
// bytes of the value as the VARIANT holds them (little-endian, narrower types in
// the low bytes), and for text values (vt::BSTR) the text in UTF-8.
struct Variant {
  uint16_t type = vt::Empty;
  uint64_t bits = 0;
  std::string text;
};

// The integer an automation value holds: VT_I2, VT_I4, VT_I8, VT_UI2, VT_UI4,
// VT_UI8 and VT_INT give their number (an unsigned 64-bit value keeps its bit
// pattern); every other type, VT_EMPTY, VT_NULL, one-byte integers, VT_UINT,
// booleans, floating point and text among them, gives -1.
int64_t variantInt(const Variant& v);
// The text of a text value (VT_BSTR); nothing for any other type.
std::optional<std::string> variantText(const Variant& v);

// Text values longer than this many UTF-16 units are cut there when copied out:
// what WMI and the update agent answer is read whole into memory.
constexpr size_t kMaxVariantText = 64 * 1024;

// One object of a WMI result set. It lives only while the visitor runs.
class WmiObject {
 public:
  // Reads a property by name; an error when the object has no such property or
  // the read fails.
  virtual Result<Variant> property(std::string_view name) const = 0;

 protected:
  ~WmiObject() = default;
};

using WmiVisitor = std::function<void(const WmiObject&)>;

// Runs a WQL query in a namespace of the local machine (such as "ROOT\CIMV2")
// and calls visit once per result object, in WMI's order. COM is set up on the
// calling thread for the call alone and everything is released before it
// returns. Errors carry the COM error code (Error::code()) under their prefix:
// "CoInitializeEx : ", "SWbemLocator : ", "ConnectServer <namespace> : ",
// "ExecQuery : ". It does not watch any cancellation: once started it runs to
// the end.
Error wmiEach(const std::string& ns, const std::string& query, const WmiVisitor& visit);

// Whether this system has WMI at all (Windows only).
bool wmiAvailable();

}  // namespace korvid::platform
