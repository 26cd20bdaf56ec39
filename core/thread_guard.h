// Thread entries: an exception that leaves a thread's body ends the whole process (and an
// elevated repair with it, half done and without a line). Every thread body runs inside
// RunCatchingAll instead.
#pragma once

#include <functional>

namespace mendaro {

// Runs the body; an exception it lets out is written to the error log under the tag and
// swallowed. False when one was caught.
bool RunCatchingAll(const char* tag, const std::function<void()>& body) noexcept;

}  // namespace mendaro
