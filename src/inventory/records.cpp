// JSON forms of the inventory records: members in field order, the marked ones
// left out when empty.
#include "inventory/records.h"

namespace korvid::inventory {
namespace {

void text(JsonWriter& w, const char* key, const std::string& v, bool omitEmpty) {
  if (omitEmpty && v.empty()) return;
  w.key(key);
  w.string(v);
}

void flag(JsonWriter& w, const char* key, bool v, bool omitEmpty) {
  if (omitEmpty && !v) return;
  w.key(key);
  w.boolean(v);
}

void count(JsonWriter& w, const char* key, int64_t v, bool omitEmpty) {
  if (omitEmpty && v == 0) return;
  w.key(key);
  w.integer(v);
}

// A list that is not left out is written null when it holds nothing.
template <class T>
void list(JsonWriter& w, const char* key, const std::vector<T>& v, bool omitEmpty) {
  if (omitEmpty && v.empty()) return;
  w.key(key);
  if (v.empty()) {
    w.null();
  } else {
    korvid::writeJson(w, v);
  }
}

template <class T>
void nullableMap(JsonWriter& w, const char* key, const std::map<std::string, T>& m) {
  w.key(key);
  if (m.empty()) {
    w.null();
  } else {
    w.beginObject();
    for (const auto& [k, v] : m) {
      w.key(k);
      writeJson(w, v);
    }
    w.endObject();
  }
}

}  // namespace

void writeJson(JsonWriter& w, const Site& s) {
  w.beginObject();
  text(w, "name", s.Name, false);
  list(w, "aliases", s.Aliases, true);
  list(w, "ports", s.Ports, false);
  flag(w, "https", s.HTTPS, false);
  flag(w, "https_redirect", s.HTTPSRedirect, true);
  text(w, "redirect_to", s.RedirectTo, true);
  text(w, "document_root", s.DocumentRoot, true);
  text(w, "user", s.User, true);
  text(w, "group", s.Group, true);
  text(w, "php", s.PHP, true);
  text(w, "cert", s.Cert, true);
  list(w, "files", s.Files, false);
  w.endObject();
}

void writeJson(JsonWriter& w, const SiteUsage& u) {
  w.beginObject();
  text(w, "client", u.Client, false);
  count(w, "web_bytes", u.WebBytes, false);
  count(w, "log_bytes", u.LogBytes, true);
  count(w, "backup_bytes", u.BackupBytes, true);
  count(w, "files", u.Files, false);
  count(w, "db_bytes", u.DBBytes, true);
  list(w, "databases", u.Databases, true);
  w.endObject();
}

void writeJson(JsonWriter& w, const Usage& u) {
  w.beginObject();
  w.key("measured_at");
  w.string(u.MeasuredAt.rfc3339());
  flag(w, "partial", u.Partial, true);
  nullableMap(w, "sites", u.Sites);
  nullableMap(w, "databases", u.Databases);
  w.endObject();
}

void writeJson(JsonWriter& w, const DeclaredSite& d) {
  w.beginObject();
  count(w, "id", d.ID, false);
  text(w, "domain", d.Domain, false);
  text(w, "type", d.Type, false);
  count(w, "parent_id", d.ParentID, true);
  text(w, "user", d.User, true);
  text(w, "client", d.Client, true);
  text(w, "client_name", d.ClientName, true);
  count(w, "quota_mb", d.QuotaMB, true);
  text(w, "php", d.PHP, true);
  flag(w, "active", d.Active, false);
  flag(w, "ssl", d.SSL, true);
  list(w, "databases", d.Databases, true);
  w.endObject();
}

void writeJson(JsonWriter& w, const Declared& d) {
  w.beginObject();
  w.key("read_at");
  w.string(d.ReadAt.rfc3339());
  list(w, "sites", d.Sites, false);
  w.endObject();
}

void writeJson(JsonWriter& w, const Inventory& inv) {
  w.beginObject();
  text(w, "source", inv.Source, false);
  text(w, "version", inv.Version, false);
  w.key("scanned_at");
  w.string(inv.ScannedAt.rfc3339());
  w.key("sites");
  korvid::writeJson(w, inv.Sites);  // [] when no site was found
  list(w, "addresses", inv.Addresses, true);
  list(w, "errors", inv.Errors, true);
  if (inv.Usage) {
    w.key("usage");
    writeJson(w, *inv.Usage);
  }
  if (inv.Declared) {
    w.key("declared");
    writeJson(w, *inv.Declared);
  }
  w.endObject();
}

}  // namespace korvid::inventory
