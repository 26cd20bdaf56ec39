#include "core/thread_guard.h"

#include <exception>

#include "core/repair_log.h"
#include "os/text.h"

namespace mendaro {

bool RunCatchingAll(const char* tag, const std::function<void()>& body) noexcept {
  std::wstring what;
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    what = text::Widen(e.what());
  } catch (...) {
    what = L"(not a std::exception)";
  }
  // The log itself may throw (out of memory): nothing more can be done then.
  try {
    LogError(tag, 0, L"uncaught exception: %s", what);
  } catch (...) {
  }
  return false;
}

}  // namespace mendaro
