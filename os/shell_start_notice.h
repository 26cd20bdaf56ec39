// A shell run waits for the program it started; a caller that wants to say "started" at the
// moment it starts (not after the wait) sets a notice on its thread around that one call,
// and the launcher calls it once the program runs and before it waits.
#pragma once

#include <functional>
#include <utility>

namespace os {

inline thread_local const std::function<void()>* tShellStartNotice = nullptr;

class ScopedShellStartNotice {
 public:
  explicit ScopedShellStartNotice(std::function<void()> notice)
      : notice_(std::move(notice)), previous_(tShellStartNotice) {
    tShellStartNotice = &notice_;
  }
  ~ScopedShellStartNotice() { tShellStartNotice = previous_; }
  ScopedShellStartNotice(const ScopedShellStartNotice&) = delete;
  ScopedShellStartNotice& operator=(const ScopedShellStartNotice&) = delete;

 private:
  std::function<void()> notice_;
  const std::function<void()>* previous_;
};

// Called by the launchers: the program has started and will be waited for.
inline void NotifyShellStarted() {
  if (const std::function<void()>* n = tShellStartNotice) {
    tShellStartNotice = nullptr;  // once per call, and not for a run the notice itself starts
    (*n)();
    tShellStartNotice = n;
  }
}

}  // namespace os
