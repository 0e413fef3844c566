// Owners for COM's resources, so that every way out of a COM conversation
// releases what it obtained, in the reverse order of creation (C++ destroys
// locals that way): the apartment of the calling thread, interface pointers,
// VARIANTs and BSTRs; and errors that keep the HRESULT.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <objbase.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace korvid::platform {

// COM initialised on the calling thread in the multithreaded apartment for the
// owner's lifetime. S_FALSE (already initialised on this thread) is a success
// and is balanced too: every successful CoInitializeEx needs its CoUninitialize.
class ComApartment {
 public:
  // "CoInitializeEx : <cause>" when COM refuses (a thread already in a
  // single-threaded apartment, for one).
  static Result<ComApartment> enter();
  ComApartment() = default;
  ComApartment(ComApartment&& o) noexcept : entered_(std::exchange(o.entered_, false)) {}
  ComApartment& operator=(ComApartment&& o) noexcept {
    std::swap(entered_, o.entered_);
    return *this;
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (entered_) CoUninitialize();
  }

 private:
  bool entered_ = false;
};

// One reference to a COM interface, released when the owner goes.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // takes over a reference
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For calls that hand out a new reference; whatever was held is released first.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

 private:
  T* p_ = nullptr;
};

// A VARIANT cleared (its BSTR freed, its interface released) when the owner goes.
class ScopedVariant {
 public:
  ScopedVariant() { VariantInit(&v_); }
  ScopedVariant(ScopedVariant&& o) noexcept : v_(o.v_) { VariantInit(&o.v_); }
  ScopedVariant& operator=(ScopedVariant&& o) noexcept {
    std::swap(v_, o.v_);
    return *this;
  }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  ~ScopedVariant() { VariantClear(&v_); }

  static ScopedVariant text(std::string_view utf8);
  static ScopedVariant int32(LONG n);

  const VARIANT& get() const { return v_; }
  VARIANT* raw() { return &v_; }
  // For calls that fill a VARIANT; whatever was held is cleared first.
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }

 private:
  VARIANT v_;
};

// A BSTR freed when the owner goes.
class ScopedBstr {
 public:
  explicit ScopedBstr(std::wstring_view s)
      : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ScopedBstr(const ScopedBstr&) = delete;
  ScopedBstr& operator=(const ScopedBstr&) = delete;
  ~ScopedBstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// An error for a failed COM call that carries hr as its code. Its text is the
// automation exception's description when there is one, else the system's text
// for the code, followed by the code in hexadecimal ("… (0x8004100E)").
Error comError(HRESULT hr, const EXCEPINFO* info = nullptr);

}  // namespace korvid::platform
