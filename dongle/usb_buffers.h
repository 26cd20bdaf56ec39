// Decoding of what the system hands back about USB devices: zero-separated name lists and
// the answers of the hub driver's control requests. Every read checks the length the call
// returned and terminates text itself; nothing here trusts a terminator or a length word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mendaro {

// Control codes of the USB hub and host-controller drivers.
constexpr uint32_t kIoctlUsbGetNodeInformation = 0x220408;
constexpr uint32_t kIoctlUsbGetRootHubName = 0x220408;
constexpr uint32_t kIoctlUsbGetNodeConnectionInformation = 0x22040C;
constexpr uint32_t kIoctlUsbGetNodeConnectionInformationEx = 0x220448;
constexpr uint32_t kIoctlUsbGetNodeConnectionName = 0x220414;

// Buffer sizes of those requests (packed layouts; the connection answer has room for 32
// pipe entries).
constexpr uint32_t kNodeInformationSize = 76;
constexpr uint32_t kConnectionInformationSize = 387;
constexpr uint32_t kConnectionNameSize = 1034;
constexpr uint32_t kRootHubNameSize = 526;

// Strings of a list whose items end with a zero and which ends at an empty item (or at the
// end of the data, whichever comes first); a last item without its zero is kept.
std::vector<std::string> SplitZeroList(const std::string& data);
std::vector<std::wstring> SplitZeroList(const std::wstring& data);
// The first item, or empty.
std::string FirstOfZeroList(const std::string& data);

// The zeroed input of a per-port request: the port number in the first 32-bit word.
std::string PortRequest(uint32_t port, uint32_t size);

struct HubNodeInformation {
  bool valid = false;
  uint32_t nodeType = 0;   // 0 hub, 1 composite parent
  uint32_t portCount = 0;  // hub: ports of its descriptor; composite parent: interfaces
};
// valid is false for a short answer or an unknown node type.
HubNodeInformation DecodeNodeInformation(const std::string& data);

struct PortConnection {
  bool valid = false;
  uint16_t vendorId = 0, productId = 0;
  bool isHub = false;
  uint32_t connectionStatus = 0;  // the low byte of the status word
  uint8_t speed = 0;              // the extended answer's speed (0 low, 1 full, 2 high, 3 super)
};
PortConnection DecodeConnectionInformation(const std::string& data);

// The name of a node connection (after the port and length words) or of a root hub (after
// the length word); empty when the length word says there is none, clipped to the data.
std::wstring DecodeConnectionName(const std::string& data);
std::wstring DecodeRootHubName(const std::string& data);

// The path that opens a child hub of the given name.
std::wstring ChildHubPath(const std::wstring& name);
// The path that opens a root hub of the given name ("\\.\" + the name without "\??\").
std::wstring RootHubPath(const std::wstring& name);

// Hub paths of the chip makers' own USB 3 stacks, which are not opened.
bool IsSkippedHubPath(const std::wstring& path);

}  // namespace mendaro
