// Shared by the tests of korvid-cp's alerts.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace korvid::e2e {

// A webhook receiver on 127.0.0.1: POST /<name> is kept with its event id and
// answered with the status scripted for that name (200 once the script ends).
class WebhookReceiver {
 public:
  struct Hit {
    std::string path, eventId;
    nlohmann::json body;
    int answered;
  };

  WebhookReceiver() {
    srv_.Post(R"(/(\w+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auto& script = scripts_[req.path];
      res.status = script.empty() ? 200 : script.front();
      if (!script.empty() && script.size() > 1) script.erase(script.begin());
      hits_.push_back({req.path, req.get_header_value("X-Korvid-Event"), nlohmann::json::parse(req.body, nullptr, false),
                       res.status});
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // Bound and listening already: a connection waits in the backlog until the loop runs.
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~WebhookReceiver() {
    // stop() does nothing to a loop that has not begun: a test that fails at
    // once would wait here for ever.
    for (int i = 0; i < 5000 && !srv_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    srv_.stop();
    thread_.join();
  }

  std::string url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
  // Statuses answered in turn at path; the last one stays.
  void script(const std::string& path, std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    scripts_[path] = std::move(statuses);
  }
  std::vector<Hit> hits(const std::string& path) {
    std::lock_guard lock(mu_);
    std::vector<Hit> out;
    for (const auto& h : hits_)
      if (h.path == path) out.push_back(h);
    return out;
  }
  // The events of one kind received at path.
  std::vector<nlohmann::json> events(const std::string& path, const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (const auto& h : hits(path))
      if (h.body.is_object() && h.body.value("event", "") == kind) out.push_back(h.body);
    return out;
  }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mu_;
  std::map<std::string, std::vector<int>> scripts_;
  std::vector<Hit> hits_;
};

}  // namespace korvid::e2e
