// The agent's memory across restarts: one JSON file of named sections, each
// owned by one part of the agent, kept here as the raw JSON its owner encoded.
// The file is read once at start, written atomically into a folder closed to
// everyone but the system and administrators, and unforced writes are spaced
// 15 minutes apart.
//
// An absent store is a null StatePtr (the agent runs without one in some
// commands and tests). The free functions below take a StatePtr and do nothing
// when it is null: Get answers false, Put/PutNow/Flush/Migrate/ResetExcept do
// nothing and give no error, raw answers nothing. Callers that may hold a null
// store use them; callers holding a store use the members.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/instant.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/log.h"

namespace korvid::state {

// "fichier d'état de l'agent illisible": wrapped by every failure to read an
// existing state file, which the entry turns into exit code 3.
const Error& ErrStateUnreadable();

// Unforced flushes write at most this often.
inline constexpr Duration kFlushSpacing = std::chrono::minutes(15);

// The largest state file read; a longer one is unreadable rather than loaded
// whole into memory and written back at every flush.
inline constexpr size_t kMaxStateBytes = size_t{64} << 20;

// The largest older file taken over: they hold a count or a fingerprint.
inline constexpr size_t kMaxOlderFileBytes = size_t{64} << 10;

class State;
using StatePtr = std::shared_ptr<State>;

// Reads the state file at path. A missing file or folder gives an empty store; a
// file that cannot be read or decoded, is not a regular file (a FIFO is refused
// without waiting on it) or holds more than kMaxStateBytes gives an error
// wrapping ErrStateUnreadable and is left untouched. A null log means the
// default logger.
Result<StatePtr> OpenState(const std::string& path, const Logger* log = nullptr);

class State {
 public:
  State(std::string path, Logger log);

  // Decodes the section into target through readJson(const Json&, T&); false when
  // the section is missing or does not decode (target may then be partly set).
  template <class T>
  bool Get(const std::string& section, T& target) const;

  // Encodes value through writeJson(JsonWriter&, const T&) and replaces the
  // section, to be written by the next flush. A value that cannot be encoded is
  // dropped and the section keeps its former content.
  template <class T>
  void Put(const std::string& section, const T& value);

  // Put, then a forced flush at the current time. Another task's change may go
  // out with the same write.
  template <class T>
  Error PutNow(const std::string& section, const T& value);

  // Writes the file when something changed since the last write and, unless
  // forced, the last write lies at least kFlushSpacing before now. A failed write
  // keeps every change for the next flush.
  Error Flush(bool force, Instant now);

  // Takes over an older standalone file into section: its JSON becomes the
  // section byte for byte (unless the section exists already), the file is written
  // and the older file deleted. The older files lie in a folder others may write
  // to, so only a regular file, not a link, of at most kMaxOlderFileBytes and
  // owned by the system is taken; any other, or one that cannot be read, is
  // left where it is with a warning that says why. A missing file says
  // nothing; a failed write leaves the older file for the next start.
  void Migrate(const std::string& section, const std::string& legacyPath);

  // Drops every section but those named, and writes the file at once.
  Error ResetExcept(const std::vector<std::string>& keep);

  // The section's JSON text as stored; nothing when it does not exist.
  std::optional<std::string> raw(const std::string& section) const;

  // Replaces a section with JSON text already encoded (it must be valid JSON).
  void putRaw(const std::string& section, std::string json);

  const std::string& path() const { return path_; }

  // The time PutNow, Migrate and ResetExcept give to their flush (the wall clock
  // unless a test pins it).
  void setClock(std::function<Instant()> clock);

 private:
  friend Result<StatePtr> OpenState(const std::string& path, const Logger* log);
  Error flushLocked(bool force, Instant now);
  Instant now() const;

  const std::string path_;
  const Logger log_;
  mutable std::mutex mu_;  // held through a whole file write
  std::map<std::string, std::string> sections_;
  bool dirty_ = false;
  Instant lastWrite_;  // zero until the first successful write
  std::function<Instant()> clock_;
};

template <class T>
bool State::Get(const std::string& section, T& target) const {
  std::optional<std::string> text = raw(section);
  if (!text) return false;
  Result<Json> j = parseJson(*text);
  if (!j) return false;
  return !readJson(*j, target);
}

template <class T>
void State::Put(const std::string& section, const T& value) {
  JsonWriter w;
  writeJson(w, value);
  Result<std::string> text = w.finish();
  if (!text) return;
  putRaw(section, std::move(*text));
}

template <class T>
Error State::PutNow(const std::string& section, const T& value) {
  Put(section, value);
  return Flush(true, now());
}

// The same operations on a store that may be absent.
template <class T>
bool Get(const StatePtr& s, const std::string& section, T& target) {
  return s && s->Get(section, target);
}
template <class T>
void Put(const StatePtr& s, const std::string& section, const T& value) {
  if (s) s->Put(section, value);
}
template <class T>
Error PutNow(const StatePtr& s, const std::string& section, const T& value) {
  return s ? s->PutNow(section, value) : Error();
}
Error Flush(const StatePtr& s, bool force, Instant now);
void Migrate(const StatePtr& s, const std::string& section, const std::string& legacyPath);
Error ResetExcept(const StatePtr& s, const std::vector<std::string>& keep);
std::optional<std::string> raw(const StatePtr& s, const std::string& section);

}  // namespace korvid::state
