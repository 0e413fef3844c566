#include "platform/com/dispatch_win32.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/winapi/wide_win32.h"

namespace korvid::platform {
namespace {

// The strings an automation exception hands over, freed on every way out.
struct ScopedExcepInfo {
  EXCEPINFO info{};
  ScopedExcepInfo() = default;
  ScopedExcepInfo(const ScopedExcepInfo&) = delete;
  ScopedExcepInfo& operator=(const ScopedExcepInfo&) = delete;
  ~ScopedExcepInfo() {
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
  }
  const EXCEPINFO* filled() {
    if (info.pfnDeferredFillIn) {
      auto fill = info.pfnDeferredFillIn;
      info.pfnDeferredFillIn = nullptr;
      fill(&info);
    }
    return &info;
  }
};

Result<ScopedVariant> invoke(IDispatch* object, const wchar_t* name, WORD flags,
                             std::initializer_list<ScopedVariant*> args) {
  DISPID id = DISPID_UNKNOWN;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return comError(hr);

  // Invoke takes its arguments last first. The copies borrow the callers'
  // values: the callee frees nothing it is handed in.
  std::vector<VARIANTARG> reversed;
  reversed.reserve(args.size());
  for (auto it = std::rbegin(args); it != std::rend(args); ++it) reversed.push_back((*it)->get());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr,
                    static_cast<UINT>(reversed.size()), 0};

  ScopedVariant result;
  ScopedExcepInfo exception;
  UINT badArg = 0;
  hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result.put(),
                      &exception.info, &badArg);
  if (FAILED(hr)) return comError(hr, hr == DISP_E_EXCEPTION ? exception.filled() : nullptr);
  return result;
}

}  // namespace

Result<ComPtr<IUnknown>> createObject(const wchar_t* progId) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(progId, &clsid);
  if (FAILED(hr)) return comError(hr);
  ComPtr<IUnknown> object;
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                        object.putVoid());
  if (FAILED(hr)) return comError(hr);
  return object;
}

Result<ComPtr<IDispatch>> queryDispatch(IUnknown* object) {
  ComPtr<IDispatch> d;
  HRESULT hr = object->QueryInterface(IID_IDispatch, d.putVoid());
  if (FAILED(hr)) return comError(hr);
  return d;
}

Result<ScopedVariant> callMethod(IDispatch* object, const wchar_t* name,
                                 std::initializer_list<ScopedVariant*> args) {
  return invoke(object, name, DISPATCH_METHOD, args);
}

Result<ScopedVariant> getProperty(IDispatch* object, const wchar_t* name,
                                  std::initializer_list<ScopedVariant*> args) {
  // Read the way script hosts read properties, with the method flag beside the
  // property one: every IDispatch accepts that pair, and some WMI scripting
  // objects accept nothing else for their dynamic properties (Wine's answer
  // E_NOTIMPL to a bare property read).
  return invoke(object, name, DISPATCH_PROPERTYGET | DISPATCH_METHOD, args);
}

Result<ComPtr<IDispatch>> objectOf(const ScopedVariant& v, std::string_view what) {
  const VARIANT& raw = v.get();
  if (raw.vt != VT_DISPATCH || !raw.pdispVal)
    return Error::New(std::string(what) + " : pas un objet (type de valeur " +
                      std::to_string(raw.vt) + ")");
  raw.pdispVal->AddRef();
  return ComPtr<IDispatch>(raw.pdispVal);
}

Variant copyVariant(const VARIANT& v) {
  Variant out;
  out.type = v.vt;
  static_assert(sizeof(v.ullVal) == sizeof(out.bits));
  std::memcpy(&out.bits, &v.ullVal, sizeof out.bits);
  if (v.vt == VT_BSTR && v.bstrVal) {
    size_t n = std::min<size_t>(SysStringLen(v.bstrVal), kMaxVariantText);
    out.text = narrow(std::wstring_view(v.bstrVal, n));
  }
  return out;
}

int64_t variantInt(const VARIANT& v) {
  Variant numeric;
  numeric.type = v.vt;
  std::memcpy(&numeric.bits, &v.ullVal, sizeof numeric.bits);
  return variantInt(numeric);
}

}  // namespace korvid::platform
