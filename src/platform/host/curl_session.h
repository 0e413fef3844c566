// A libcurl transfer handle and the multi handle that drives it, kept for a
// client's life: the multi handle keeps the connection that an answer left
// open for the next exchange, the transfer handle the TLS session to resume
// when the server closed it. A transfer waits in curl_multi_poll, which the
// end of its context wakes at once.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "base/context.h"

namespace korvid::platform {

class CurlSession : public std::enable_shared_from_this<CurlSession> {
 public:
  // nullptr when libcurl cannot make its handles.
  static std::shared_ptr<CurlSession> New();
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  // The transfer handle, its options cleared; what it keeps across transfers
  // (connections, TLS sessions, names resolved) stays.
  CURL* fresh();

  // Runs the transfer set up on fresh()'s handle to its end, or until ctx ends
  // (CURLE_ABORTED_BY_CALLBACK then). A transfer cut short closes its
  // connection; one that ended cleanly leaves it for the next transfer when
  // the server keeps it.
  CURLcode perform(const ContextPtr& ctx);

 private:
  CurlSession(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}

  CURLM* multi_;
  CURL* easy_;
};

}  // namespace korvid::platform
