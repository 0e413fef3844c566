#include "probes/eset/eset_threats.h"

#include <algorithm>
#include <memory>

#include "platform/files/file_read.h"
#include "platform/files/files.h"
#include "probes/eset/eset_records.h"
#include "state/atomic_write.h"

namespace korvid::probes {
namespace {

monitor::Check logCheck(monitor::Status s, std::string msg) {
  return monitor::mkCheck("antivirus:log", "antivirus", s, std::move(msg));
}

std::optional<esetLogState> loadFromFile(const std::string& path) {
  Result<std::string> text = platform::readFile(path, 4096);
  if (!text) return std::nullopt;
  Result<Json> j = parseJson(*text);
  if (!j) return std::nullopt;
  esetLogState s;
  if (readJson(*j, s)) return std::nullopt;
  return s;
}

std::string hex16(uint64_t v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<size_t>(i)] = kHex[v & 0xF];
  return out;
}

// Splits the whole log, taking the records from `first` on. The reading stops
// when the run's context ends.
Result<ESETRecordSplitter> scanLog(const ThreatLogSource& src, const ContextPtr& ctx, size_t first) {
  Result<LogChunks> chunks = src.open(src.logPath);
  if (!chunks) return chunks.error();
  ESETRecordSplitter split({first, src.maxChecks, src.maxRecordBytes, src.maxRunBytes});
  const size_t cap = std::max<size_t>(src.chunk, 1);
  auto buf = std::make_unique_for_overwrite<char[]>(cap);
  for (;;) {
    if (ctx && ctx->done()) return wrapf("lecture interrompue : ", ctx->err());
    Result<size_t> n = (*chunks)(buf.get(), cap);
    if (!n) return n.error();
    if (*n == 0) break;
    split.feed(ByteView(reinterpret_cast<const uint8_t*>(buf.get()), std::min(*n, cap)));
  }
  split.finish();
  return split;
}

}  // namespace

void writeJson(JsonWriter& w, const esetLogState& s) {
  w.beginObject();
  w.key("last_count");
  w.integer(s.last_count);
  if (s.first_record) {
    w.key("first_record");
    w.string(*s.first_record);
  }
  w.endObject();
}

Error readJson(const Json& j, esetLogState& s) {
  if (Error e = expectObject(j, "eset_log")) return e;
  if (Error e = readMember(j, "last_count", s.last_count)) return e;
  // A digest that does not read is as if there were none: the count still holds.
  if (readMember(j, "first_record", s.first_record)) s.first_record.reset();
  return {};
}

std::optional<esetLogState> loadESETLogFrom(const state::StatePtr& st, const std::string& path) {
  if (!st) return loadFromFile(path);
  esetLogState s;
  if (!st->Get(kESETLogSection, s)) return std::nullopt;
  return s;
}

std::optional<int64_t> loadESETLogStateFrom(const state::StatePtr& st, const std::string& path) {
  std::optional<esetLogState> s = loadESETLogFrom(st, path);
  if (!s) return std::nullopt;
  return s->last_count;
}

void saveESETLogTo(const state::StatePtr& st, const std::string& path, const esetLogState& s) {
  // Both memories are written only when they changed, so a quiet log costs
  // no disk write every five minutes.
  if (std::optional<esetLogState> old = loadESETLogFrom(st, path);
      old && old->last_count == s.last_count && old->first_record == s.first_record)
    return;
  if (st) {
    (void)st->PutNow(kESETLogSection, s);  // kept in memory for the next flush
    return;
  }
  JsonWriter w;
  writeJson(w, s);
  if (Result<std::string> text = w.finish()) (void)state::writeAtomic(path, *text);
}

void saveESETLogStateTo(const state::StatePtr& st, const std::string& path, int64_t count) {
  saveESETLogTo(st, path, esetLogState{count, std::nullopt});
}

Result<LogChunks> openThreatLog(const std::string& path) {
  // The antivirus keeps the log open and writes it: the file is opened without
  // refusing its writes or renames.
  Result<platform::RegularFile> f = platform::RegularFile::open(path);
  if (!f) return wrapf("open " + path + ": ", f.error());
  auto file = std::make_shared<platform::RegularFile>(std::move(*f));
  return LogChunks([file, path](char* buf, size_t cap) -> Result<size_t> {
    Result<size_t> n = file->read(buf, cap);
    if (!n) return wrapf("read " + path + ": ", n.error());
    return n;
  });
}

monitor::Check threatCheck(const ESETThreat& t) {
  std::string id = "antivirus:threat:";
  if (t.ObjectHash.empty())
    id += std::to_string(t.ID) + ":" + std::to_string(t.Time.unixSeconds());
  else
    id += t.ObjectHash;
  std::string message = "détection ESET : ";
  message.append(t.Infiltration).append(" (").append(t.Object).append(")");
  monitor::Check c =
      monitor::mkCheck(std::move(id), "antivirus", monitor::Status::Crit, std::move(message));
  c = monitor::with(std::move(c), "user", std::string(t.User));
  c = monitor::with(std::move(c), "prog_name", std::string(t.ProgName));
  c = monitor::with(std::move(c), "virus_db", std::string(t.VirusDB));
  c = monitor::with(std::move(c), "detected_at", t.Time.localDateMinute());
  if (!t.ObjectHash.empty())
    c = monitor::with(std::move(c), "object_hash", std::string(t.ObjectHash));
  return c;
}

std::vector<monitor::Check> ThreatLog::Run(const ContextPtr& ctx) {
  pending_.reset();
  const std::optional<esetLogState> stored = loadESETLogFrom(src_.state, src_.statePath);
  // A negative count cannot come from this code; it reads as no memory at all.
  size_t from = static_cast<size_t>(std::max<int64_t>(0, stored ? stored->last_count : 0));
  Result<ESETRecordSplitter> got = scanLog(src_, ctx, from);
  // A log shorter than the memory, or whose first record is another one, was
  // replaced: every record in it is new.
  auto replaced = [&] {
    if (got->count() < from) return true;
    const std::optional<uint64_t> print = got->firstRecordPrint();
    return from > 0 && stored->first_record && print && hex16(*print) != *stored->first_record;
  };
  if (got && replaced()) {
    from = 0;
    got = scanLog(src_, ctx, 0);
  }
  if (!got) {
    // No log yet is the normal state of a machine where ESET never found anything.
    if (is(got.error(), platform::ErrNotExist())) return {};
    return {logCheck(monitor::Status::Unknown,
                     "journal des menaces ESET illisible : " + got.error().text())};
  }

  const Seen end{got->size(), got->count()};
  const bool settled = seen_ && *seen_ == end;
  seen_ = end;
  std::vector<monitor::Check> checks;
  checks.reserve(got->taken().size());
  for (const ESETRecordSplitter::Taken& t : got->taken()) {
    // A record the file ends inside may still be written: it waits for a run
    // that finds the file as this one left it.
    if (!t.closed && !settled) break;
    const ESETThreatLog one =
        ParseESETThreatLog(ByteView(reinterpret_cast<const uint8_t*>(t.log.data()), t.log.size()));
    if (one.records().empty()) break;
    ESETThreat record = one.records().front();
    record.ID = static_cast<int64_t>(t.index);
    checks.push_back(threatCheck(record));
  }
  esetLogState next{static_cast<int64_t>(from + checks.size()), std::nullopt};
  if (next.last_count > 0 && got->firstRecordPrint()) next.first_record = hex16(*got->firstRecordPrint());
  pending_ = std::move(next);
  return checks;
}

void ThreatLog::Delivered() {
  if (!pending_) return;
  saveESETLogTo(src_.state, src_.statePath, *pending_);
  pending_.reset();
}

}  // namespace korvid::probes
