/*
 * Builds errors as immutable nodes behind shared pointers, so copying an Error shares its node,
 * wrapping links a new node to the existing chain, and lookups walk that chain from the outermost
 * node inwards.
 */
#include "base/error.h"

namespace korvid {

Error Error::New(std::string text) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, std::nullopt}));
}

Error Error::Wrap(std::string text, Error cause) {
  return Error(
      std::make_shared<const Node>(Node{std::move(text), std::move(cause.node_), std::nullopt}));
}

Error Error::WithCode(std::string text, int64_t code) {
  return Error(std::make_shared<const Node>(Node{std::move(text), nullptr, code}));
}

const std::string& Error::text() const {
  static const std::string empty;
  return node_ ? node_->text : empty;
}

Error Error::cause() const { return node_ ? Error(node_->cause) : Error(); }

std::optional<int64_t> Error::code() const {
  std::optional<int64_t> found;
  for (auto n = node_; n; n = n->cause)
    if (n->code) found = n->code;
  return found;
}

bool is(const Error& err, const Error& target) {
  // No error matches only no error, so an empty target is never found inside a real one.
  if (!target.node_) return !err.node_;
  // Nodes are compared by address, so two errors made separately from the same text do not match.
  for (auto n = err.node_; n; n = n->cause)
    if (n == target.node_) return true;
  return false;
}

Error wrapf(const std::string& prefix, const Error& cause, const std::string& suffix) {
  return Error::Wrap(prefix + cause.text() + suffix, cause);
}

}  // namespace korvid
