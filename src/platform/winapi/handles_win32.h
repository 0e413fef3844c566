// The one owner of each kind of Win32 handle: closed on every way out, moved
// but never copied.
#pragma once

#include <windows.h>

#include <utility>

namespace korvid::platform {

template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle h) : h_(h) {}
  UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Handle{})) {}
  UniqueHandle& operator=(UniqueHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, Handle{});
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Handle get() const { return h_; }
  // For the calls that hand a handle back through a pointer.
  Handle* put() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return Traits::valid(h_); }
  void reset(Handle h = Handle{}) {
    if (Traits::valid(h_)) Traits::close(h_);
    h_ = h;
  }

 private:
  Handle h_{};
};

// Kernel objects: some calls fail with nullptr, others with INVALID_HANDLE_VALUE.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static bool valid(HANDLE h) { return h && h != INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct RegKeyTraits {
  using Handle = HKEY;
  static bool valid(HKEY h) { return h != nullptr; }
  static void close(HKEY h) { RegCloseKey(h); }
};
struct ServiceHandleTraits {
  using Handle = SC_HANDLE;
  static bool valid(SC_HANDLE h) { return h != nullptr; }
  static void close(SC_HANDLE h) { CloseServiceHandle(h); }
};

using ScopedHandle = UniqueHandle<KernelHandleTraits>;
using ScopedRegKey = UniqueHandle<RegKeyTraits>;
using ScopedServiceHandle = UniqueHandle<ServiceHandleTraits>;

}  // namespace korvid::platform
