// Decoding the system's name lists and the hub driver's answers, from byte buffers laid out
// as the USB interface structures are (packed).
#include <gtest/gtest.h>

#include "dongle/usb_buffers.h"
#include "os/buffer_growth.h"
#include "os/text.h"

using namespace mendaro;

namespace {

void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A port's connection answer: the port number, the 18-byte device descriptor, the current
// configuration, speed, is-hub, address, open pipes, status, then one bulk pipe.
std::string ConnectionAnswer(uint32_t port, uint16_t vid, uint16_t pid, bool hub, uint32_t status) {
  std::string b(35 + 11, '\0');
  Put32(b, 0, port);
  const unsigned char descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0, 0, 0, 0, 0x00, 0x01, 1, 2, 3, 1};
  memcpy(&b[4], descriptor, 18);
  Put16(b, 12, vid);
  Put16(b, 14, pid);
  b[22] = 1;            // configuration
  b[23] = 2;            // high speed
  b[24] = hub ? 1 : 0;  // DeviceIsHub
  Put16(b, 25, 7);      // address
  Put32(b, 27, 1);      // one open pipe
  Put32(b, 31, status);
  const unsigned char endpoint[7] = {7, 5, 0x81, 2, 0x00, 0x02, 0};
  memcpy(&b[35], endpoint, 7);
  return b;
}

std::string NameAnswer(uint32_t lead, bool withPort, const std::wstring& name, int64_t lengthWord = -1) {
  std::string bytes = text::ToUtf16LeBytes(name, true);
  size_t head = withPort ? 8 : 4;
  std::string b(head, '\0');
  if (withPort) Put32(b, 0, lead);
  uint32_t actual = lengthWord >= 0 ? static_cast<uint32_t>(lengthWord) : static_cast<uint32_t>(head + bytes.size());
  Put32(b, withPort ? 4 : 0, actual);
  return b + bytes;
}

}  // namespace

TEST(UsbBuffers, ZeroListsEndAtTheEmptyItemAndKeepAnUnterminatedLast) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitZeroList(std::string("A\0B\0\0", 5)), (V{"A", "B"}));
  EXPECT_EQ(SplitZeroList(std::string("A\0\0C\0\0", 6)), (V{"A"}));   // nothing after the end
  EXPECT_EQ(SplitZeroList(std::string("\0A\0", 3)), V{});             // empty first name
  EXPECT_EQ(SplitZeroList(std::string("A\0BC", 4)), (V{"A", "BC"}));  // cut without terminator
  EXPECT_EQ(SplitZeroList(std::string()), V{});
  std::string longName(300, 'X');
  EXPECT_EQ(SplitZeroList(longName + std::string("\0USB#VID_2E7B&PID_0055#1", 25)),
            (V{longName, "USB#VID_2E7B&PID_0055#1"}));
  EXPECT_EQ(FirstOfZeroList(std::string("\\Device\\USBPDO-7\0\\Device\\X\0\0", 29)), "\\Device\\USBPDO-7");
  EXPECT_EQ(FirstOfZeroList(std::string("\\Device\\Cut")), "\\Device\\Cut");
  // A hardware-id list without its final double zero.
  std::wstring hw = L"USB\\VID_0471&PID_6E01&REV_0100";
  hw.push_back(0);
  hw += L"USB\\VID_0471&PID_6E01";
  EXPECT_EQ(SplitZeroList(hw), (std::vector<std::wstring>{L"USB\\VID_0471&PID_6E01&REV_0100", L"USB\\VID_0471&PID_6E01"}));
}

TEST(UsbBuffers, NodeInformationOfHubsAndCompositeParents) {
  std::string hub(kNodeInformationSize, '\0');  // UsbHub, descriptor length 9, type 0x29, 4 ports
  hub[4] = 9;
  hub[5] = 0x29;
  hub[6] = 4;
  HubNodeInformation h = DecodeNodeInformation(hub);
  EXPECT_TRUE(h.valid);
  EXPECT_EQ(h.nodeType, 0u);
  EXPECT_EQ(h.portCount, 4u);
  hub[6] = static_cast<char>(200);
  EXPECT_EQ(DecodeNodeInformation(hub).portCount, 200u);

  std::string parent(kNodeInformationSize, '\0');
  Put32(parent, 0, 1);
  Put32(parent, 4, 3);
  EXPECT_EQ(DecodeNodeInformation(parent).portCount, 3u);
  EXPECT_TRUE(DecodeNodeInformation(parent).valid);

  std::string other(kNodeInformationSize, '\0');
  Put32(other, 0, 2);
  EXPECT_FALSE(DecodeNodeInformation(other).valid);
  EXPECT_FALSE(DecodeNodeInformation(hub.substr(0, 6)).valid);  // cut before the port count
  EXPECT_FALSE(DecodeNodeInformation(parent.substr(0, 7)).valid);
}

TEST(UsbBuffers, ConnectionInformationAtThePackedOffsets) {
  // A Rockey4 ND on port 3 and a SafeNet token on a hub port.
  PortConnection c = DecodeConnectionInformation(ConnectionAnswer(3, 0x096E, 0x0006, false, 1));
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.vendorId, 0x096E);
  EXPECT_EQ(c.productId, 0x0006);
  EXPECT_FALSE(c.isHub);
  EXPECT_EQ(c.connectionStatus, 1u);
  c = DecodeConnectionInformation(ConnectionAnswer(1, 0x04B9, 0x8001, true, 0x0306));
  EXPECT_EQ(c.vendorId, 0x04B9);
  EXPECT_EQ(c.productId, 0x8001);
  EXPECT_TRUE(c.isHub);
  EXPECT_EQ(c.connectionStatus, 6u);  // the low byte only
  EXPECT_FALSE(DecodeConnectionInformation(ConnectionAnswer(1, 1, 1, false, 1).substr(0, 31)).valid);
}

TEST(UsbBuffers, ConnectionAndRootHubNamesAreClippedToTheAnswer) {
  EXPECT_EQ(DecodeConnectionName(NameAnswer(2, true, L"USB#ROOT_HUB30#4&1")), L"USB#ROOT_HUB30#4&1");
  // A length word larger than the buffer: the name ends with the data.
  std::string big = NameAnswer(2, true, L"\\??\\USB#VID_05E3", 5000);
  big.resize(big.size() - 2);  // and no terminator either
  EXPECT_EQ(DecodeConnectionName(big), L"\\??\\USB#VID_05E3");
  // A length word that cuts inside the name wins over the data.
  EXPECT_EQ(DecodeConnectionName(NameAnswer(2, true, L"ABCDEF", 8 + 6)), L"ABC");
  EXPECT_EQ(DecodeConnectionName(NameAnswer(2, true, L"ABC", 8)), L"");
  EXPECT_EQ(DecodeConnectionName(NameAnswer(2, true, L"")), L"");
  EXPECT_EQ(DecodeConnectionName(std::string(7, '\0')), L"");
  std::string odd = NameAnswer(2, true, L"AB");
  odd.resize(8 + 3);  // half a character at the end is dropped
  EXPECT_EQ(DecodeConnectionName(odd), L"A");

  EXPECT_EQ(DecodeRootHubName(NameAnswer(0, false, L"\\??\\USB#ROOT_HUB#4&2")), L"\\??\\USB#ROOT_HUB#4&2");
  EXPECT_EQ(DecodeRootHubName(NameAnswer(0, false, L"X", 4)), L"");
}

TEST(UsbBuffers, HubPaths) {
  EXPECT_EQ(ChildHubPath(L"\\??\\USB#ROOT_HUB30#5&1"), L"\\\\.\\USB#ROOT_HUB30#5&1");
  EXPECT_EQ(ChildHubPath(L"\\Device\\USBPDO-3"), L"\\\\?\\GLOBALROOT\\Device\\USBPDO-3");
  EXPECT_EQ(ChildHubPath(L"\\\\.\\X"), L"\\\\.\\X");
  EXPECT_EQ(ChildHubPath(L"\\\\?\\Y"), L"\\\\?\\Y");
  EXPECT_EQ(ChildHubPath(L"USB#VID_05E3&PID_0608#6&1"), L"\\\\.\\USB#VID_05E3&PID_0608#6&1");
  EXPECT_EQ(RootHubPath(L"\\??\\USB#ROOT_HUB#4&2"), L"\\\\.\\USB#ROOT_HUB#4&2");
  EXPECT_EQ(RootHubPath(L"USB#ROOT_HUB#4&2"), L"\\\\.\\USB#ROOT_HUB#4&2");

  EXPECT_TRUE(IsSkippedHubPath(L"\\\\?\\usb#root_hub30#iusb3hub#1"));
  EXPECT_TRUE(IsSkippedHubPath(L"\\\\?\\pci#ven_1b21&dev_1242#asmedia"));
  EXPECT_TRUE(IsSkippedHubPath(L"\\\\?\\PCI#VEN_1912#RENESAS"));
  EXPECT_FALSE(IsSkippedHubPath(L"\\\\?\\usb#root_hub30#4&2d3f&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"));
}

TEST(UsbBuffers, QueryGrowingDoublesUpToTheCeiling) {
  // An answer of 100 000 bytes: two doublings from a 32 KiB start.
  std::vector<uint32_t> sizes;
  os::DeviceAnswer a = os::QueryGrowing(32768, 4u << 20, [&](char* b, uint32_t size, uint32_t* ret, uint32_t* err) {
    sizes.push_back(size);
    if (size < 100000) {
      *err = os::err::kInsufficientBuffer;
      return false;
    }
    b[0] = 'A';
    *ret = 100000;
    return true;
  });
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.data.size(), 100000u);
  EXPECT_EQ(a.data[0], 'A');
  EXPECT_EQ(sizes, (std::vector<uint32_t>{32768, 65536, 131072}));

  // Never past the ceiling: the last try is at the ceiling itself, then the error stands.
  sizes.clear();
  a = os::QueryGrowing(65536, 200000, [&](char*, uint32_t size, uint32_t*, uint32_t* err) {
    sizes.push_back(size);
    *err = os::kErrorMoreData;
    return false;
  });
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, os::kErrorMoreData);
  EXPECT_EQ(sizes, (std::vector<uint32_t>{65536, 131072, 200000}));

  // Another error stops at once; a returned length past the buffer is cut to it.
  a = os::QueryGrowing(16, 64, [&](char*, uint32_t, uint32_t*, uint32_t* err) { *err = 5; return false; });
  EXPECT_EQ(a.error, 5u);
  a = os::QueryGrowing(16, 64, [&](char*, uint32_t, uint32_t* ret, uint32_t*) { *ret = 1000; return true; });
  EXPECT_EQ(a.data.size(), 16u);
}
