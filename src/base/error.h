// Errors as values: a text and an optional wrapped cause. A sentinel error is
// recognised through any wrapping by identity, never by its text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvid {

class [[nodiscard]] Error {
 public:
  Error() = default;  // no error

  // A new error with this text and no cause.
  static Error New(std::string text);
  // An error with its own full text that wraps a cause (the C++ form of "%w").
  static Error Wrap(std::string text, Error cause);
  // A new error that also carries the numeric code the system answered with (an
  // HRESULT, a Win32 error), so that callers can still act on it under any prefix.
  static Error WithCode(std::string text, int64_t code);

  explicit operator bool() const { return node_ != nullptr; }
  const std::string& text() const;
  Error cause() const;
  // The code of the innermost coded error in the chain; nothing when none has one.
  std::optional<int64_t> code() const;

  // True when err is target or wraps it at any depth.
  friend bool is(const Error& err, const Error& target);
  friend bool operator==(const Error& a, const Error& b) { return a.node_ == b.node_; }

 private:
  struct Node {
    std::string text;
    std::shared_ptr<const Node> cause;
    std::optional<int64_t> code;
  };
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  std::shared_ptr<const Node> node_;
};

// "prefix" + cause's text, wrapping the cause: wrapf("initialisation : ", err).
Error wrapf(const std::string& prefix, const Error& cause, const std::string& suffix = "");

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)), ok_(true) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}                // NOLINT
  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const Error& error() const { return err_; }
  T& value() { return value_; }
  const T& value() const { return value_; }
  T& operator*() { return value_; }
  const T& operator*() const { return value_; }
  T* operator->() { return &value_; }
  const T* operator->() const { return &value_; }

 private:
  T value_{};
  Error err_;
  bool ok_ = false;
};

// Drops an error on purpose, where a failure can change nothing: cleanup after
// an error that is already being returned, a best-effort step. Each call says
// why beside it; every other error is returned or handled.
inline void ignoreError(const Error&) {}
template <class T>
void ignoreError(const Result<T>&) {}

}  // namespace korvid
