/*
 * Keeps the agent's state as named sections of raw JSON text, loaded from one file and written
 * back whole. putRaw changes only memory and marks it dirty; flushLocked writes the file and
 * clears the mark once the replacement succeeded. After loading, mu_ guards the sections, the
 * clock and the write bookkeeping, and it stays held during a write, so readers wait for the disk.
 * Migrate takes over an older separate file as a section, and ResetExcept drops all but the named
 * ones.
 */
#include "state/state.h"

#include "platform/files/file_read.h"
#include "platform/files/files.h"
#include "state/atomic_write.h"

namespace korvid::state {

const Error& ErrStateUnreadable() {
  static const Error err = Error::New("fichier d'état de l'agent illisible");
  return err;
}

namespace {

// Only ErrStateUnreadable is wrapped, for callers to match; the cause survives as text.
Error unreadable(const std::string& path, const Error& cause) {
  return Error::Wrap(ErrStateUnreadable().text() + " (" + path + ") : " + cause.text(),
                     ErrStateUnreadable());
}

// The file text: sections sorted by name, each re-indented at its depth, the
// bytes of its strings and numbers kept.
Result<std::string> encodeSections(const std::map<std::string, std::string>& sections) {
  JsonWriter w;
  w.beginObject();
  for (const auto& [name, json] : sections) {
    w.key(name);
    w.raw(json);
  }
  w.endObject();
  Result<std::string> compact = w.finish();
  if (!compact) return compact.error();
  return indentJson(*compact);
}

// The content of an older file that may be trusted; a refusal's text says why.
Result<std::string> readOlderFile(const std::string& path) {
  // Ownership is asked of the opened file and not of the path, so the check and the read concern
  // the same file. Errors pass through unwrapped, which lets Migrate recognise a missing file.
  Result<platform::RegularFile> file = platform::RegularFile::openNoLink(path);
  if (!file) return file.error();
  Result<bool> owned = file->ownedBySystem();
  if (!owned) return owned.error();
  if (!*owned) return Error::New("propriétaire ni le système ni un administrateur");
  return file->readAll(kMaxOlderFileBytes);
}

}  // namespace

Result<StatePtr> OpenState(const std::string& path, const Logger* log) {
  auto s = std::make_shared<State>(path, log ? *log : defaultLogger());
  Result<std::string> content = platform::readRegularFile(path, kMaxStateBytes);
  if (!content) {
    // A missing file is a normal first start and gives an empty state. Any other failure returns
    // no state, so nothing can be flushed over a file that could not be read.
    if (is(content.error(), platform::ErrNotExist())) return s;
    return unreadable(path, content.error());
  }
  Result<std::map<std::string, std::string>> sections = rawMembers(*content);
  if (!sections) return unreadable(path, sections.error());
  s->sections_ = std::move(*sections);
  return s;
}

State::State(std::string path, Logger log) : path_(std::move(path)), log_(std::move(log)) {}

void State::setClock(std::function<Instant()> clock) {
  std::lock_guard lock(mu_);
  clock_ = std::move(clock);
}

Instant State::now() const {
  std::function<Instant()> clock;
  {
    std::lock_guard lock(mu_);
    clock = clock_;
  }
  // The clock runs outside the lock, on a copy, so that a replaced clock may itself call this
  // object.
  return clock ? clock() : Instant::now();
}

std::optional<std::string> State::raw(const std::string& section) const {
  std::lock_guard lock(mu_);
  auto it = sections_.find(section);
  if (it == sections_.end()) return std::nullopt;
  return it->second;
}

// Text that is refused leaves the section's former value and the dirty mark as they were, and the
// caller is not told.
void State::putRaw(const std::string& section, std::string json) {
  // A section that is not JSON would make every later write of the file fail.
  if (!validJson(json)) return;
  std::lock_guard lock(mu_);
  sections_[section] = std::move(json);
  dirty_ = true;
}

Error State::Flush(bool force, Instant now) {
  std::lock_guard lock(mu_);
  return flushLocked(force, now);
}

// The caller must hold mu_. No error does not mean the file was written: there may be nothing to
// write, or the last write may be less than kFlushSpacing old, in which case the state stays dirty
// for a later call.
Error State::flushLocked(bool force, Instant now) {
  if (!dirty_) return {};
  if (!force && !lastWrite_.isZero() && now - lastWrite_ < kFlushSpacing) return {};
  Result<std::string> text = encodeSections(sections_);
  if (!text) return text.error();
  if (Error e = writeAtomic(path_, *text)) return e;
  // Reached only after a successful write: a failure leaves the dirty mark and the time of the
  // last write alone, so the next call tries again without waiting.
  dirty_ = false;
  lastWrite_ = now;
  return {};
}

// A section already present wins: the older content is then not taken, but its file is still
// removed. An older file that cannot be read, fails the ownership test or is not JSON stays in
// place.
void State::Migrate(const std::string& section, const std::string& legacyPath) {
  if (legacyPath.empty()) return;
  bool exists;
  {
    std::lock_guard lock(mu_);
    exists = sections_.count(section) > 0;
  }
  Result<std::string> content = readOlderFile(legacyPath);
  if (!content) {
    if (!is(content.error(), platform::ErrNotExist()))
      log_.warn("ancien fichier d'état laissé en place",
                {{"ancien", legacyPath}, {"raison", content.error()}});
    return;
  }
  if (!exists) {
    if (!validJson(*content)) return;
    // now() takes mu_ itself, so the clock must be read before the lock below.
    Instant at = now();
    {
      std::lock_guard lock(mu_);
      sections_[section] = *content;
      dirty_ = true;
      // Forced, because the older file may go only once its content is on disk; on failure it
      // stays and the section waits in memory.
      if (flushLocked(true, at)) return;
    }
    log_.info("état repris dans le fichier de l'agent", {{"section", section}, {"ancien", legacyPath}});
  }
  // Best effort: the content is in the agent's file now, and a file left
  // behind is only taken again while that section is missing.
  ignoreError(platform::removeFile(legacyPath));
}

Error State::ResetExcept(const std::vector<std::string>& keep) {
  Instant at = now();
  std::lock_guard lock(mu_);
  std::map<std::string, std::string> kept;
  // Names without a section are passed over, and a repeated name changes nothing.
  for (const std::string& name : keep) {
    auto it = sections_.find(name);
    if (it != sections_.end()) kept.insert(*it);
  }
  sections_ = std::move(kept);
  dirty_ = true;
  // If this write fails, the sections are already gone from memory and a later flush will write
  // the reduced state.
  return flushLocked(true, at);
}

// These wrappers accept a null state: writing and resetting then succeed without doing anything,
// and raw finds nothing.
Error Flush(const StatePtr& s, bool force, Instant now) { return s ? s->Flush(force, now) : Error(); }

void Migrate(const StatePtr& s, const std::string& section, const std::string& legacyPath) {
  if (s) s->Migrate(section, legacyPath);
}

Error ResetExcept(const StatePtr& s, const std::vector<std::string>& keep) {
  return s ? s->ResetExcept(keep) : Error();
}

std::optional<std::string> raw(const StatePtr& s, const std::string& section) {
  return s ? s->raw(section) : std::nullopt;
}

}  // namespace korvid::state
