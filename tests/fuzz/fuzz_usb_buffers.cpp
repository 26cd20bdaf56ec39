// Answers of USB hubs (node information, connection information, connection and root-hub
// names) as the device returned them: decoding never reads past the data, and names are no
// longer than the data can hold.
#include <cstdint>
#include <string>

#include "dongle/usb_buffers.h"
#include "fuzz_support.h"

using namespace mendaro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  HubNodeInformation node = DecodeNodeInformation(bytes);
  if (node.valid) FUZZ_CHECK(node.nodeType <= 1);
  PortConnection c = DecodeConnectionInformation(bytes);
  (void)c;
  FUZZ_CHECK(DecodeConnectionName(bytes).size() <= size / 2);
  FUZZ_CHECK(DecodeRootHubName(bytes).size() <= size / 2);
  size_t total = 0;
  for (const auto& item : SplitZeroList(bytes)) total += item.size();
  FUZZ_CHECK(total <= size);
  FUZZ_CHECK(FirstOfZeroList(bytes).size() <= size);
  return 0;
}
