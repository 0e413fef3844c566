// Document roots with their links resolved, as the inventory reports them.
// Thousands of sites live side by side under one folder: each folder on the
// way is looked at once per scan, not once per site, and each root costs one
// look at its own last step.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvid::inventory {

class PathResolver {
 public:
  // A relative path is resolved under base when one is given.
  explicit PathResolver(std::string base = {}) : base_(std::move(base)) {}

  // The same answer as resolved(path, base): the path with every link
  // resolved, or the path unchanged when that fails.
  std::string resolve(std::string_view path);

 private:
  using Real = std::optional<std::filesystem::path>;  // nothing: cannot be resolved
  // What lexical resolves to, its parent folder resolving to *parent (none
  // for the root), remembered.
  const Real* step(const std::filesystem::path& lexical, const Real* parent,
                   const std::filesystem::path& name);

  std::string base_;
  // What each path met so far, as written, resolves to.
  std::unordered_map<std::filesystem::path::string_type, Real> known_;
};

}  // namespace korvid::inventory
