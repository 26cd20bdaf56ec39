/*
 * Counts clicks from the first one: the fifth click within 2000 ms returns Show or Hide in turn,
 * starting with Show; a later click starts a new count.
 */
#include "ui/model/gesture.h"

namespace mendaro::ui {

SecretGesture::Result SecretGesture::Click(uint64_t now) {
  if (count_ != 0 && now - firstTick_ <= 2000) {
    if (++count_ < 5) return Result::None;
    count_ = 0;
    Result r = showNext_ ? Result::Show : Result::Hide;
    showNext_ = !showNext_;
    return r;
  }
  count_ = 1;
  firstTick_ = now;
  return Result::None;
}

}  // namespace mendaro::ui
