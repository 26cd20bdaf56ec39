// Bodies of the cloud endpoints and public probes, turned into text for a message: any
// bytes decode, one character at most per byte.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "net/domain_check.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunScope run;  // the ANSI code page of the simulated PC (936)
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::wstring t = BytesToText(body);
  FUZZ_CHECK(t.size() <= body.size());
  return 0;
}
