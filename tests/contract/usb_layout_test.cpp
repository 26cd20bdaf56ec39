// The hub driver's answers as this build's Windows headers lay them out (packed, the same in
// the i686 program and the x86_64 twin): the buffer sizes the requests use and the decoders
// against answers made from the real structures. Built for Windows only; the decoders' byte
// cases are in tests/unit/usb_buffers_test.cpp.
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#include <usbioctl.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "dongle/usb_buffers.h"

using namespace mendaro;

namespace {

// Copies the structure's raw bytes into a zero-filled buffer of the request size, so the decoder
// sees an answer of exactly that length. When size is smaller than sizeof(T), only the first size
// bytes are copied.
template <class T>
std::string Bytes(const T& value, size_t size) {
  std::string b(size, '\0');
  std::memcpy(b.data(), &value, std::min(size, sizeof(T)));
  return b;
}

}  // namespace

// Each ioctl code and buffer size in dongle/usb_buffers.h must agree with the Windows headers. A
// mismatch fails here instead of showing up later as a short or misread driver answer.
TEST(ContractUsbLayout, RequestSizesMatchTheStructures) {
  EXPECT_EQ(kIoctlUsbGetNodeInformation, static_cast<uint32_t>(IOCTL_USB_GET_NODE_INFORMATION));
  EXPECT_EQ(kIoctlUsbGetRootHubName, static_cast<uint32_t>(IOCTL_USB_GET_ROOT_HUB_NAME));
  EXPECT_EQ(kIoctlUsbGetNodeConnectionInformation, static_cast<uint32_t>(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION));
  EXPECT_EQ(kIoctlUsbGetNodeConnectionInformationEx, static_cast<uint32_t>(IOCTL_USB_GET_NODE_CONNECTION_INFORMATION_EX));
  EXPECT_EQ(kIoctlUsbGetNodeConnectionName, static_cast<uint32_t>(IOCTL_USB_GET_NODE_CONNECTION_NAME));
  EXPECT_EQ(kNodeInformationSize, sizeof(USB_NODE_INFORMATION));
  // The connection buffer is the fixed part of the EX structure up to PipeList, followed by room
  // for 32 pipe entries.
  EXPECT_EQ(kConnectionInformationSize,
            offsetof(USB_NODE_CONNECTION_INFORMATION_EX, PipeList) + 32 * sizeof(USB_PIPE_INFO));
  // The length words, then room for MAX_PATH (root hub) or 512 characters and a zero.
  EXPECT_EQ(kRootHubNameSize, offsetof(USB_ROOT_HUB_NAME, RootHubName) + 2 * (MAX_PATH + 1));
  // Same rule as the root hub name: the offset of NodeName plus 512 UTF-16 characters and a
  // terminating zero, at 2 bytes each.
  EXPECT_EQ(kConnectionNameSize, offsetof(USB_NODE_CONNECTION_NAME, NodeName) + 2 * (512 + 1));
}

// The answers are built from the header's own structures, so the decoders' offsets are checked
// against the real layout and not against hand-written bytes.
TEST(ContractUsbLayout, DecodersReadTheStructuresFields) {
  USB_NODE_INFORMATION hub{};
  hub.NodeType = UsbHub;
  hub.u.HubInformation.HubDescriptor.bNumberOfPorts = 7;
  HubNodeInformation h = DecodeNodeInformation(Bytes(hub, kNodeInformationSize));
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.nodeType, 0u);
  EXPECT_EQ(h.portCount, 7u);

  USB_NODE_INFORMATION parent{};
  parent.NodeType = UsbMIParent;
  parent.u.MiParentInformation.NumberOfInterfaces = 3;
  // A multi-interface parent decodes as node type 1, and its interface count is reported as
  // portCount.
  h = DecodeNodeInformation(Bytes(parent, kNodeInformationSize));
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.nodeType, 1u);
  EXPECT_EQ(h.portCount, 3u);

  // The neighbouring fields (address, open pipes) get distinct nonzero values, so a decoder
  // reading at a shifted offset would return something other than the expected vendor, product,
  // hub flag or status.
  USB_NODE_CONNECTION_INFORMATION_EX port{};
  port.ConnectionIndex = 4;
  port.DeviceDescriptor.idVendor = 0x2E7B;
  port.DeviceDescriptor.idProduct = 0x0055;
  port.DeviceIsHub = TRUE;
  port.DeviceAddress = 0x1234;
  port.NumberOfOpenPipes = 0x05060708;
  port.ConnectionStatus = DeviceConnected;
  PortConnection c = DecodeConnectionInformation(Bytes(port, kConnectionInformationSize));
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.vendorId, 0x2E7B);
  EXPECT_EQ(c.productId, 0x0055);
  EXPECT_TRUE(c.isHub);
  EXPECT_EQ(c.connectionStatus, static_cast<uint32_t>(DeviceConnected));
}

// For a name of n characters, ActualLength is the offset of NodeName plus 2*(n+1), which counts
// the header words, the UTF-16 text and its zero.
TEST(ContractUsbLayout, NamesAfterTheirLengthWords) {
  const std::wstring hub = L"USB#ROOT_HUB30#4&2a1b3c&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
  std::string node(kConnectionNameSize, '\0');
  auto* n = reinterpret_cast<USB_NODE_CONNECTION_NAME*>(node.data());
  n->ConnectionIndex = 2;
  n->ActualLength = static_cast<ULONG>(offsetof(USB_NODE_CONNECTION_NAME, NodeName) + (hub.size() + 1) * 2);
  std::memcpy(n->NodeName, hub.c_str(), (hub.size() + 1) * 2);
  EXPECT_EQ(DecodeConnectionName(node), hub);

  // USB_ROOT_HUB_NAME has no ConnectionIndex, so the name starts at a different offset. Reusing
  // the same string checks that DecodeRootHubName reads from that offset.
  std::string root(kRootHubNameSize, '\0');
  auto* r = reinterpret_cast<USB_ROOT_HUB_NAME*>(root.data());
  r->ActualLength = static_cast<ULONG>(offsetof(USB_ROOT_HUB_NAME, RootHubName) + (hub.size() + 1) * 2);
  std::memcpy(r->RootHubName, hub.c_str(), (hub.size() + 1) * 2);
  EXPECT_EQ(DecodeRootHubName(root), hub);
}
#endif
