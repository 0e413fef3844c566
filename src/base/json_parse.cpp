// JSON text to a DOM through a SAX handler of our own, so that nesting is
// bounded before any of it is built: nlohmann's own DOM builder takes any depth.
#include "base/json_parse.h"

#include <vector>

namespace korvid {
namespace {

class BoundedDom : public nlohmann::json_sax<Json> {
 public:
  explicit BoundedDom(Json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& ex) override {
    // nlohmann's text starts with "[json.exception.parse_error.101] "; the rest
    // names the line, the column and the cause.
    std::string what = ex.what();
    size_t cut = what.find("] ");
    if (what.rfind("[json.exception.", 0) == 0 && cut != std::string::npos) what.erase(0, cut + 2);
    error_ = Error::New("json: " + what);
    return false;
  }

  Error error() const { return error_; }

 private:
  // Places a value where the parse stands and gives its address.
  Json* place(Json&& v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[key_];  // a repeated name keeps its last value
    slot = std::move(v);
    return &slot;
  }
  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Json&& container) {
    if (open_.size() >= kMaxJsonDepth) {
      error_ = Error::New("json : imbrication refusée au-delà de " + std::to_string(kMaxJsonDepth) + " niveaux");
      return false;
    }
    open_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;  // the containers being filled, outermost first
  std::string key_;
  Error error_;
};

Result<Json> parse(std::string_view text, bool strict) {
  Json root;
  BoundedDom dom(root);
  if (!Json::sax_parse(text.begin(), text.end(), &dom, Json::input_format_t::json, strict)) {
    if (Error e = dom.error()) return e;
    return Error::New("json: lecture interrompue");
  }
  return root;
}

}  // namespace

Result<Json> parseJson(std::string_view text) { return parse(text, true); }

Result<Json> parseFirstJson(std::string_view text) { return parse(text, false); }

}  // namespace korvid
