#include "inventory/path_resolver.h"

#include "inventory/fs_path.h"
#include "inventory/merge.h"

namespace korvid::inventory {
namespace fs = std::filesystem;
namespace {

// Paths deeper than this are rare enough to be resolved whole.
constexpr size_t kMaxSteps = 64;

}  // namespace

const PathResolver::Real* PathResolver::step(const fs::path& lexical, const Real* parent,
                                             const fs::path& name) {
  auto [it, fresh] = known_.try_emplace(lexical.native());
  Real* real = &it->second;
  if (!fresh) return real;
  std::error_code ec;
  if (!parent) {  // the root itself
    fs::path root = fs::canonical(lexical, ec);
    if (!ec) *real = std::move(root);
    return real;
  }
  fs::path next = **parent / name;
  const fs::file_status st = fs::symlink_status(next, ec);
  if (ec || !fs::exists(st)) return real;
  if (fs::is_symlink(st)) {
    next = fs::canonical(next, ec);
    if (ec) return real;
  }
  *real = std::move(next);
  return real;
}

std::string PathResolver::resolve(std::string_view path) {
  fs::path p = fsPath(path);
  if (p.is_relative() && !base_.empty()) p = fsPath(base_) / p;
  if (p.is_relative()) return std::string(path);  // no guess at whose folder it means
  // Only a plain path goes step by step: "." and ".." behind a link mean what
  // the link's target makes of them, and a trailing separator asks for a folder.
  const fs::path rel = p.relative_path();
  size_t steps = 0;
  for (const fs::path& name : rel) {
    if (name.empty() || name == "." || name == ".." || ++steps > kMaxSteps)
      return resolved(path, base_);
  }
  fs::path lexical = p.root_path();
  const Real* real = step(lexical, nullptr, {});
  for (const fs::path& name : rel) {
    if (!*real) break;
    lexical /= name;
    real = step(lexical, real, name);
  }
  return *real ? utf8Path(**real) : std::string(path);
}

}  // namespace korvid::inventory
