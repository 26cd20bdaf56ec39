// The three enumeration strategies on the simulated PC, their log lines and the summaries.
#include <gtest/gtest.h>

#include "dongle/usb_buffers.h"
#include "dongle/usb_enum.h"
#include "os/sim/SimPc.h"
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
uint32_t Get32(const std::string& b) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && i < static_cast<int>(b.size()); ++i)
    v |= static_cast<uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
  return v;
}

struct Port {
  uint16_t vid = 0, pid = 0;
  uint32_t status = 1;  // DeviceConnected
  bool isHub = false;
  std::wstring childName;     // the connection name a hub port reports
  bool failConnection = false;
  bool onlyEx = false;        // the first connection request fails, the _EX one answers
};

Port Dev(uint16_t vid, uint16_t pid, uint32_t status = 1) {
  Port p;
  p.vid = vid;
  p.pid = pid;
  p.status = status;
  return p;
}
Port HubPort(uint16_t vid, uint16_t pid, const std::wstring& childName) {
  Port p = Dev(vid, pid);
  p.isHub = true;
  p.childName = childName;
  return p;
}

struct Hub {
  uint32_t nodeType = 0;
  uint32_t portCount = 0;  // 0: the number of ports given
  std::vector<Port> ports;
  bool failNode = false;
};

os::DeviceAnswer Ok(std::string data) {
  os::DeviceAnswer a;
  a.ok = true;
  a.data = std::move(data);
  return a;
}
os::DeviceAnswer Fail(uint32_t e) {
  os::DeviceAnswer a;
  a.error = e;
  return a;
}

// A hub device answering the hub driver's requests with the packed layouts.
void AddHub(sim::SimPc& pc, const std::wstring& path, Hub hub) {
  pc.dev().AddDevice(path).control = [hub](uint32_t code, const std::string& in, uint32_t out) {
    if (code == kIoctlUsbGetNodeInformation) {
      if (hub.failNode) return Fail(31);
      std::string b(kNodeInformationSize, '\0');
      Put32(b, 0, hub.nodeType);
      uint32_t count = hub.portCount ? hub.portCount : static_cast<uint32_t>(hub.ports.size());
      if (hub.nodeType == 0) {
        b[4] = 9;
        b[5] = 0x29;
        b[6] = static_cast<char>(count);
      } else {
        Put32(b, 4, count);
      }
      return Ok(b);
    }
    uint32_t port = Get32(in);
    if (port == 0 || port > hub.ports.size()) return Fail(87);
    const Port& p = hub.ports[port - 1];
    if (code == kIoctlUsbGetNodeConnectionInformation || code == kIoctlUsbGetNodeConnectionInformationEx) {
      if (p.failConnection) return Fail(31);
      if (p.onlyEx && code == kIoctlUsbGetNodeConnectionInformation) return Fail(1);
      std::string b(35, '\0');
      Put32(b, 0, port);
      b[4] = 18;
      b[5] = 1;
      Put16(b, 12, p.vid);
      Put16(b, 14, p.pid);
      b[24] = p.isHub ? 1 : 0;
      Put32(b, 31, p.status);
      return Ok(b);
    }
    if (code == kIoctlUsbGetNodeConnectionName) {
      std::string name = text::ToUtf16LeBytes(p.childName, true);
      std::string b(8, '\0');
      Put32(b, 0, port);
      Put32(b, 4, static_cast<uint32_t>(8 + name.size()));
      return Ok(b + name);
    }
    return Fail(1);
  };
}

class UsbEnumTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDongleEnumerationLogForTest(); }
  std::wstring Dbg() { return pc.RepairLogText(L"dbg"); }
  bool DbgHas(const std::wstring& s) { return Dbg().find(s) != std::wstring::npos; }
  size_t DbgCount(const std::wstring& s) {
    std::wstring t = Dbg();
    size_t n = 0;
    for (size_t at = t.find(s); at != std::wstring::npos; at = t.find(s, at + 1)) ++n;
    return n;
  }
  void UsbDevice(const std::wstring& instance, std::wstring hw, bool hwRead = true) {
    os::UsbPresentDevice d;
    d.instanceId = instance;
    d.hardwareIdsRead = hwRead;
    d.hardwareIds = std::move(hw);
    pc.dev().usbDevices.push_back(d);
  }
  static std::wstring Multi(std::initializer_list<std::wstring> items) {
    std::wstring s;
    for (auto& i : items) {
      s += i;
      s.push_back(0);
    }
    s.push_back(0);
    return s;
  }
  sim::SimPc pc;
  os::ScopedOs use{pc};
};

const char* const kNorva5 = "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型";
const char* const kNorva4Free = "Korvel(Dravik) Norva4(Ostra4)智能狗,无驱型";

}  // namespace

TEST_F(UsbEnumTest, DosNamesGiveEntriesWithTheirTargetsAndNoFallback) {
  pc.dev().AddDosDevice("C:", {"\\Device\\HarddiskVolume2"});
  pc.dev().AddDosDevice("USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                        {"\\Device\\USBPDO-7", "\\Device\\Other"});
  pc.dev().AddDosDevice("USB#VID_1234&PID_0001#1", {"\\Device\\USBPDO-2"});
  pc.dev().AddDosDevice("HID#VID_096E&PID_0006#7&1", {});  // target query fails
  UsbDevice(L"USB\\VID_0471&PID_6E01\\1", Multi({L"USB\\VID_0471&PID_6E01"}));

  auto list = GetGlobalDosDevices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].target, "\\Device\\USBPDO-7");
  EXPECT_EQ(list[0].dogName, kNorva5);
  EXPECT_EQ(list[1].dos, "HID#VID_096E&PID_0006#7&1");
  EXPECT_EQ(list[1].target, "");
  EXPECT_TRUE(DbgHas(L"[GetGlobalDosDevices] === start enumerate DOS devices (\\\\GLOBAL?? namespace) fullLog=1 ==="));
  EXPECT_TRUE(DbgHas(L"[MATCH] dos=USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed} dogName=" +
                     text::FromUtf8(kNorva5) + L" primaryTarget=\\Device\\USBPDO-7"));
  EXPECT_TRUE(DbgHas(L"[UNMATCHED_USB] dos=USB#VID_1234&PID_0001#1 (VID/PID not in dongle table)"));
  EXPECT_TRUE(DbgHas(L"=== end: total_dos=4 matched_dongle=2 returned=2 (incl USB stack fallback) ==="));
  EXPECT_TRUE(DbgHas(L"[RESULT 2] dos=HID#VID_096E&PID_0006#7&1 target= dogName="));
  EXPECT_FALSE(DbgHas(L"回退 SetupDi"));
  EXPECT_NE(pc.RepairLogText(L"info").find(L"[GetGlobalDosDevices] dos_devices=4 matched_dongles=2"), std::wstring::npos);

  // The second call of the process: no per-device lines, still one result line per entry.
  GetGlobalDosDevices();
  EXPECT_TRUE(DbgHas(L"fullLog=0 ==="));
  EXPECT_EQ(DbgCount(L"[MATCH]"), 2u);
  EXPECT_EQ(DbgCount(L"[UNMATCHED_USB]"), 1u);
  EXPECT_EQ(DbgCount(L"[RESULT 1]"), 2u);
}

TEST_F(UsbEnumTest, MalformedAndFailingNameLists) {
  std::string longName = "USB#VID_2E7B&PID_8013#" + std::string(278, 'A');  // 300 characters
  pc.dev().rawDosNames = std::string("\0", 1) + "ignored";  // empty first name: empty list
  pc.dev().AddDosDevice(longName, {"\\Device\\USBPDO-9"});
  EXPECT_TRUE(GetGlobalDosDevices().empty());

  pc.dev().rawDosNames = longName;  // no terminator at all
  auto list = GetGlobalDosDevices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dos, longName);
  EXPECT_EQ(list[0].target, "\\Device\\USBPDO-9");

  pc.dev().failDosNames = 5;
  EXPECT_TRUE(GetGlobalDosDevices().empty());
  EXPECT_TRUE(DbgHas(L"QueryDosDeviceA(NULL) failed win32=5"));
  EXPECT_NE(pc.RepairLogText(L"error").find(L"QueryDosDeviceA enum failed (Win32=5)"), std::wstring::npos);
  EXPECT_TRUE(DbgHas(L"GLOBAL?? 未识别到加密狗，回退 SetupDi 枚举当前 USB 设备(HardwareID)..."));
  EXPECT_TRUE(DbgHas(L"SetupDi 未识别到加密狗，回退 USB 核心栈读取设备描述符(usbhub/usbport)..."));
}

TEST_F(UsbEnumTest, SetupDiFallbackByInstanceOrHardwareId) {
  pc.dev().AddDosDevice("C:", {"\\Device\\HarddiskVolume2"});
  // Matched by a hardware id; a twin with the same matched id and name (one entry); an
  // instance id that matches itself, which beats its hardware ids; an unmatched one; one
  // without an instance id whose hardware ids lack the final zeros.
  UsbDevice(L"USB\\ROOT\\1", Multi({L"USB\\VID_0471&PID_6E01&REV_0100", L"USB\\VID_0471&PID_6E01"}));
  UsbDevice(L"USB\\ROOT\\2", Multi({L"USB\\VID_0471&PID_6E01&REV_0100"}));
  UsbDevice(L"USB\\VID_5149&PID_EACE\\X", Multi({L"USB\\VID_096E&PID_0001"}));
  UsbDevice(L"USB\\VID_1234&PID_0001\\X", Multi({L"USB\\VID_1234&PID_0001"}));
  UsbDevice(L"", std::wstring(L"USB\\VID_0000\0USB\\VID_096E&PID_0006", 35));

  auto list = GetGlobalDosDevices();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].dos, "USB\\ROOT\\1");
  EXPECT_EQ(list[0].target, "USB\\VID_0471&PID_6E01&REV_0100");
  EXPECT_EQ(list[0].dogName, kNorva4Free);
  EXPECT_EQ(list[1].dos, "USB\\VID_5149&PID_EACE\\X");
  EXPECT_EQ(list[1].target, list[1].dos);
  EXPECT_EQ(list[2].dos, "USB\\VID_096E&PID_0006");  // no instance id: the matched id
  // The twin's key differs (its instance id is not used for the key): matched id + name.
  EXPECT_TRUE(DbgHas(L"[MATCH] dogName=" + text::FromUtf8(kNorva4Free) +
                     L" instanceId=USB\\ROOT\\1 from=USB\\VID_0471&PID_6E01&REV_0100"));
  EXPECT_TRUE(DbgHas(L"instanceId=(none) from=USB\\VID_096E&PID_0006"));
  EXPECT_TRUE(DbgHas(L"[UNMATCHED_USB] instanceId=USB\\VID_1234&PID_0001\\X"));
  EXPECT_TRUE(DbgHas(L"=== end SetupDi USB enum: present_usb=5 matched=3 ==="));
  EXPECT_TRUE(DbgHas(L"=== end: total_dos=1 matched_dongle=3 returned=3"));
  EXPECT_FALSE(DbgHas(L"回退 USB 核心栈"));

  pc.dev().failUsbDevices = 13;
  EXPECT_TRUE(GetGlobalDosDevices().empty());
  EXPECT_TRUE(DbgHas(L"SetupDiGetClassDevs(USB) failed win32=13"));
}

TEST_F(UsbEnumTest, HubStackWalk) {
  const std::wstring hub1 = L"\\\\?\\usb#root_hub30#4&1#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
  const std::wstring child = L"\\\\.\\USB#VID_05E3&PID_0608#5&2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
  Hub root;
  root.ports = {Port{}, HubPort(0x05E3, 0x0608, L"\\??\\USB#VID_05E3&PID_0608#5&2#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"),
                Dev(0x096E, 0x0006, 1), Dev(0x1234, 0x5678, 1)};
  root.ports[0].status = 0;  // nothing attached
  AddHub(pc, hub1, root);
  Hub sub;
  sub.ports = {Dev(0x096E, 0x0006, 1), Dev(0x04B9, 0x8001, 2), Dev(0, 0, 0)};
  sub.ports[2].failConnection = true;
  sub.ports[1].onlyEx = true;
  AddHub(pc, child, sub);
  pc.dev().interfaces[os::DeviceInterfaceClass::UsbHub] = {hub1, L"\\\\?\\pci#iusb3hub#1", L"\\\\?\\usb#missing"};
  pc.dev().AddDevice(L"\\\\?\\pci#iusb3hub#1");

  auto list = GetGlobalDosDevices();
  ASSERT_EQ(list.size(), 2u);
  // The Rockey4 ND on the child hub comes first in walk order (port 2 before port 3) and
  // is reported once; the hub itself and the unknown device match no row.
  EXPECT_EQ(list[0].dos, "USBSTACK#USB#VID_096E&PID_0006#HUB1/PORT2/HUB/PORT1");
  EXPECT_EQ(list[0].target, "");
  EXPECT_EQ(list[1].dos, "USBSTACK#USB#VID_04B9&PID_8001#HUB1/PORT2/HUB/PORT2");
  EXPECT_EQ(list[1].dogName, "赛耐孚(SafeNet) Sentinel Hardware Key RTC");
  EXPECT_TRUE(DbgHas(L"hub=" + hub1 + L" ports=4 depth=0"));
  EXPECT_TRUE(DbgHas(L"hub=" + child + L" ports=3 depth=1"));
  EXPECT_TRUE(DbgHas(L"port=3 connection query failed win32=31"));
  EXPECT_TRUE(DbgHas(L"skip crashy/third-party hub path=\\\\?\\pci#iusb3hub#1"));
  EXPECT_TRUE(DbgHas(L"Open hub failed path=\\\\?\\usb#missing win32=2"));
  EXPECT_TRUE(DbgHas(L"[USBSTACK MATCH] hubPort=HUB1/PORT2/HUB/PORT1 vidPid=VID_096E&PID_0006 dogName="));
  EXPECT_TRUE(DbgHas(L"=== end USB hub stack enum matched=2 ==="));
  EXPECT_EQ(pc.dev().OpenHandles(), 0u);
  // The skipped path was never opened.
  for (auto& o : pc.dev().opened) EXPECT_EQ(o.first.find(L"iusb3"), std::wstring::npos);
}

TEST_F(UsbEnumTest, HubStackGuardsAgainstGarbage) {
  pc.dev().AddDosDevice("C:", {"\\Device\\HarddiskVolume2"});
  struct Case { const wchar_t* path; Hub hub; };
  Hub zero;  // a hub reporting 0 ports
  Hub many;
  many.portCount = 200;
  Hub parent;  // a composite parent with two interfaces, one a Pellin lock
  parent.nodeType = 1;
  parent.ports = {Dev(0x2E7B, 0x0071, 1), Dev(0x2E7B, 0x0071, 1)};
  Hub failing;
  failing.failNode = true;
  const Case cases[] = {{L"\\\\?\\h#zero", zero}, {L"\\\\?\\h#many", many}, {L"\\\\?\\h#parent", parent},
                        {L"\\\\?\\h#failing", failing}};
  for (const Case& c : cases) {
    AddHub(pc, c.path, c.hub);
    pc.dev().interfaces[os::DeviceInterfaceClass::UsbHub].push_back(c.path);
  }
  // Only write access is granted on one hub: the second open attempt takes it.
  pc.dev().AddDevice(L"\\\\?\\h#parent").refuseReadWrite = true;

  auto list = GetGlobalDosDevices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dos, "USBSTACK#USB#VID_2E7B&PID_0071#HUB3/PORT1");
  EXPECT_TRUE(DbgHas(L"hub=\\\\?\\h#zero ignore abnormal portCount=0"));
  EXPECT_TRUE(DbgHas(L"hub=\\\\?\\h#many ignore abnormal portCount=200"));
  EXPECT_TRUE(DbgHas(L"IOCTL_USB_GET_NODE_INFORMATION failed/access-violated hub=\\\\?\\h#failing win32=31"));
  EXPECT_EQ(pc.dev().OpenHandles(), 0u);
}

TEST_F(UsbEnumTest, DepthLimitAndRootHubsThroughTheirControllers) {
  // A chain of hubs, each on port 1 of the one before: the walk stops below depth 8.
  const int kChain = 12;
  for (int i = 0; i < kChain; ++i) {
    Hub h;
    h.ports = {HubPort(0x05E3, 0x0608, L"\\??\\chain" + std::to_wstring(i + 1)),
               Dev(0x0925, static_cast<uint16_t>(i == 9 ? 0x7A21 : 0x6B05))};
    AddHub(pc, L"\\\\.\\chain" + std::to_wstring(i), h);
  }
  // The controller hands the root hub's name out; the root hub is the chain's start.
  pc.dev().interfaces[os::DeviceInterfaceClass::UsbHostController] = {L"\\\\?\\pci#ven_8086#1"};
  pc.dev().AddDevice(L"\\\\?\\pci#ven_8086#1").control = [](uint32_t code, const std::string&, uint32_t) {
    std::string name = text::ToUtf16LeBytes(L"\\??\\chain0", true);
    std::string b(4, '\0');
    Put32(b, 0, static_cast<uint32_t>(4 + name.size()));
    return code == kIoctlUsbGetRootHubName ? Ok(b + name) : Fail(1);
  };
  pc.dev().failInterfaces[os::DeviceInterfaceClass::UsbHub] = 13;

  auto list = EnumerateDonglesViaUsbHubStack(true);
  // NOX on every hub: one entry, the first in walk order (depth first: the hub on port 1 is
  // walked before port 2), so the one at depth 8; the hub at depth 9 is never read.
  ASSERT_EQ(list.size(), 1u);
  std::string label = "ROOTHC1";
  for (int i = 0; i < 8; ++i) label += "/PORT1/HUB";
  EXPECT_EQ(list[0].dos, "USBSTACK#USB#VID_0925&PID_6B05#" + label + "/PORT2");
  EXPECT_TRUE(DbgHas(L"SetupDiGetClassDevs USB_HUB failed win32=13"));
  EXPECT_TRUE(DbgHas(L"depth=8"));
  EXPECT_FALSE(DbgHas(L"depth=9"));
  bool openedNinth = false;
  for (auto& o : pc.dev().opened) openedNinth |= o.first == L"\\\\.\\chain10";
  EXPECT_FALSE(openedNinth);  // the NOX2 on the hub at depth 9 is not found
  EXPECT_EQ(pc.dev().OpenHandles(), 0u);
}

TEST_F(UsbEnumTest, Summaries) {
  // Norva5 by DOS name, the same target twice, a Norva4 by vendor id only, and a lower-case
  // name that does not pass the "USB" test.
  pc.dev().AddDosDevice("USB#VID_2E7B&PID_0055#1", {"\\Device\\USBPDO-7"});
  pc.dev().AddDosDevice("Global\\USB#VID_2E7B&PID_0055#1", {"\\Device\\USBPDO-7"});
  pc.dev().AddDosDevice("usb#vid_2e7b&pid_8013#1", {"\\Device\\USBPDO-8"});
  UsbDongleSummary s = N5ProDetectUsbDongles();
  EXPECT_EQ(s.hasNorva5, 1u);
  EXPECT_EQ(s.hasNorva4, 0u);
  EXPECT_EQ(s.hasAny, 1u);
  EXPECT_TRUE(DbgHas(L"[N5ProDetectUsbDongles] hasAny=1 hasNorva4=0 hasNorva5=1 uniqueUsbTargets=1"));
  EXPECT_FALSE(N5ProShouldPromptOccupationRepair());  // the Norva-E name is lower case
  EXPECT_TRUE(DbgHas(L"[N5ProShouldPromptOccupationRepair] result=0 uniqueUsbTargets=1"));
  EXPECT_TRUE(N5ProHasAnyUsbDongle());
  EXPECT_TRUE(DbgHas(L"[N5ProHasAnyUsbDongle] result=1 uniqueUsbTargets=1"));

  pc.dev().AddDosDevice("USB#VID_0471&PID_1234#VID_2E7B&PID_0071", {"\\Device\\USBPDO-9"});
  s = N5ProDetectUsbDongles();
  EXPECT_EQ(s.hasNorva4, 1u);  // the vendor id alone sets it
  EXPECT_TRUE(N5ProShouldPromptOccupationRepair());
}

TEST_F(UsbEnumTest, SummariesOfAnEmptyMachine) {
  UsbDongleSummary s = N5ProDetectUsbDongles();
  EXPECT_EQ(s.hasAny + s.hasNorva4 + s.hasNorva5, 0u);
  EXPECT_FALSE(N5ProShouldPromptOccupationRepair());
  EXPECT_FALSE(N5ProHasAnyUsbDongle());
  EXPECT_TRUE(DbgHas(L"[N5ProHasAnyUsbDongle] result=0"));
}

TEST_F(UsbEnumTest, HubStackEntriesCountAsOneTargetInThePrompt) {
  Hub h;
  h.ports = {Dev(0x2E7B, 0x0055, 1), Dev(0x2E7B, 0x1001, 1)};
  AddHub(pc, L"\\\\?\\hub#1", h);
  pc.dev().interfaces[os::DeviceInterfaceClass::UsbHub] = {L"\\\\?\\hub#1"};
  // Both entries have an empty target: the first (Norva5) takes the key, the Haldor is skipped.
  EXPECT_FALSE(N5ProShouldPromptOccupationRepair());
  UsbDongleSummary s = N5ProDetectUsbDongles();  // keyed on dos instead: both seen
  EXPECT_TRUE(DbgHas(L"uniqueUsbTargets=2"));
  EXPECT_EQ(s.hasNorva5, 1u);
}
