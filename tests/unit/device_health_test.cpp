// Device health: which nodes become findings, the remedy table case by case, the start-up
// questions the remedies call for, and the USB tree of the log collection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dongle/device_health.h"
#include "dongle/usb_buffers.h"
#include "dongle/usb_tree.h"
#include "os/sim/SimPc.h"
#include "os/sim/sim_device_states.h"
#include "os/text.h"
#include "tests/unit/no_chinese.h"
#include "tests/unit/win7_pc.h"
#include "core/ui_language.h"
#include "ui/model/device_health_view.h"
#include "ui/model/startup_report.h"

using namespace mendaro;
using mendaro::testing::HasChineseOutsideNames;

namespace {

// True when part occurs anywhere in text; the remedy cases check only a fragment of each line.
bool Has(const std::wstring& text, const std::wstring& part) { return text.find(part) != std::wstring::npos; }

// Builds a present finding. Norva4 and Norva5 each get their own instance id and dog name, and any
// other family gets a third dog name. Family None also gets the VID_096E id. A null service leaves
// service unset, which the install-driver cases rely on.
DeviceHealthFinding Device(DongleFamily family, std::optional<uint32_t> problem, const wchar_t* service = L"KvUsbDrv") {
  DeviceHealthFinding f;
  f.instanceId = family == DongleFamily::Norva4 ? "USB\\VID_0471&PID_6E00\\1" : "USB\\VID_2E7B&PID_0055\\1";
  f.dogName = family == DongleFamily::Norva4 ? "Korvel(Dravik) Norva4(Ostra4)智能狗,有驱型"
              : family == DongleFamily::Norva5 ? "Korvel(Dravik) Norva5(Norva-5)智能狗,有驱型"
                                               : "飞天诚信(FTSafe) Rockey4加密狗,有驱型";
  if (family == DongleFamily::None) f.instanceId = "USB\\VID_096E&PID_0001\\1";
  f.family = family;
  f.present = true;
  f.problem = problem;
  // A set problem gives a status word: the problem status when nonzero, the started status for 0.
  // std::nullopt leaves status at its default, like a device whose status was not reported.
  if (problem) f.status = *problem ? sim::kStatusProblem : sim::kStatusStarted;
  if (service) f.service = service;
  f.driverVersion = L"2.4.1.7";
  f.locationInfo = L"Port_#0003.Hub_#0001";
  return f;
}

}  // namespace

// Each case feeds one finding and context to DecideRemedy and names the expected kind and offer,
// plus a fragment of each language's line.
TEST(DeviceHealth, RemedyTableCaseByCase) {
  // win10 is a default context. The three Windows 7 contexts differ only in whether the SHA-2
  // patches are known absent, known present or unread (std::nullopt).
  const RemedyContext win10;
  const RemedyContext win7Missing{true, false};
  const RemedyContext win7Present{true, true};
  const RemedyContext win7Unread{true, std::nullopt};
  using K = RemedyKind;
  using O = RemedyOffer;
  using F = DongleFamily;
  struct Case {
    const char* what;
    DeviceHealthFinding finding;
    RemedyContext context;
    K kind;
    O offer;
    const wchar_t* chinese;  // a part of the line
    const wchar_t* english;
  };
  // Problem 0 alone would be Working; clearing present makes it NotPluggedIn instead, so presence
  // outweighs the problem code.
  auto phantom = Device(F::Norva5, 0);
  phantom.present = false;
  // There is no service, and the status word lacks the started state, so this is InstallDriver
  // with the Norva5 repair even though the problem code is 0.
  auto startedNoDriver = Device(F::Norva5, 0, nullptr);
  startedNoDriver.status = 0x01800000;  // present, not started, no service
  // A failed enumeration has no family, no problem code and no dog name; it is expected to be a
  // Replug.
  auto descriptor = Device(F::None, std::nullopt, nullptr);
  descriptor.failedEnumeration = true;
  descriptor.dogName.clear();
  descriptor.instanceId = "USB\\VID_0000&PID_0002\\5&1";
  // This is the same 28 as the Norva4 install-driver case, but blockedByPolicy turns it into
  // BlockedByPolicy with no offer.
  auto policy = Device(F::Norva4, 28, nullptr);
  policy.blockedByPolicy = true;
  // A present Norva5 device with a std::nullopt problem is expected to give StatusUnknown.
  auto unknown = Device(F::Norva5, std::nullopt);
  const Case cases[] = {
      {"working", Device(F::Norva5, 0), win10, K::Working, O::None, L"工作正常（Norva5，驱动版本 2.4.1.7）",
       L"Working (Norva5, driver version 2.4.1.7)"},
      {"phantom only", phantom, win10, K::NotPluggedIn, O::None, L"当前未插入", L"Not plugged in now"},
      {"28 on a generation-4 dongle", Device(F::Norva4, 28, nullptr), win10, K::InstallDriver, O::RepairN4,
       L"「一键修复Norva4」", L"\"N4 Repair\""},
      {"1 on a Norva5 dongle", Device(F::Norva5, 1, nullptr), win10, K::InstallDriver, O::RepairN5,
       L"「一键修复Norva5」", L"\"N5 Repair\""},
      {"no driver bound, not started", startedNoDriver, win10, K::InstallDriver, O::RepairN5, L"未安装驱动",
       L"No driver installed"},
      {"28 on another maker's dongle", Device(F::None, 28, nullptr), win10, K::InstallDriver, O::None,
       L"厂商提供的驱动", L"from the dongle's maker"},
      {"52 on Windows 7 without the patches", Device(F::Norva5, 52), win7Missing, K::Sha2ThenDriverRepair,
       O::Sha2Patches, L"缺少 SHA-2 补丁", L"lacks the SHA-2 patches"},
      {"52 on Windows 7 with the patches", Device(F::Norva5, 52), win7Present, K::DriverRepair, O::RepairN5,
       L"修复驱动", L"repair the driver"},
      {"52 on Windows 7, patch state unread", Device(F::Norva5, 52), win7Unread, K::DriverRepair, O::RepairN5,
       L"未能读取", L"could not be read"},
      {"52 on Windows 10", Device(F::Norva4, 52), win10, K::DriverRepair, O::RepairN4, L"「一键修复Norva4」",
       L"\"N4 Repair\""},
      {"10: replug, port named", Device(F::Norva5, 10), win10, K::Replug, O::None, L"集线器 1 的端口 3",
       L"port 3 of hub 1"},
      {"43: replug", Device(F::Norva4, 43), win10, K::Replug, O::None, L"不要用Hub或前面板",
       L"not a hub or the front panel"},
      {"descriptor request failed", descriptor, win10, K::Replug, O::None, L"另一个USB口", L"another USB port"},
      {"22: say where to enable it", Device(F::Norva5, 22), win10, K::Enable, O::None, L"启用设备",
       L"Enable device"},
      {"31", Device(F::Norva5, 31), win10, K::DriverRepair, O::RepairN5, L"无法加载", L"cannot be loaded"},
      {"39", Device(F::Norva4, 39), win10, K::DriverRepair, O::RepairN4, L"无法加载", L"cannot be loaded"},
      {"48", Device(F::Norva5, 48), win10, K::DriverRepair, O::RepairN5, L"无法加载", L"cannot be loaded"},
      {"blocked by policy", policy, win10, K::BlockedByPolicy, O::None, L"系统策略", L"system policy"},
      {"status not reported", unknown, win10, K::StatusUnknown, O::None, L"未知", L"unknown"},
      {"another code", Device(F::Norva5, 14), win10, K::OtherProblem, O::None, L"问题代码 14",
       L"Problem code 14"},
  };
  // The English line may hold Chinese only inside names, since the dog names carry Chinese text;
  // every case is checked for this.
  for (const Case& c : cases) {
    const Remedy r = DecideRemedy(c.finding, c.context);
    EXPECT_EQ(r.kind, c.kind) << c.what;
    EXPECT_EQ(r.offer, c.offer) << c.what;
    EXPECT_TRUE(Has(r.line.chinese, c.chinese)) << c.what << ": " << text::ToUtf8(r.line.chinese);
    EXPECT_TRUE(Has(r.line.english, c.english)) << c.what << ": " << text::ToUtf8(r.line.english);
    EXPECT_FALSE(HasChineseOutsideNames(r.line.english)) << c.what << ": " << text::ToUtf8(r.line.english);
  }
}

// DongleHealthFindings is fed the simulated tree directly; ReadDongleHealth then reads the same
// tree through pc.
TEST(DeviceHealth, FindingsAreTheDonglesAndTheFailedEnumerationsOfTheTree) {
  sim::SimPc pc;
  os::ScopedOs use{pc};
  std::vector<os::DeviceNodeFacts> tree = sim::DeviceStateTree();
  // A remembered node for which the system still gave a status word (problem 45, phantom).
  for (os::DeviceNodeFacts& n : tree)
    if (!n.present) n.status = sim::kStatusProblem, n.problem = prob::kPhantom;
  // The loop above gave non-present nodes a problem status word and the phantom code. found[7]
  // still reports no problem, so present alone decides.
  const std::vector<DeviceHealthFinding> found = DongleHealthFindings(tree);
  // The controller, the hub, the mouse and the composite dongle's interface are no findings.
  ASSERT_EQ(found.size(), sim::DongleStates().size());
  for (size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(found[i].instanceId, text::ToUtf8(sim::DongleStates()[i].instanceId));
  EXPECT_EQ(found[0].family, DongleFamily::Norva5);
  EXPECT_EQ(found[1].family, DongleFamily::Norva4);
  // Index 4 is the failed enumeration: no family, like the remedy table's descriptor case.
  EXPECT_TRUE(found[4].failedEnumeration);
  EXPECT_EQ(found[4].family, DongleFamily::None);
  EXPECT_EQ(*found[1].problem, 28u);
  // A remembered node's status is not news: it stays unknown.
  EXPECT_FALSE(found[7].present);
  EXPECT_FALSE(found[7].problem.has_value());
  EXPECT_FALSE(found[1].blockedByPolicy);

  // Failed enumerations are recognised by a DEVICE_DESCRIPTOR_FAILURE id or a USB id with
  // VID_0000, in any letter case; a HID id with VID_0000 is not one.
  EXPECT_TRUE(IsFailedEnumerationId("USB\\DEVICE_DESCRIPTOR_FAILURE\\5&1&0&2"));
  EXPECT_TRUE(IsFailedEnumerationId("usb\\vid_0000&pid_0001\\5&1"));
  EXPECT_FALSE(IsFailedEnumerationId("USB\\VID_2E7B&PID_0055\\1"));
  EXPECT_FALSE(IsFailedEnumerationId("HID\\VID_0000&PID_0002\\1"));

  // A list that cannot be read gives no finding.
  pc.dev().treeNodes = sim::DeviceStateTree();
  EXPECT_EQ(ReadDongleHealth().size(), found.size());
  // With the tree read made to fail, ReadDongleHealth returns an empty list.
  pc.dev().failTreeNodes = 5;
  EXPECT_TRUE(ReadDongleHealth().empty());
}

TEST(DeviceHealth, PolicyAndCatalogAreReadFromThePc) {
  sim::SimPc pc;
  os::ScopedOs use{pc};
  const std::wstring restrictions = L"SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceInstall\\Restrictions";
  // DenyDeviceIDs is set to 1 and the Norva4 hardware id is listed in its subkey, the Windows
  // device-installation restriction for that id.
  pc.reg().SetDword(os::RegRoot::LocalMachine, restrictions, L"DenyDeviceIDs", 1);
  pc.reg().SetString(os::RegRoot::LocalMachine, restrictions + L"\\DenyDeviceIDs", L"1", L"USB\\VID_0471&PID_6E00");
  // The catalog file is signed valid here; the second SignPath below turns it to unsigned.
  const std::wstring catalog = pc.sys().FolderPath(os::Folder::System) +
                               L"\\CatRoot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}\\oem12.cat";
  pc.fs().AddFile(catalog, "catalog");
  pc.trust().SignPath(catalog, {os::trust::kValid, L"Korvel Ltd"});
  pc.dev().treeNodes = sim::DeviceStateTree();

  const std::vector<DeviceHealthFinding> found = ReadDongleHealth();
  ASSERT_EQ(found.size(), sim::DongleStates().size());
  EXPECT_TRUE(found[1].blockedByPolicy);    // denied and without a driver
  EXPECT_FALSE(found[6].blockedByPolicy);   // denied too, but a driver is bound: not an install refusal
  EXPECT_EQ(DecideRemedy(found[1], {}).kind, RemedyKind::BlockedByPolicy);
  EXPECT_EQ(found[0].signatureValid, std::optional<bool>(true));  // oem12.inf's catalog
  EXPECT_FALSE(found[3].signatureValid.has_value());              // an inbox driver: not checked

  // Each ReadDongleHealth reads the signature afresh, so the changed trust answer shows on the
  // next call.
  pc.trust().SignPath(catalog, {os::trust::kNoSignature, L""});
  EXPECT_EQ(ReadDongleHealth()[0].signatureValid, std::optional<bool>(false));
}

TEST(DeviceHealth, TheParentHubTellsThePortsSpeedAndPower) {
  sim::SimPc pc;
  os::ScopedOs use{pc};
  pc.dev().treeNodes = sim::DeviceStateTree();
  const std::wstring hubPath = L"\\\\?\\usb#root_hub30#4&2a4bb5f4&0&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}";
  // HubInstanceFromPath turns the hub's interface path into the root hub's instance id.
  EXPECT_EQ(HubInstanceFromPath(hubPath), sim::kStateRootHub);
  pc.dev().interfaces[os::DeviceInterfaceClass::UsbHub] = {hubPath};
  // Collects every port number the simulated hub is asked about.
  std::vector<uint32_t> asked;
  // The simulated hub answers only the connection-information IOCTL with at least four input
  // bytes. It reads the port number from those bytes, records it, and returns a zeroed buffer of
  // the requested size with two bytes set.
  pc.dev().AddDevice(hubPath).control = [&](uint32_t code, const std::string& input, uint32_t size) {
    os::DeviceAnswer a;
    if (code != kIoctlUsbGetNodeConnectionInformationEx || input.size() < 4) return a;
    uint32_t port = 0;
    memcpy(&port, input.data(), 4);
    asked.push_back(port);
    a.ok = true;
    a.data = std::string(size, '\0');
    a.data[23] = port == 1 ? 2 : 1;          // high speed on port 1, full speed elsewhere
    a.data[31] = port == 4 ? 5 : port == 6 ? 4 : 1;  // not enough power on 4, over-current on 6
    return a;
  };
  const std::vector<DeviceHealthFinding> found = ReadDongleHealth();
  ASSERT_EQ(found.size(), sim::DongleStates().size());
  // found[0] sits on port 1, so it gets speed 2 and port status 1, and DecideRemedy calls it
  // Working.
  EXPECT_EQ(found[0].usbSpeed, std::optional<uint32_t>(2));
  EXPECT_EQ(found[0].portStatus, std::optional<uint32_t>(1));
  EXPECT_EQ(DecideRemedy(found[0], {}).kind, RemedyKind::Working);
  // The power problem comes before the problem code: it is why the device does not start.
  const Remedy power = DecideRemedy(found[3], {});
  // found[3] sits on port 4 with status 5, so it is a Replug naming the power shortage in both
  // languages. found[5] on port 6 gets the over-current line.
  EXPECT_EQ(power.kind, RemedyKind::Replug);
  EXPECT_TRUE(Has(power.line.english, L"not enough power")) << text::ToUtf8(power.line.english);
  EXPECT_TRUE(Has(power.line.chinese, L"供电不足"));
  EXPECT_TRUE(Has(DecideRemedy(found[5], {}).line.english, L"over-current"));
  // The device plugged in before is not asked about; the hub is closed again.
  EXPECT_FALSE(found[7].portStatus.has_value());
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 8u), 0);
  EXPECT_EQ(pc.dev().OpenHandles(), 0u);

  // A hub that cannot be opened leaves the port facts unknown.
  pc.dev().AddDevice(hubPath).refuseOpen = true;
  EXPECT_FALSE(ReadDongleHealth()[0].usbSpeed.has_value());
}

// Each case sets the dongle, runtime and readability facts plus the health offers, and expects the
// exact ordered list of start-up questions.
TEST(DeviceHealth, StartUpQuestionsFollowTheRemedies) {
  using Q = ui::StartupQuestion;
  using O = RemedyOffer;
  struct Case {
    const char* what;
    bool n5Dongle, runtimeOk, n4Readable;
    std::vector<O> offers;
    std::vector<Q> want;
  };
  // The first and fourth cases differ only in the Sha2Patches offer. With it, a broken runtime on
  // a Norva5 PC asks only for the patches; without it, the Norva5 repair is asked. The last case
  // shows the patches question coming before the Norva4 one.
  const Case cases[] = {
      {"52 on Windows 7 without patches: the patches, not the runtime reinstall", true, false, true,
       {O::Sha2Patches}, {Q::Sha2Patches}},
      {"no driver on a Norva5 dongle with a running runtime", false, true, true, {O::RepairN5}, {Q::Norva5Repair}},
      {"no driver on a generation-4 dongle whose family reads", false, true, true, {O::RepairN4}, {Q::Norva4Repair}},
      {"runtime broken, no health remedy", true, false, true, {}, {Q::Norva5Repair}},
      {"patches and a generation-4 driver", false, true, true, {O::Sha2Patches, O::RepairN4},
       {Q::Sha2Patches, Q::Norva4Repair}},
  };
  for (const Case& c : cases) {
    ui::StartupQuestionFacts f;
    f.dongles.hasNorva5 = c.n5Dongle;
    f.runtimeOk = c.runtimeOk;
    f.readable.norva4 = c.n4Readable;
    f.healthOffers = c.offers;
    EXPECT_EQ(ui::StartupQuestions(f), c.want) << c.what;
  }
  // false gives the Chinese texts and true the English ones, whose lock text must hold no Chinese
  // outside names.
  EXPECT_EQ(ui::StartupQuestionTexts(Q::Sha2Patches, false).action, L"安装SHA-2补丁");
  EXPECT_FALSE(HasChineseOutsideNames(ui::StartupQuestionTexts(Q::Sha2Patches, true).lock));
}

// With only the code-52 Norva5 dongle present on a Windows 7 simulated PC, the patch state read
// from the PC alone decides between the patch offer and the Norva5 repair.
TEST(DeviceHealth, TheWindows7PatchStateDecidesTheOfferOfACode52) {
  win7test::Win7Pc w;
  const auto& states = sim::DongleStates();
  w.pc.dev().treeNodes = {sim::StateNode(states[2])};  // the Norva5 dongle refused for its signature
  // CurrentRemedyContext reads the Windows family and patch state from the current simulated PC;
  // here the patches are known absent.
  RemedyContext c = ui::CurrentRemedyContext();
  EXPECT_TRUE(c.win7Family);
  EXPECT_EQ(c.sha2PatchesPresent, std::optional<bool>(false));
  EXPECT_EQ(ui::HealthOffers(ReadDongleHealth(), c), std::vector<RemedyOffer>{RemedyOffer::Sha2Patches});
  const std::vector<TextPair> report = ui::StartupHealthLines(ReadDongleHealth(), c);
  ASSERT_EQ(report.size(), 1u);
  EXPECT_TRUE(Has(report[0].chinese, L"问题代码 52"));
  EXPECT_TRUE(Has(report[0].english, L"install them first"));
  EXPECT_FALSE(HasChineseOutsideNames(report[0].english)) << text::ToUtf8(report[0].english);

  // Once packages for w.ssu and w.sha2 are recorded through Cbs, the context reads the patches as
  // present, and the same dongle is offered RepairN5.
  w.Cbs(L"Package_for_" + w.ssu.name + L"~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  w.Cbs(L"Package_for_" + w.sha2.name + L"~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  c = ui::CurrentRemedyContext();
  EXPECT_EQ(c.sha2PatchesPresent, std::optional<bool>(true));
  EXPECT_EQ(ui::HealthOffers(ReadDongleHealth(), c), std::vector<RemedyOffer>{RemedyOffer::RepairN5});
}

TEST(DeviceHealth, SectionAndReportLinesCarryBothLanguages) {
  sim::SimPc pc;
  os::ScopedOs use{pc};
  pc.dev().treeNodes = sim::DeviceStateTree();
  const std::vector<DeviceHealthFinding> found = ReadDongleHealth();
  // DeviceHealthLines builds the window's section from the findings with a default context. Each
  // line must have Chinese text, and its English may hold Chinese only inside names.
  const std::vector<TextPair> section = ui::DeviceHealthLines(found, {});
  EXPECT_EQ(section.size(), 4 * found.size());  // state, driver, place, remedy per device
  for (const TextPair& l : section) {
    EXPECT_FALSE(l.chinese.empty());
    EXPECT_FALSE(HasChineseOutsideNames(l.english)) << text::ToUtf8(l.english);
  }
  EXPECT_TRUE(Has(section[0].english, L"working"));
  // Only the devices with a problem reach the start-up report: not the working one, not the
  // one plugged in before.
  const std::vector<TextPair> report = ui::StartupHealthLines(found, {});
  // Two findings drop out, leaving one report line for each remaining device.
  EXPECT_EQ(report.size(), found.size() - 2);
  for (const TextPair& l : report) EXPECT_FALSE(Has(l.chinese, L"N5WORKING") || Has(l.chinese, L"工作正常"));

  // With no findings, the section is a single bilingual line rather than empty.
  const auto empty = ui::DeviceHealthLines({}, {});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_FALSE(HasChineseOutsideNames(empty[0].english));
}

TEST(DeviceHealth, TheUsbTreeGoesFromControllerToDevice) {
  sim::SimPc pc;
  os::ScopedOs use{pc};
  std::vector<os::DeviceNodeFacts> tree = sim::DeviceStateTree();
  std::reverse(tree.begin(), tree.end());  // the order the system lists them in is no order
  // UsbTreeLines rebuilds the hierarchy from each node's parentId: the controller comes first, the
  // hub two spaces in, and each further level deeper.
  const std::vector<std::wstring> lines = UsbTreeLines(tree);
  ASSERT_EQ(lines.size(), tree.size());  // every node once
  EXPECT_EQ(lines[0].rfind(L"控制器/Controller", 0), 0u) << text::ToUtf8(lines[0]);
  EXPECT_EQ(lines[1].rfind(L"  └ 集线器/Hub", 0), 0u) << text::ToUtf8(lines[1]);
  // Ports in order under the hub; the composite interface under its device.
  EXPECT_TRUE(Has(lines[2], L"端口/Port 1") && Has(lines[2], L"N5WORKING")) << text::ToUtf8(lines[2]);
  // The composite device's interface line starts six spaces in, one level below its device's port
  // line.
  EXPECT_TRUE(Has(lines[3], L"&MI_00")) << text::ToUtf8(lines[3]);
  EXPECT_EQ(lines[3].rfind(L"      └ ", 0), 0u);
  EXPECT_TRUE(Has(lines[4], L"端口/Port 2") && Has(lines[4], L"问题代码/Problem: 28"));
  // A port line gives VID:PID and the problem code, then the dog name in Chinese followed by its
  // English form after a slash.
  EXPECT_TRUE(Has(lines[4], L"VID:PID 0471:6E00"));
  EXPECT_TRUE(Has(lines[4], L"Norva4(Ostra4)智能狗,有驱型 / ")) << text::ToUtf8(lines[4]);  // both names
  EXPECT_TRUE(Has(lines[4], L"smart dongle, driver-based")) << text::ToUtf8(lines[4]);
  // The not-present device is still listed, marked not present.
  const auto before = std::find_if(lines.begin(), lines.end(), [](const std::wstring& l) { return Has(l, L"N5BEFORE"); });
  ASSERT_NE(before, lines.end());
  EXPECT_TRUE(Has(*before, L"not present"));

  // A parent loop in what the system answered ends; both nodes are still listed.
  os::DeviceNodeFacts a, b;
  a.instanceId = L"USB\\A\\1";
  a.parentId = L"USB\\B\\1";
  b.instanceId = L"USB\\B\\1";
  b.parentId = L"USB\\A\\1";
  EXPECT_EQ(UsbTreeLines({a, b}).size(), 2u);

  pc.dev().treeNodes = tree;
  // DevicesFileText reads the tree from pc and includes the tree heading and node tags such as
  // N5UNSIGNED. When the tree read fails, it gives a could-not-be-read line instead.
  const std::wstring file = DevicesFileText();
  EXPECT_TRUE(Has(file, L"USB device tree"));
  EXPECT_TRUE(Has(file, L"N5UNSIGNED"));
  pc.dev().failTreeNodes = 31;
  EXPECT_TRUE(Has(DevicesFileText(), L"could not be read"));
}
