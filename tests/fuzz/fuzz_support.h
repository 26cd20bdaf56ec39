// Shared pieces of the fuzz targets: one simulated PC for the whole run (engine code reaches
// the machine through the seam), and a check that stops the run with a message when a parser
// breaks one of its promises.
//
// Each input leaves that PC as it found it (RunScope): the log lines a parser writes on the
// way would otherwise pile up over millions of inputs, and an input that allocates more than
// it frees makes libFuzzer scan the whole heap for leaks after every run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace fuzz {

inline sim::SimPc& Pc() {
  static sim::SimPc* pc = [] {
    auto* p = new sim::SimPc;
    os::InstallOs(p);
    return p;
  }();
  return *pc;
}

// Forgets what an input wrote into the shared PC: the debug output and every file under the
// log tree (the repair logs, win7log files).
inline void ForgetRunTraces() {
  sim::SimPc& pc = Pc();
  pc.sys().debugOutput.clear();
  uint32_t e = 0;
  for (const std::wstring& path : pc.fs().ListAll())
    if (text::StartsWithNoCase(path, L"C:\\ProgramData\\korvel\\") && !pc.fs().IsFolder(path))
      pc.files().Delete(path, &e);
}

struct RunScope {
  RunScope() { Pc(); }
  ~RunScope() { ForgetRunTraces(); }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
};

[[noreturn]] inline void Broken(const char* what) {
  std::fprintf(stderr, "promise broken: %s\n", what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  do {                   \
    if (!(cond)) ::fuzz::Broken(#cond); \
  } while (0)

// Wide text from raw bytes, as UTF-16LE code units (odd last byte dropped): reaches every
// character, including unpaired surrogates and zeros.
inline std::wstring WideFromBytes(const uint8_t* data, size_t size) {
  std::wstring w;
  w.reserve(size / 2);
  for (size_t i = 0; i + 1 < size; i += 2)
    w.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));
  return w;
}

inline bool IsAsciiDigitOrDot(wchar_t c) { return (c >= L'0' && c <= L'9') || c == L'.'; }

}  // namespace fuzz
