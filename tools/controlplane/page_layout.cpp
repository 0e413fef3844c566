/*
 * Builds complete HTML documents around a given body and sends them with one fixed set of response
 * headers. page() joins head, stylesheet and body into a string, sendPage() hands such a string to
 * the HTTP response, and sendNotice() runs both for a short message. The status helpers make
 * fragments for a body, with class names that must match the stylesheet here. formLengthWithin()
 * stands apart: it judges a request by its headers alone.
 */
#include "page_layout.h"

#include "html.h"
#include "monitor/check.h"

namespace korvid::cp {

namespace {

// Small and flat: tables scroll sideways on a phone instead of squeezing.
constexpr std::string_view kStyle = R"(
*{box-sizing:border-box}
body{font:14px/1.4 system-ui,sans-serif;margin:0;padding:12px;color:#1d2327;background:#f6f7f7}
h1{font-size:20px;margin:4px 0 12px}h2{font-size:16px;margin:20px 0 8px}
a{color:#135e96}
.wrap{overflow-x:auto;background:#fff;border:1px solid #dcdcde;border-radius:4px}
table{border-collapse:collapse;width:100%}
th,td{padding:6px 8px;border-bottom:1px solid #eee;text-align:left;vertical-align:top}
th{background:#f0f0f1;font-weight:600;white-space:nowrap}
td.num{text-align:right;white-space:nowrap}
.mono{font-family:ui-monospace,monospace;font-size:12px;word-break:break-all}
td.id{word-break:normal;white-space:nowrap}
.badge{display:inline-block;min-width:60px;padding:1px 6px;border-radius:3px;color:#fff;text-align:center;font-weight:600}
.s-ok{background:#00a32a}.s-absent{background:#a7aaad}.s-unknown{background:#787c82}.s-warn{background:#dba617}.s-crit{background:#d63638}
.s-silent{background:#1d2327}
.s-invalid,.s-none{background:#c3c4c7;color:#1d2327}
.old{color:#d63638;font-weight:600}
.meta{display:grid;grid-template-columns:max-content 1fr;gap:2px 12px;margin:0 0 12px}
.meta dt{color:#50575e}.meta dd{margin:0}
form.filter{display:flex;flex-wrap:wrap;gap:8px;margin:0 0 8px}
form.filter input[type=text]{flex:1;min-width:140px}
input,select,button{font:inherit;padding:4px 6px}
pre{background:#fff;border:1px solid #dcdcde;padding:8px;overflow-x:auto;font-size:12px}
.chart{width:100%;height:60px;background:#fff;border:1px solid #dcdcde}
.axis{display:flex;justify-content:space-between;color:#50575e;font-size:12px}
.note{color:#50575e}
.login{max-width:360px;margin:40px auto;background:#fff;border:1px solid #dcdcde;padding:16px;border-radius:4px}
.login input{width:100%;margin:8px 0}
.error{color:#d63638}
.signout{float:right;margin:0}
#timeline ol{list-style:none;margin:0;padding:0}#timeline li{margin:2px 0}
form.inline{display:inline;margin:0 4px 0 0}
ul.details{margin:0;padding-left:16px}
)";

}  // namespace

std::string page(std::string_view title, std::string_view body, int refreshSeconds) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
  // Zero or a negative value leaves the tag out, so the page stays as loaded; 30 makes the browser
  // fetch it again after 30 seconds.
  if (refreshSeconds > 0) out += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(refreshSeconds) + "\">";
  out += "<title>" + html(title) + "</title><style>";
  out += kStyle;
  out += "</style></head><body>\n";
  out += body;
  out += "\n</body></html>\n";
  return out;
}

void sendPage(httplib::Response& res, int status, std::string document) {
  res.status = status;
  // No page carries a script: one that slipped through escaping still would not run.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; img-src data:; form-action 'self'; "
                 "frame-ancestors 'none'; base-uri 'none'");
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  // With no-store the browser keeps no copy to reuse, so a reload asks the server again.
  res.set_header("Cache-Control", "no-store");
  res.set_content(std::move(document), "text/html; charset=utf-8");
}

void sendNotice(httplib::Response& res, int status, std::string_view text) {
  // The text is escaped here because page() inserts its body as it stands; the 0 turns the reload
  // off for a notice.
  sendPage(res, status, page("korvid fleet", "<p><a href=\"/fleet\">&larr; fleet</a></p><p class=\"error\">" +
                                                  html(text) + "</p>", 0));
}

bool formLengthWithin(const httplib::Request& req, size_t max) {
  const std::string length = req.get_header_value("Content-Length");
  // The order of the tests matters: std::stoul runs only on one to nine digits, so it can neither
  // throw nor overflow. With max 4096, "512" passes, "4097" is too large, and "+5" fails before
  // the conversion.
  return !req.has_header("Transfer-Encoding") && !length.empty() && length.size() <= 9 &&
         length.find_first_not_of("0123456789") == std::string::npos && std::stoul(length) <= max;
}

std::string statusText(int status) {
  // The range check comes before the cast, so a number such as 7 or -1 yields "invalid" and does
  // not reach statusName().
  if (status < 0 || status > 3) return "invalid";
  return monitor::statusName(static_cast<monitor::Status>(status));
}

std::string statusBadge(int status) {
  // The name is both label and class suffix: status 2 gives "warn" and the class s-warn, so a new
  // name needs its own rule in kStyle.
  const std::string name = statusText(status);
  return "<span class=\"badge s-" + name + "\">" + name + "</span>";
}

}  // namespace korvid::cp
