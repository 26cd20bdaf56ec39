#include "os/Os.h"

#include <atomic>
#include <cstdlib>

namespace os {
namespace {
std::atomic<Os*> g_os{nullptr};
}

Os& os() {
  Os* current = g_os.load(std::memory_order_acquire);
  if (!current) std::abort();  // a program or test that forgot to install a backend
  return *current;
}

void InstallOs(Os* implementation) { g_os.store(implementation, std::memory_order_release); }

ScopedOs::ScopedOs(Os& implementation) : previous_(g_os.load()) { InstallOs(&implementation); }
ScopedOs::~ScopedOs() { InstallOs(previous_); }

}  // namespace os
