// The buffer-growing loop of system queries that report "buffer too small": start at a
// size, double on ERROR_INSUFFICIENT_BUFFER or ERROR_MORE_DATA up to a ceiling, and keep
// exactly the bytes the call says it returned. Plain code, so that it is tested natively.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>

#include "os/Os.h"

namespace os {

constexpr uint32_t kErrorMoreData = 234;

// query(buffer, size, &returned, &error) -> bool fills a zeroed buffer of `size` bytes.
template <class Query>
DeviceAnswer QueryGrowing(uint32_t start, uint32_t ceiling, Query query) {
  DeviceAnswer a;
  uint32_t size = std::max<uint32_t>(start, 1);
  for (;;) {
    std::string buffer;
    try {
      buffer.assign(size, '\0');
    } catch (const std::bad_alloc&) {
      a.error = 8;  // ERROR_NOT_ENOUGH_MEMORY
      return a;
    }
    uint32_t returned = 0, error = 0;
    if (query(buffer.data(), size, &returned, &error)) {
      buffer.resize(std::min(returned, size));
      a.ok = true;
      a.data = std::move(buffer);
      return a;
    }
    if ((error == err::kInsufficientBuffer || error == kErrorMoreData) && size < ceiling) {
      size = size > ceiling / 2 ? ceiling : size * 2;
      continue;
    }
    a.error = error;
    return a;
  }
}

}  // namespace os
