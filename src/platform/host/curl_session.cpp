#include "platform/host/curl_session.h"

namespace korvid::platform {

std::shared_ptr<CurlSession> CurlSession::New() {
  CURLM* multi = curl_multi_init();
  if (!multi) return nullptr;
  CURL* easy = curl_easy_init();
  if (!easy) {
    curl_multi_cleanup(multi);
    return nullptr;
  }
  return std::shared_ptr<CurlSession>(new CurlSession(multi, easy));
}

CurlSession::~CurlSession() {
  // The transfer handle is never left in the multi handle between transfers;
  // closing the multi handle closes the connections it keeps.
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

CURL* CurlSession::fresh() {
  curl_easy_reset(easy_);
  return easy_;
}

CURLcode CurlSession::perform(const ContextPtr& ctx) {
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_FAILED_INIT;
  // The callback may come after this transfer, even after the client is gone:
  // it holds the session only while it wakes it.
  std::shared_ptr<void> watch = ctx->onDone([weak = weak_from_this()] {
    if (auto live = weak.lock()) curl_multi_wakeup(live->multi_);
  });
  CURLcode rc = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    bool finished = false;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy_) {
        rc = m->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (ctx->done()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // libcurl shortens the wait to its own next deadline; a wake-up left by a
    // context that ended since the check above ends it at once.
    if (curl_multi_poll(multi_, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
  }
  // Removing a transfer that has not finished closes its connection: nothing
  // half-read is ever reused.
  curl_multi_remove_handle(multi_, easy_);
  return rc;
}

}  // namespace korvid::platform
