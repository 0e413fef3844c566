#include "platform/com/wmi.h"

#include <windows.h>
#include <oaidl.h>

#include "platform/com/com_win32.h"
#include "platform/com/dispatch_win32.h"
#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {

// A result object as the visitor sees it: properties read by name, each value
// copied out and its VARIANT cleared before the read returns.
class DispatchObject final : public WmiObject {
 public:
  explicit DispatchObject(IDispatch* object) : object_(object) {}
  Result<Variant> property(std::string_view name) const override {
    std::wstring wide = widen(name);
    auto value = getProperty(object_, wide.c_str());
    if (!value) return value.error();
    return copyVariant(value->get());
  }

 private:
  IDispatch* object_;
};

// Walks a collection through its _NewEnum enumerator, one item at a time, and
// hands each object to visit. Other items are skipped.
Error forEachObject(IDispatch* collection, const WmiVisitor& visit) {
  auto enumProperty = getProperty(collection, L"_NewEnum");
  if (!enumProperty) return enumProperty.error();
  const VARIANT& raw = enumProperty->get();
  IUnknown* source = raw.vt == VT_UNKNOWN    ? raw.punkVal
                     : raw.vt == VT_DISPATCH ? static_cast<IUnknown*>(raw.pdispVal)
                                             : nullptr;
  if (!source) return Error::New("_NewEnum : pas un énumérateur");
  ComPtr<IEnumVARIANT> items;
  HRESULT hr = source->QueryInterface(IID_IEnumVARIANT, items.putVoid());
  if (FAILED(hr)) return comError(hr);

  for (;;) {
    ScopedVariant item;
    ULONG fetched = 0;
    hr = items->Next(1, item.put(), &fetched);
    if (FAILED(hr)) return comError(hr);
    if (hr != S_OK || fetched == 0) return {};
    const VARIANT& v = item.get();
    if (v.vt == VT_DISPATCH && v.pdispVal) visit(DispatchObject(v.pdispVal));
  }
}

}  // namespace

Error wmiEach(const std::string& ns, const std::string& query, const WmiVisitor& visit) {
  // A std::thread is one operating-system thread for its whole life, so the
  // COM state set up here stays with this call. The owners below are destroyed
  // in the reverse order of their creation: result set, services object, the
  // locator's IDispatch, the locator, then the apartment.
  auto apartment = ComApartment::enter();
  if (!apartment) return apartment.error();

  auto locator = createObject(L"WbemScripting.SWbemLocator");
  if (!locator) return wrapf("SWbemLocator : ", locator.error());
  auto locatorDispatch = queryDispatch(locator->get());
  if (!locatorDispatch) return locatorDispatch.error();

  // No server: the local machine. The empty VARIANT is automation's null
  // value; a VT_NULL is refused by Wine's ConnectServer, which cannot make a
  // text of it, while an empty VARIANT becomes the empty text there as on
  // Windows.
  ScopedVariant server;
  ScopedVariant nsArg = ScopedVariant::text(ns);
  auto servicesValue = callMethod(locatorDispatch->get(), L"ConnectServer", {&server, &nsArg});
  if (!servicesValue) return wrapf("ConnectServer " + ns + " : ", servicesValue.error());
  auto services = objectOf(*servicesValue, "ConnectServer " + ns);
  if (!services) return services.error();

  ScopedVariant queryArg = ScopedVariant::text(query);
  auto resultValue = callMethod(services->get(), L"ExecQuery", {&queryArg});
  if (!resultValue) return wrapf("ExecQuery : ", resultValue.error());
  auto results = objectOf(*resultValue, "ExecQuery");
  if (!results) return results.error();

  return forEachObject(results->get(), visit);
}

bool wmiAvailable() { return true; }

}  // namespace korvid::platform
