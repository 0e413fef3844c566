// Enrolment and report exchanges over the injected HTTP client.
#include "link/push.h"

#include "base/json_lenient.h"
#include "base/json_parse.h"
#include "base/text.h"

namespace korvid::link {

const std::string_view kUserAgent = "Kestrelon-Agent/1.0 (+https://kestrelon.example/korvid)";

namespace {

template <class T>
Error decodeFirst(std::string_view body, size_t limit, T& out) {
  Result<Json> j = parseFirstJson(lenientJsonText(body.substr(0, limit)));
  if (!j) return j.error();
  return readJson(*j, out);
}

platform::HttpRequest jsonPost(const std::string& url, std::string body, size_t limit) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = std::move(body);
  // Enough for the success answer and for httpError's excerpt alike.
  req.bodyLimit = std::max(limit, kErrorBodyLimit);
  // Only the first value of a success answer is read; an error's excerpt is
  // taken whole up to its own limit.
  req.bodyComplete = [](int status, std::string_view body) { return status == 200 && firstValueEnded(body); };
  return req;
}

}  // namespace

Error httpError(const platform::HttpResponse& resp) {
  std::string_view excerpt(resp.body);
  excerpt = trimSpace(excerpt.substr(0, kErrorBodyLimit));
  return Error::New("HTTP " + std::to_string(resp.status) + ": " + std::string(excerpt));
}

Result<ReportAnswer> PushReport(const ContextPtr& ctx, platform::HttpClient& client,
                                const std::string& url, const std::string& fleetKey,
                                const std::optional<Identity>& identity, const Report& report) {
  Result<std::string> body = encodeJson(report);
  if (!body) return body.error();

  platform::HttpRequest req = jsonPost(url, std::move(*body), kReportAnswerLimit);
  // The signature covers these exact bytes and the moment of sending, not the
  // report's own time stamp.
  std::string auth = "Bearer " + fleetKey;
  if (identity) {
    Result<std::string> signature =
        SignReport(identity->MachineID, identity->PrivateKey, Instant::now(), req.body);
    if (!signature) return signature.error();
    auth = std::move(*signature);
  }
  req.headers = {{"Authorization", auth},
                 {"Content-Type", "application/json"},
                 {"User-Agent", std::string(kUserAgent)},
                 {"X-Korvid-Answer", std::string(kAnswerFormat)}};

  Result<platform::HttpResponse> resp = client.Do(ctx, req);
  if (!resp) return resp.error();
  if (resp->status == 204) return ReportAnswer{};
  if (resp->status != 200) return httpError(*resp);

  // An answer the agent cannot read is no reason to count the report as lost:
  // it went through, and the agent keeps its own cadence.
  ReportAnswer answer;
  if (decodeFirst(resp->body, kReportAnswerLimit, answer)) return ReportAnswer{};
  if (answer.Refresh.size() > kMaxRefresh) answer.Refresh.resize(kMaxRefresh);
  return answer;
}

Result<Identity> Enroll(const ContextPtr& ctx, platform::HttpClient& client, const std::string& url,
                        const std::string& fleetKey, const std::string& host, const Bytes& privateKey) {
  if (privateKey.size() != 64) return Error::New("clé de la machine invalide : 64 octets attendus");
  EnrollRequest request{host, Bytes(privateKey.begin() + 32, privateKey.end())};
  Result<std::string> body = encodeJson(request);
  if (!body) return body.error();
  platform::HttpRequest req = jsonPost(url, std::move(*body), kEnrollAnswerLimit);
  req.headers = {{"Authorization", "Bearer " + fleetKey},
                 {"Content-Type", "application/json"},
                 {"User-Agent", std::string(kUserAgent)}};

  Result<platform::HttpResponse> resp = client.Do(ctx, req);
  if (!resp) return resp.error();
  if (resp->status == 409) {
    const Error detail = httpError(*resp);
    return Error::Wrap(ErrAlreadyEnrolled().text() + " (" + detail.text() + ")", ErrAlreadyEnrolled());
  }
  if (resp->status != 200) return httpError(*resp);

  EnrollResponse answer;
  if (Error e = decodeFirst(resp->body, kEnrollAnswerLimit, answer))
    return wrapf("réponse d'enrôlement illisible : ", e);
  if (answer.MachineID.empty()) return Error::New("réponse d'enrôlement sans identifiant de machine");
  if (!validMachineID(answer.MachineID)) {
    // Shown cut short: the control plane that sent it may have sent anything.
    std::string_view shown(answer.MachineID);
    return Error::New("réponse d'enrôlement : identifiant de machine invalide " +
                      quote(shown.substr(0, 64)) + (shown.size() > 64 ? "…" : ""));
  }
  return Identity{answer.MachineID, privateKey};
}

}  // namespace korvid::link
