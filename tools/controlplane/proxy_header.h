// The header a load balancer puts before a connection's first byte (the PROXY
// protocol, version 2) to name the client it carries. korvid-cp reads it only
// on connections from the balancers it is told to trust: the client's address
// then counts for the connection slots, the failure throttle and the log.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace korvid::cp {

// The fixed part: a 12-byte signature, version and command, family, length.
inline constexpr size_t kProxyHeaderFixed = 16;
// The addresses that follow, with room for the extensions a balancer may add.
inline constexpr size_t kMaxProxyHeaderRest = 512;

// How many bytes follow the fixed part; an error for anything but a version 2
// header within the bound.
Result<size_t> proxyHeaderRest(const std::array<unsigned char, kProxyHeaderFixed>& fixed);

// The client's address from the whole header; none for a connection the
// balancer makes for itself (a health check), which keeps the balancer's.
Result<std::optional<std::string>> proxyClientAddress(const std::array<unsigned char, kProxyHeaderFixed>& fixed,
                                                      const unsigned char* rest, size_t length);

}  // namespace korvid::cp
