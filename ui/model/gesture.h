// The hidden gesture on the tiny "※" button: five clicks within two seconds of the first
// one toggle the test button.
#pragma once

#include <cstdint>

namespace mendaro::ui {

class SecretGesture {
 public:
  enum class Result { None, Show, Hide };
  // One click at the given tick (64-bit milliseconds since system start).
  Result Click(uint64_t now);

 private:
  int count_ = 0;
  uint64_t firstTick_ = 0;
  bool showNext_ = true;
};

}  // namespace mendaro::ui
