// The command line: its parser, and whole runs on the simulated PC with the printed output,
// the JSON document against its schema and the exit codes.
#include <gtest/gtest.h>

#include "app/cli/cli_args.h"
#include "app/cli/cli_run.h"
#include "app/cli/cli_verbs.h"
#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/repair_job_guard.h"
#include "core/ui_language.h"
#include "diagnosis/verified_repair.h"
#include "dongle/usb_enum.h"
#include "os/sim/SimPc.h"
#include "os/sim/sim_device_states.h"
#include "os/text.h"
#include "os/sim/programs/system_tools.h"
#include "runtime/install_precheck.h"
#include "runtime/one_click_repair.h"
#include "runtime/runtime_install.h"
#include "runtime/win7_strategy.h"
#include "tests/unit/no_chinese.h"
#include "tests/unit/report_schema.h"
#include "tests/unit/sim_runtime.h"
#include "tests/unit/win7_pc.h"
#include "ui/model/findings.h"

using namespace mendaro;
using namespace mendaro::cli;
using nlohmann::json;

namespace {

// Takes the arguments by value so a braced list of wide literals can be passed straight in.
CliParse Parse(std::vector<std::wstring> args) { return ParseCommandLine(args); }

}  // namespace

// Every case must parse with ok and yield its verb. Options appear both as "--name value" and
// "--name=value", and in any order around the verb.
TEST(CliArgs, VerbsAndTheirOptions) {
  struct Case {
    std::vector<std::wstring> args;
    Verb verb;
  };
  const Case cases[] = {
      {{L"--diagnose", L"--json"}, Verb::Diagnose},
      {{L"--json", L"--list-dongles"}, Verb::ListDongles},
      {{L"--scan-occupancy", L"--kill", L"1234", L"--yes"}, Verb::ScanOccupancy},
      {{L"--check-network", L"--lang=en"}, Verb::CheckNetwork},
      {{L"--collect-logs", L"--out", L"D:\\logs"}, Verb::CollectLogs},
      {{L"--repair", L"n4"}, Verb::Repair},
      {{L"--repair=n5", L"--yes", L"--win7-strategy", L"latest", L"--sp1=yes"}, Verb::Repair},
      {{L"--version"}, Verb::Version},
      {{L"--repair", L"bogus", L"--help"}, Verb::Help},  // help wins over everything
      {{L"/?"}, Verb::Help},
  };
  for (const Case& c : cases) {
    const CliParse p = ParseCommandLine(c.args);
    // args[0] and the parser's error go into the message so a failing case names itself.
    ASSERT_TRUE(p.ok) << text::ToUtf8(c.args[0]) << ": " << text::ToUtf8(p.error);
    EXPECT_EQ(p.options.verb, c.verb) << text::ToUtf8(c.args[0]);
  }
  // 4294967295 is the largest 32-bit value and is accepted as a PID; one more, 4294967296, is
  // rejected in the bad-usage cases below.
  const CliParse kill = Parse({L"--scan-occupancy", L"--kill=4294967295", L"--yes", L"--json"});
  ASSERT_TRUE(kill.ok);
  EXPECT_TRUE(kill.options.killGiven && kill.options.yes && kill.options.json);
  EXPECT_EQ(kill.options.killPid, 4294967295u);
  // The PID is decimal and the handle is hexadecimal with a required 0x prefix; 0x1a4 reads as
  // 420, the same number as 0x1A4.
  const CliParse close = Parse({L"--scan-occupancy", L"--close-handle", L"2000:0x1a4", L"--yes"});
  ASSERT_TRUE(close.ok);
  EXPECT_TRUE(close.options.closeHandleGiven);
  EXPECT_EQ(close.options.closePid, 2000u);
  EXPECT_EQ(close.options.closeHandle, 0x1A4u);
  const CliParse wait = Parse({L"--wait-release"});
  ASSERT_TRUE(wait.ok);
  EXPECT_EQ(wait.options.verb, Verb::WaitRelease);
  // Without --timeout the wait lasts 30 seconds. 600 is accepted as the upper end, while 601 and 0
  // are refused below.
  EXPECT_EQ(wait.options.timeoutSeconds, 30u);
  EXPECT_EQ(Parse({L"--wait-release", L"--timeout=600"}).options.timeoutSeconds, 600u);
  // A service name containing a space arrives as one argument and is kept as typed.
  EXPECT_EQ(Parse({L"--scan-occupancy", L"--stop-service", L"Foo Sync"}).options.stopService, L"Foo Sync");
  const CliParse repair = Parse({L"--repair=n5", L"--yes", L"--win7-strategy", L"latest", L"--sp1=yes"});
  EXPECT_EQ(repair.options.repair, RepairTarget::Norva5);
  EXPECT_EQ(repair.options.win7Strategy, Win7Strategy::Latest);
  EXPECT_TRUE(repair.options.installSp1);
  // The stated defaults of the Windows 7 questions: the recommended runtime, no SP1.
  const CliParse defaults = Parse({L"--repair", L"n5"});
  EXPECT_EQ(defaults.options.win7Strategy, Win7Strategy::Compatible);
  EXPECT_FALSE(defaults.options.installSp1);
  EXPECT_FALSE(defaults.options.yes);
  EXPECT_EQ(Parse({L"--list-dongles", L"--lang", L"zh"}).options.language, Language::Chinese);
}

// A folder with non-ASCII characters and a space must reach outFolder unchanged in both the spaced
// and the joined form.
TEST(CliArgs, AChineseFolderArrivesWhole) {
  const std::wstring folder = L"C:\\Users\\张三\\桌面\\日志 收集";
  const CliParse spaced = Parse({L"--collect-logs", L"--out", folder});
  ASSERT_TRUE(spaced.ok);
  EXPECT_EQ(spaced.options.outFolder, folder);
  // In the joined form only the first '=' splits name from value, so "--out=C:\…=x" keeps "=x" as
  // part of the folder.
  const CliParse joined = Parse({L"--collect-logs", L"--out=" + folder + L"=x"});
  ASSERT_TRUE(joined.ok);
  EXPECT_EQ(joined.options.outFolder, folder + L"=x");  // only the first '=' separates
}

// Each case must fail with an error that contains the listed fragment and holds no newline, so a
// script can print or match it as one line.
TEST(CliArgs, BadUsageIsOneLineNamingTheFault) {
  struct Case {
    std::vector<std::wstring> args;
    const wchar_t* says;
  };
  const Case cases[] = {
      {{L"--frobnicate"}, L"unknown option --frobnicate"},
      {{L"--json"}, L"no verb given"},
      {{L"list-dongles"}, L"unexpected argument list-dongles"},
      {{L"--collect-logs", L"--out"}, L"option --out needs a value"},
      {{L"--collect-logs", L"--out", L"--json"}, L"option --out needs a value"},
      {{L"--collect-logs", L"--out="}, L"option --out needs a value"},
      {{L"--repair"}, L"option --repair needs a value (n5|n4)"},
      {{L"--repair", L"n6"}, L"n6 is not one of n5|n4"},
      {{L"--list-dongles", L"--check-network"}, L"one verb at a time"},
      {{L"--list-dongles", L"--json", L"--json"}, L"option --json given twice"},
      {{L"--list-dongles", L"--json=1"}, L"option --json takes no value"},
      {{L"--list-dongles", L"--kill", L"12"}, L"option --kill does not apply to --list-dongles"},
      {{L"--check-network", L"--yes"}, L"option --yes does not apply to --check-network"},
      {{L"--diagnose", L"--out", L"C:\\x"}, L"option --out does not apply to --diagnose"},
      {{L"--list-dongles", L"--sp1", L"yes"}, L"option --sp1 does not apply"},
      {{L"--scan-occupancy", L"--kill", L"0"}, L"is not a process id"},
      {{L"--scan-occupancy", L"--kill", L"-5"}, L"is not a process id"},
      {{L"--scan-occupancy", L"--kill", L"4294967296"}, L"is not a process id"},
      {{L"--scan-occupancy", L"--kill", L"0x10"}, L"is not a process id"},
      {{L"--scan-occupancy", L"--kill", L"12 "}, L"is not a process id"},
      {{L"--scan-occupancy", L"--kill", L"0234"}, L"is not a process id"},
      {{L"--scan-occupancy", L"--close-handle", L"2000:1a4"}, L"is not PID:HANDLE"},   // hex needs 0x
      {{L"--scan-occupancy", L"--close-handle", L"2000"}, L"is not PID:HANDLE"},
      {{L"--scan-occupancy", L"--close-handle", L"2000:0x0"}, L"is not PID:HANDLE"},
      {{L"--scan-occupancy", L"--close-handle", L"0:0x4"}, L"is not PID:HANDLE"},
      {{L"--scan-occupancy", L"--close-handle", L"2000:0x10000000000000000"}, L"is not PID:HANDLE"},
      {{L"--scan-occupancy", L"--stop-service", L"..\\x"}, L"is not a service name"},
      {{L"--scan-occupancy", L"--kill", L"12", L"--stop-service", L"Foo"}, L"one remedy at a time"},
      {{L"--scan-occupancy", L"--timeout", L"5"}, L"option --timeout does not apply to --scan-occupancy"},
      {{L"--wait-release", L"--timeout", L"601"}, L"is not a number of seconds (1 to 600)"},
      {{L"--wait-release", L"--timeout", L"0"}, L"is not a number of seconds"},
      {{L"--wait-release", L"--kill", L"12"}, L"option --kill does not apply to --wait-release"},
      {{L"--lang", L"fr", L"--diagnose"}, L"fr is not one of zh|en"},
      {{L"--unknown\nsecond line"}, L"unknown option --unknown?second line"},
  };
  // ASSERT_FALSE stops the test at the first case that parses, since p.error would be meaningless
  // for it.
  for (const Case& c : cases) {
    const CliParse p = ParseCommandLine(c.args);
    ASSERT_FALSE(p.ok) << text::ToUtf8(c.says);
    EXPECT_NE(p.error.find(c.says), std::wstring::npos) << text::ToUtf8(p.error);
    EXPECT_EQ(p.error.find(L'\n'), std::wstring::npos) << text::ToUtf8(p.error);
  }
}

namespace {

// A DOS device name for one dongle. Tests register it with AddDosDevice against the device object
// \Device\0000004c, the object the simulated holders open.
const char* const kN5Dos = "USB#VID_2E7B&PID_0055#6&1a2b3c&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Members initialise before the constructor body runs, so the resets below already happen with
// this test's simulated PC installed through ScopedOs.
class CliRun : public ::testing::Test {
 protected:
  // Each case is a run of its own: an occupancy scan of an earlier case is not this run's.
  CliRun() {
    // Clears process-wide state a previous test may have left: the enumeration log, the UI
    // language, the Windows 7 answers and the remembered occupancy scan.
    ResetDongleEnumerationLogForTest();
    ResetUiLanguageForTests();
    ResetWin7AnswersForTest();
    ui::ForgetOccupancyScanForTest();
  }
  // The same state is reset on the way out, plus the last repair, so a later test never sees this
  // one's results.
  ~CliRun() override {
    ResetUiLanguageForTests();
    ResetWin7AnswersForTest();
    ui::ForgetOccupancyScanForTest();
    diagnosis::ForgetLastRepairForTest();  // a later collection's page is not this run's
  }
  // Both buffers are cleared first, so after several Run calls in one test the out and err members
  // hold only the latest run's text. The streams append each piece the run writes.
  int Run(std::vector<std::wstring> args) {
    out.clear();
    err.clear();
    CliStreams s;
    s.out = [this](const std::string& t) { out += t; };
    s.err = [this](const std::string& t) { err += t; };
    return RunCommandLine(args, s);
  }
  // The one document on standard output, checked against the schema.
  json Document() {
    // json::parse throws if the output is not exactly one JSON document, for instance two
    // documents or text before it. CheckReport returns an empty string when the document fits the
    // schema.
    json doc = json::parse(out);
    const std::string fault = report_schema::CheckReport(doc);
    EXPECT_EQ(fault, "") << out;
    return doc;
  }
  // Only the Chinese text of each line is searched. Since every line carries both languages,
  // Chinese fragments match even in runs made with --lang en.
  static bool HasLine(const json& doc, const std::string& zh) {
    for (const auto& l : doc["lines"])
      if (l["zh"].get<std::string>().find(zh) != std::string::npos) return true;
    return false;
  }
  // pc is declared before use, so the simulated PC exists when ScopedOs installs it and is
  // destroyed only after ScopedOs has gone.
  sim::SimPc pc;
  os::ScopedOs use{pc};
  std::string out, err;
};

}  // namespace

// A usage fault prints nothing on standard output. Standard error starts with "Mendaro: " plus the
// parser's message and then the usage; help goes to standard output with exit 0.
TEST_F(CliRun, BadUsageIsExitTwoWithTheMessageAndTheUsageOnStandardError) {
  EXPECT_EQ(Run({L"--list-dongles", L"--bogus"}), kExitUsage);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(err.rfind("Mendaro: unknown option --bogus\nUsage: ", 0), 0u) << err;
  EXPECT_EQ(Run({L"--help", L"--lang", L"en"}), kExitOk);
  EXPECT_EQ(out.rfind("Usage: ", 0), 0u);
  EXPECT_NE(out.find("3 needs an elevated console"), std::string::npos);
}

TEST_F(CliRun, DonglesListedFromTheDeviceEntriesWithTheSchema) {
  // With nothing plugged in, the listing is a problem (exit 1), and the document says so through
  // result, exitCode and dongleFound.
  EXPECT_EQ(Run({L"--list-dongles", L"--json"}), kExitProblems);  // nothing plugged in
  json none = Document();
  EXPECT_EQ(none["exitCode"], 1);
  EXPECT_EQ(none["result"], "problems");
  EXPECT_FALSE(none["findings"]["dongleFound"].get<bool>());
  EXPECT_TRUE(HasLine(none, "未检测到加密狗硬件"));

  // The enumeration log is cleared between the two listings, as the fixture does before each test.
  ResetDongleEnumerationLogForTest();
  pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  EXPECT_EQ(Run({L"--list-dongles", L"--json", L"--lang", L"en"}), kExitOk);
  json one = Document();
  EXPECT_EQ(one["language"], "en");
  ASSERT_EQ(one["findings"]["dosDevices"].size(), 1u);
  EXPECT_EQ(one["findings"]["dosDevices"][0]["dos"], kN5Dos);
  EXPECT_EQ(one["findings"]["dosDevices"][0]["target"], "\\Device\\0000004c");
  ASSERT_EQ(one["findings"]["listing"].size(), 1u);
  // Listing entries are numbered from "[1] ".
  EXPECT_EQ(one["findings"]["listing"][0].get<std::string>().rfind("[1] ", 0), 0u);
  // Every line carries both languages and a level.
  for (const auto& l : one["lines"]) EXPECT_FALSE(l["en"].get<std::string>().empty());
}

TEST_F(CliRun, DeviceHealthIsInTheListingAndTheDiagnosisWithTheSchema) {
  // Replaces the device tree with the canned set from DongleStates(). The indices below are
  // positions in that set, which is why the device count must equal its size.
  pc.dev().treeNodes = sim::DeviceStateTree();
  Run({L"--list-dongles", L"--json", L"--lang", L"en"});
  const json listed = Document();
  EXPECT_EQ(listed["schemaVersion"], 2);
  const json& devices = listed["findings"]["deviceHealth"]["devices"];
  ASSERT_EQ(devices.size(), sim::DongleStates().size());
  EXPECT_EQ(devices[2]["instanceId"], "USB\\VID_2E7B&PID_0055\\N5UNSIGNED");
  EXPECT_EQ(devices[2]["problemCode"], 52);
  // Device 2 carries problem code 52 and offers the N5 driver repair because this PC is not
  // Windows 7. Device 4 has no family and is offered a replug, and device 7 is absent with a null
  // problem code.
  EXPECT_EQ(devices[2]["remedy"]["offer"], "repair-n5");  // not Windows 7: the driver repair
  EXPECT_EQ(devices[1]["remedy"]["kind"], "install-driver");
  EXPECT_EQ(devices[4]["remedy"]["kind"], "replug");
  EXPECT_TRUE(devices[4]["family"].is_null());
  EXPECT_FALSE(devices[7]["present"].get<bool>());
  EXPECT_TRUE(devices[7]["problemCode"].is_null());
  EXPECT_EQ(devices[0]["driver"]["version"], "2.4.1.7");
  EXPECT_TRUE(HasLine(listed, "设备状态（Windows 报告）："));

  // No dongle has a device name yet (the one without its driver never gets one), but the
  // diagnosis proposes what the remedies call for and reports each problem with its remedy.
  EXPECT_EQ(Run({L"--diagnose", L"--json"}), kExitProblems);
  const json diagnosed = Document();
  const json& proposed = diagnosed["findings"]["proposedRepairs"];
  EXPECT_NE(std::find(proposed.begin(), proposed.end(), "repair-n4"), proposed.end()) << proposed.dump();
  EXPECT_NE(std::find(proposed.begin(), proposed.end(), "repair-n5"), proposed.end()) << proposed.dump();
  EXPECT_EQ(diagnosed["findings"]["deviceHealth"]["devices"].size(), sim::DongleStates().size());
  EXPECT_TRUE(HasLine(diagnosed, "问题代码 28"));

  // Without --json the same findings come out as English text, including the remedy sentence.
  EXPECT_EQ(Run({L"--list-dongles", L"--lang", L"en"}), kExitProblems);
  EXPECT_NE(out.find("Device health (as Windows reports it):"), std::string::npos) << out;
  EXPECT_NE(out.find("Remedy: Unplug it and plug it into another USB port"), std::string::npos) << out;
}

TEST_F(CliRun, TextModePrintsTheLinesInTheChosenLanguage) {
  EXPECT_EQ(Run({L"--list-dongles", L"--lang", L"en"}), kExitProblems);
  EXPECT_NE(out.find("] No dongle hardware detected"), std::string::npos) << out;
  EXPECT_EQ(out.find("未检测到"), std::string::npos);
  // Text mode must not print a JSON document; '{' is the telltale.
  EXPECT_EQ(out.find('{'), std::string::npos);  // no document without --json
  EXPECT_EQ(Run({L"--list-dongles", L"--lang", L"zh"}), kExitProblems);
  EXPECT_NE(out.find("] 未检测到加密狗硬件"), std::string::npos) << out;
}

// With the process not elevated, each of these four verbs must end with kExitNeedsElevation.
// findings.needsElevation holds the verb without its dashes, so "--" plus it equals args[0].
TEST_F(CliRun, AVerbThatNeedsAnAdministratorIsRefusedWithExitThree) {
  pc.procs().isElevated = false;
  for (auto args : std::vector<std::vector<std::wstring>>{{L"--scan-occupancy", L"--json"},
                                                          {L"--repair", L"n4", L"--yes", L"--json"},
                                                          {L"--collect-logs", L"--json"},
                                                          {L"--diagnose", L"--json"}}) {
    EXPECT_EQ(Run(args), kExitNeedsElevation) << text::ToUtf8(args[0]);
    json doc = Document();
    EXPECT_EQ(doc["result"], "needs-elevation");
    EXPECT_EQ("--" + doc["findings"]["needsElevation"].get<std::string>(), text::ToUtf8(args[0]));
  }
  // The refusal must come before anything runs: no process was started and no message box was
  // shown.
  EXPECT_TRUE(pc.procs().history.empty());  // nothing was started
  EXPECT_TRUE(pc.boxes().shown.empty());
  // The plan of a repair needs no administrator.
  EXPECT_EQ(Run({L"--repair", L"n4", L"--json"}), kExitOk);
}

// Without --yes both targets return exit 0 with a plan of at least three steps. planSteps has one
// entry per plan line.
TEST_F(CliRun, ARepairWithoutYesOnlyPrintsThePlan) {
  for (const wchar_t* target : {L"n4", L"n5"}) {
    EXPECT_EQ(Run({L"--repair", target, L"--json"}), kExitOk);
    json doc = Document();
    EXPECT_FALSE(doc["findings"]["changed"].get<bool>());
    EXPECT_GE(doc["findings"]["plan"].size(), 3u);
    EXPECT_EQ(doc["findings"]["planSteps"].size(), doc["findings"]["plan"].size());
    EXPECT_TRUE(HasLine(doc, "未加 --yes：本次未做任何更改"));
  }
  // The plan touches nothing: no process, no box, no repair job slot taken, and no SP1 answer
  // recorded.
  EXPECT_TRUE(pc.procs().history.empty());
  EXPECT_TRUE(pc.boxes().shown.empty());
  EXPECT_FALSE(RepairJobRunning());
  EXPECT_EQ(Sp1Choice(), 0);  // no Windows 7 answer was settled either
}

// The repair lock is held in the simulated PC as another process would hold it. The run must
// answer "busy" with kExitRepairBusy and start no process.
TEST_F(CliRun, ARepairWhileAnotherProcessRepairsIsExitFour) {
  uint64_t other = 0;
  uint32_t e = 0;
  ASSERT_TRUE(N5ProEnsureMendaroDataDir());
  ASSERT_TRUE(pc.sec().HoldAdminLock(RepairJobLockPath(), &other, &e));
  EXPECT_EQ(Run({L"--repair", L"n4", L"--yes", L"--json"}), kExitRepairBusy);
  json doc = Document();
  EXPECT_EQ(doc["result"], "busy");
  EXPECT_TRUE(HasLine(doc, "另一项修复正在进行"));
  EXPECT_TRUE(pc.procs().history.empty());
}

// Two holders share the dongle's device object; winlogon.exe (PID 640) is the one the cases below
// expect to be refused as protected.
TEST_F(CliRun, OccupancyScanListsHoldersAndEndsOnlyAFoundOneWithYes) {
  pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  pc.hnd().AddProcess(2000, L"holder.exe").AddHandle(L"\\Device\\0000004c");
  pc.hnd().AddProcess(640, L"winlogon.exe").AddHandle(L"\\Device\\0000004c");

  EXPECT_EQ(Run({L"--scan-occupancy", L"--json"}), kExitProblems);
  json scan = Document();
  ASSERT_EQ(scan["findings"]["holders"].size(), 2u);

  struct Case {
    std::vector<std::wstring> args;
    const char* result;
  };
  // Each refusal still exits 1, because the dongle stays held. No --yes gives "planned", a PID the
  // scan did not find gives "not-a-holder", and 640 gives "protected".
  const Case cases[] = {
      {{L"--scan-occupancy", L"--kill", L"2000", L"--json"}, "planned"},      // no --yes
      {{L"--scan-occupancy", L"--kill", L"3000", L"--yes", L"--json"}, "not-a-holder"},
      {{L"--scan-occupancy", L"--kill", L"640", L"--yes", L"--json"}, "protected"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), kExitProblems) << c.result;
    EXPECT_EQ(Document()["findings"]["kill"]["result"], c.result);
  }
  // None of the refused cases ended a process or showed a box.
  EXPECT_TRUE(pc.hnd().terminated.empty());
  EXPECT_TRUE(pc.boxes().shown.empty());

  // Ended, but the protected holder is left: still a problem.
  EXPECT_EQ(Run({L"--scan-occupancy", L"--kill", L"2000", L"--yes", L"--json"}), kExitProblems);
  EXPECT_EQ(Document()["findings"]["kill"]["result"], "terminated");
  // The simulated PC persists for the whole test, so terminated accumulates: {2000} here and
  // {2000, 2001} below.
  EXPECT_EQ(pc.hnd().terminated, std::vector<uint32_t>{2000});

  // The only holder ended: nothing holds the dongle any more.
  pc.hnd().RemoveProcess(640);
  pc.hnd().AddProcess(2001, L"holder.exe").AddHandle(L"\\Device\\0000004c");
  // With 640 removed and the new holder 2001 ended, nothing holds the dongle, so the exit is 0.
  EXPECT_EQ(Run({L"--scan-occupancy", L"--kill", L"2001", L"--yes", L"--json"}), kExitOk);
  EXPECT_EQ(Document()["findings"]["kill"]["result"], "terminated");
  EXPECT_EQ(pc.hnd().terminated, (std::vector<uint32_t>{2000, 2001}));
}

// The other remedies on the command line: a service of a holder, one handle of one; each with
// --yes followed by the scan once more, and refused where the window refuses.
TEST_F(CliRun, OccupancyRemediesStopAServiceCloseAHandleAndLookAgain) {
  pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  // svchost.exe (PID 2000) runs as SYSTEM and hosts FooSync. korvelsvc.exe (PID 2100) hosts the
  // runtime's own service, and app.exe (PID 2200) holds a document before the dongle, so its
  // handle values are 0x4 and 0x8.
  sim::SimProcess& host = pc.hnd().AddProcess(2000, L"svchost.exe");
  host.user = L"NT AUTHORITY\\SYSTEM";
  host.AddHandle(L"\\Device\\0000004c");
  pc.svc().Add(L"FooSync", L"Foo Sync Host", os::kServiceRunning).processId = 2000;
  pc.hnd().AddProcess(2100, L"korvelsvc.exe").AddHandle(L"\\Device\\0000004c");
  pc.svc().Add(L"Korvel Service", L"Korvel Service", os::kServiceRunning).processId = 2100;
  sim::SimProcess& app = pc.hnd().AddProcess(2200, L"app.exe");
  app.AddHandle(L"\\Device\\HarddiskVolume3\\doc.txt", sim::SimHandle::Kind::Disk);  // 0x4
  app.AddHandle(L"\\Device\\0000004c");                                                // 0x8

  EXPECT_EQ(Run({L"--scan-occupancy", L"--json"}), kExitProblems);
  json scan = Document();
  ASSERT_EQ(scan["findings"]["holders"].size(), 3u);
  const json& svchost = scan["findings"]["holders"][0];
  EXPECT_EQ(svchost["user"], "NT AUTHORITY\\SYSTEM");
  EXPECT_EQ(svchost["services"][0]["name"], "FooSync");
  EXPECT_EQ(svchost["services"][0]["displayName"], "Foo Sync Host");
  // Only app.exe's dongle handle, 0x8, is listed; the disk handle 0x4 is not among a holder's
  // handles.
  EXPECT_EQ(scan["findings"]["holders"][2]["handles"][0]["value"], "0x8");
  EXPECT_EQ(scan["findings"]["holders"][2]["handles"][0]["object"], "\\Device\\0000004c");
  // "after" stays null until a remedy has run and the scan has been made again.
  EXPECT_TRUE(scan["findings"]["after"].is_null());

  struct Case {
    std::vector<std::wstring> args;
    const char* field;
    const char* result;
    const char* line;  // the Chinese of the line that says why
  };
  // Each refusal leaves "after" null and gives a line explaining why. The reasons are: no --yes,
  // the runtime's own service, a service in no holder process, and a handle that is not the
  // dongle's.
  const Case refused[] = {
      {{L"--scan-occupancy", L"--stop-service", L"FooSync", L"--json"}, "stopService", "planned", "加上 --yes"},
      {{L"--scan-occupancy", L"--stop-service", L"Korvel Service", L"--yes", L"--json"}, "stopService", "refused",
       "不从这里停止 Korvel Service"},
      {{L"--scan-occupancy", L"--stop-service", L"Nope", L"--yes", L"--json"}, "stopService", "not-a-holder",
       "不在扫描找到的任何占用进程中运行"},
      {{L"--scan-occupancy", L"--close-handle", L"2200:0x4", L"--yes", L"--json"}, "closeHandle", "not-a-holder",
       "不是扫描找到的加密锁句柄"},  // app.exe's document, not the dongle
      {{L"--scan-occupancy", L"--close-handle", L"2200:0x8", L"--json"}, "closeHandle", "planned", "加上 --yes"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Run(c.args), kExitProblems);
    json doc = Document();
    EXPECT_EQ(doc["findings"][c.field]["result"], c.result);
    EXPECT_TRUE(HasLine(doc, c.line));
    EXPECT_TRUE(doc["findings"]["after"].is_null());
  }
  // After all the refusals, no handle was closed and both services still run.
  EXPECT_TRUE(pc.hnd().closedRemotely.empty());
  EXPECT_EQ(pc.svc().Get(L"FooSync")->state, os::kServiceRunning);
  EXPECT_EQ(pc.svc().Get(L"Korvel Service")->state, os::kServiceRunning);

  // Closing handle 0x8 with --yes succeeds but exits 1, because svchost.exe and korvelsvc.exe
  // still hold the dongle. PID 2200 stays alive, since only its handle was closed.
  EXPECT_EQ(Run({L"--scan-occupancy", L"--close-handle", L"2200:0x8", L"--yes", L"--json"}), kExitProblems);
  json closed = Document();
  EXPECT_EQ(closed["findings"]["closeHandle"]["result"], "closed");
  // app.exe let go, but the dongle is not free: the other two still hold it.
  EXPECT_EQ(closed["findings"]["after"], "stillHeld");
  ASSERT_EQ(closed["findings"]["remaining"].size(), 2u);
  for (const json& h : closed["findings"]["remaining"]) EXPECT_NE(h["pid"], 2200);
  EXPECT_EQ(pc.hnd().closedRemotely, (std::vector<std::pair<uint32_t, uint64_t>>{{2200, 0x8}}));
  EXPECT_NE(pc.hnd().Process(2200), nullptr);

  // The name is typed in lower case and still matches FooSync. Stopping it ends its host, PID
  // 2000, while korvelsvc.exe keeps the dongle held.
  EXPECT_EQ(Run({L"--scan-occupancy", L"--stop-service", L"foosync", L"--yes", L"--json"}), kExitProblems);
  json stopped = Document();
  EXPECT_EQ(stopped["findings"]["stopService"]["result"], "stopped");
  EXPECT_EQ(stopped["findings"]["stopService"]["pid"], 2000);
  EXPECT_EQ(stopped["findings"]["after"], "stillHeld");  // the runtime's process holds it too
  EXPECT_EQ(pc.hnd().Process(2000), nullptr);
  EXPECT_TRUE(HasLine(stopped, "仍被 korvelsvc.exe (PID 2100) 占用"));
}

// --wait-release: 0 as soon as nothing holds a dongle, 1 at the limit with the holders.
TEST_F(CliRun, WaitReleaseEndsWhenTheHolderLetsGoOrAtTheLimit) {
  pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  // No holder at all: exit 0 at once, with waitedMs 0.
  EXPECT_EQ(Run({L"--wait-release", L"--json"}), kExitOk);
  EXPECT_EQ(Document()["findings"]["waitedMs"], 0);

  pc.hnd().AddProcess(2000, L"holder.exe").AddHandle(L"\\Device\\0000004c");
  // Times are read from the simulated clock, which the wait itself advances. A 3-second limit must
  // end within [3000, 4000) ms of it.
  const uint64_t before = pc.simClock().TickCount64();
  EXPECT_EQ(Run({L"--wait-release", L"--timeout", L"3", L"--json"}), kExitProblems);
  json held = Document();
  EXPECT_EQ(held["findings"]["released"], false);
  EXPECT_EQ(held["findings"]["holders"][0]["pid"], 2000);
  EXPECT_TRUE(HasLine(held, "等待 3 秒后加密锁仍被 holder.exe (PID 2000) 占用"));
  EXPECT_GE(pc.simClock().TickCount64() - before, 3000u);
  EXPECT_LT(pc.simClock().TickCount64() - before, 3000u + 1000u);

  // The holder ends 1.2 s into the wait: the next look (within a poll) says released.
  const uint64_t start = pc.simClock().TickCount64();
  // The hook runs whenever a process is opened and removes the holder at the first open at least
  // 1200 ms after start. The wait must notice within one poll interval.
  pc.hnd().onOpenProcess = [&](uint32_t) {
    if (pc.simClock().TickCount64() - start >= 1200 && pc.hnd().Process(2000)) pc.hnd().RemoveProcess(2000);
  };
  EXPECT_EQ(Run({L"--wait-release", L"--timeout", L"30", L"--json"}), kExitOk);
  json released = Document();
  // Cleared right after the run, because the hook captures the local start and this PC by
  // reference.
  pc.hnd().onOpenProcess = nullptr;
  EXPECT_EQ(released["findings"]["released"], true);
  EXPECT_TRUE(released["findings"]["holders"].empty());
  EXPECT_LE(released["findings"]["waitedMs"].get<uint64_t>(), 1200u + kWaitReleasePollMs);
  EXPECT_TRUE(HasLine(released, "加密锁已释放"));
}

TEST_F(CliRun, NetworkCheckInFullModeFailsOnAnUnreachableEndpoint) {
  const Endpoint six[] = {Endpoint::CloudLogin, Endpoint::CloudLock, Endpoint::SoftLock,
                          Endpoint::UpdateService, Endpoint::ClockSync, Endpoint::HardwareLock};
  // Each endpoint gets its own host ep1.test to ep6.test. All but i == 2 (ep3.test) answer
  // /ping.do, so only endpoints[2] may fail.
  for (int i = 0; i < 6; ++i) {
    const std::wstring host = L"ep" + std::to_wstring(i + 1) + L".test";
    SetEndpointHostForTest(six[i], host);
    sim::SimHttpReply reply;
    reply.status = 200;
    reply.body = "{\"result\":\"SUCCESS\"}";
    if (i != 2) pc.net().Serve(host, L"/ping.do", reply);
  }
  const int code = Run({L"--check-network", L"--json"});
  // The host overrides are undone before any assertion, so the ASSERT_EQ below cannot return early
  // and leave them set for later tests.
  for (Endpoint e : six) SetEndpointHostForTest(e, L"");
  EXPECT_EQ(code, kExitProblems);
  json doc = Document();
  ASSERT_EQ(doc["findings"]["endpoints"].size(), 6u);
  EXPECT_FALSE(doc["findings"]["allOk"].get<bool>());
  EXPECT_FALSE(doc["findings"]["endpoints"][2]["ok"].get<bool>());
  EXPECT_TRUE(doc["findings"]["endpoints"][0]["ok"].get<bool>());
}

TEST_F(CliRun, LogsCollectedIntoTheNamedChineseFolderAndItsZipPrinted) {
  pc.fs().AddFolder(L"C:\\支持");
  // Only C:\支持 exists beforehand; the run must create the 报告 folder beneath it.
  EXPECT_EQ(Run({L"--collect-logs", L"--out", L"C:\\支持\\报告"}), kExitOk);
  // The last line printed is the zip's path, and the zip is there.
  std::string last = out.substr(0, out.size() - 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last.rfind("C:\\支持\\报告\\Mendaro_SystemInfo_", 0), 0u) << out;
  EXPECT_TRUE(pc.files().Exists(text::FromUtf8(last)));
  EXPECT_TRUE(pc.boxes().shown.empty());
  // The window's command opens the folder; the command line never does.
  for (const auto& r : pc.procs().history) EXPECT_NE(r.kind, sim::ProcessRecord::Kind::ShellExecute);

  // An output folder on a drive the PC lacks: exit 1 with a null zipPath.
  EXPECT_EQ(Run({L"--collect-logs", L"--out", L"Q:\\missing\\deeper", L"--json"}), kExitProblems);
  json failed = Document();
  EXPECT_TRUE(failed["findings"]["zipPath"].is_null());
}

// A drive root as the folder: one separator in every path. A disk that fills while the zip
// is written: exit 1, no zip path, the reason among the lines, no half file.
TEST_F(CliRun, LogsCollectedIntoADriveRootAndAFullDiskIsAFailure) {
  EXPECT_EQ(Run({L"--collect-logs", L"--out", L"D:\\", L"--json"}), kExitOk);
  json doc = Document();
  const std::string zip = doc["findings"]["zipPath"].get<std::string>();
  EXPECT_EQ(zip.rfind("D:\\Mendaro_SystemInfo_", 0), 0u) << zip;
  EXPECT_EQ(doc["findings"]["folder"].get<std::string>().rfind("D:\\SystemInfo_", 0), 0u);
  // The C++ literal is D: followed by four backslashes, which is how a doubled separator looks in
  // JSON text; a drive root must give only one.
  EXPECT_EQ(out.find("D:\\\\\\\\"), std::string::npos) << out;  // no "D:\\" in the JSON text
  EXPECT_TRUE(pc.files().Exists(text::FromUtf8(zip)));

  // The clock is advanced so the second collection does not run at the same instant as the first.
  pc.simClock().Advance(1000);
  // Simulates a disk that fills while the zip is written. The limit is cleared right after the run
  // so later writes succeed.
  pc.simStreams().failWritesAfter = 1000;
  EXPECT_EQ(Run({L"--collect-logs", L"--out", L"D:\\", L"--json"}), kExitProblems);
  pc.simStreams().failWritesAfter.reset();
  json failed = Document();
  EXPECT_NE(failed["result"], "ok");
  EXPECT_TRUE(failed["findings"]["zipPath"].is_null());
  const std::wstring folder = text::FromUtf8(failed["findings"]["folder"].get<std::string>());
  EXPECT_TRUE(HasLine(failed, "日志压缩包生成失败："));
  EXPECT_TRUE(HasLine(failed, "系统信息收集未完成（原因见上），请发送日志文件夹: " + text::ToUtf8(folder)));
  EXPECT_FALSE(HasLine(failed, "系统信息收集完成！"));
  // The first run's zip is the only one, and nothing partial is left.
  for (const std::wstring& path : pc.fs().ListAll())
    if (path.find(L".zip") != std::wstring::npos) EXPECT_EQ(text::ToUtf8(path), zip);
}

TEST_F(CliRun, EngineQuestionsAreAnsweredAndReportedNeverShown) {
  // The report and its dialogs are driven directly, without a run, to see how each question is
  // answered.
  CliStreams s;
  s.out = [this](const std::string& t) { out += t; };
  CliReport report(s, false, false, L"repair");
  AnsweringDialogs boxes(report);
  // Yes/No is answered No, Retry/Cancel and OK/Cancel are answered Cancel, and a plain OK is
  // answered OK, so no question ever lets an engine go on by default.
  EXPECT_EQ(boxes.ShowMessageBox(nullptr, L"安装包版本低于本机已安装版本\r\n是否确认继续？", L"提示",
                                 os::kMbYesNo | os::kMbIconQuestion),
            os::kIdNo);
  EXPECT_EQ(boxes.ShowMessageBox(nullptr, L"重新请求？", L"Mendaro", os::kMbRetryCancel), os::kIdCancel);
  EXPECT_EQ(boxes.ShowMessageBox(nullptr, L"结束？", L"X", os::kMbOkCancel), os::kIdCancel);
  EXPECT_EQ(boxes.ShowMessageBox(nullptr, L"完成", L"X", os::kMbOk | os::kMbIconInfo), os::kIdOk);
  ASSERT_EQ(report.lines().size(), 4u);
  // The text's "\r\n" becomes two spaces, keeping the question on one report line, and the answer
  // is appended.
  EXPECT_EQ(report.lines()[0].chinese,
            L"[提问] 提示：安装包版本低于本机已安装版本  是否确认继续？ —— 命令行自动回答：否");
  EXPECT_NE(report.lines()[0].english.find(L"answered by the command line: No"), std::wstring::npos);
  EXPECT_TRUE(pc.boxes().shown.empty());
}

TEST_F(CliRun, DiagnoseRunsTheStartUpExaminationWithoutAQuestion) {
  // On a bare PC the diagnosis reports problems (no runtime, no service) without showing a box or
  // starting a shell command.
  EXPECT_EQ(Run({L"--diagnose", L"--json"}), kExitProblems);
  json doc = Document();
  const json& f = doc["findings"];
  EXPECT_FALSE(f["runtime"]["installed"].get<bool>());
  EXPECT_FALSE(f["service"]["found"].get<bool>());
  EXPECT_TRUE(f["problems"].get<bool>());
  EXPECT_FALSE(f.contains("dosDevices"));  // the listing's own fields stay inside the dongles
  EXPECT_TRUE(pc.boxes().shown.empty());
  for (const auto& r : pc.procs().history) EXPECT_NE(r.kind, sim::ProcessRecord::Kind::ShellExecute);
}

TEST_F(CliRun, DiagnoseOnAHealthyPcIsExitZero) {
  // The runtime is installed through its own install flow from a downloaded installer that exits
  // 0. A ping served by localhost makes every endpoint answer.
  auto rt = InstallSimRuntime(pc);
  AddInstaller(pc, rt, L"C:\\Users\\user\\Downloads\\korvel_installer_pub_2.8.0.1.exe");
  rt->exitCodes = {0};
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  sim::SimHttpReply ok;
  ok.body = "{\"result\":\"SUCCESS\"}";
  pc.net().Serve(L"localhost", L"/ping.do", ok);
  EXPECT_EQ(Run({L"--diagnose", L"--json"}), kExitOk) << out;
  const json f = Document()["findings"];
  EXPECT_FALSE(f["problems"].get<bool>());
  EXPECT_TRUE(f["service"]["running"].get<bool>());
  EXPECT_TRUE(f["network"]["allOk"].get<bool>());
}

TEST_F(CliRun, RepairNorva5WithYesRunsTheFlowAndAnswersItsQuestions) {
  // With no installer on the PC the repair cannot help, so it must change nothing: no Winsock
  // reset and no "fixed" verdict.
  EXPECT_EQ(Run({L"--repair", L"n5", L"--yes", L"--json"}), kExitProblems);  // no installer here
  json doc = Document();
  // Nothing that cannot help: without an installer the repair changed nothing.
  EXPECT_FALSE(doc["findings"]["changed"].get<bool>());
  EXPECT_FALSE(doc["findings"]["repaired"].get<bool>());
  EXPECT_TRUE(HasLine(doc, "Norva5修复失败"));
  EXPECT_TRUE(HasLine(doc, text::ToUtf8(NoInstallerInstruction().chinese)));
  EXPECT_EQ(pc.tools().winsockResets, 0);
  for (const json& v : doc["findings"]["verification"]) EXPECT_NE(v["verdict"], "fixed");
  EXPECT_TRUE(pc.boxes().shown.empty());
  EXPECT_FALSE(RepairJobRunning());
  // The repair job lock file must be unlocked after the run, failure or not.
  EXPECT_FALSE(pc.fs().Node(RepairJobLockPath())->locked);  // the slot was given back
}

TEST_F(CliRun, RepairPlanIsThisPcsAndTheVerdictsGiveTheExitCode) {
  // Without an installer, offline: the plan says which step cannot run and why.
  EXPECT_EQ(Run({L"--repair", L"n5", L"--json", L"--lang", L"en"}), kExitOk);
  json doc = Document();
  const json* prepare = nullptr;
  for (const json& s : doc["findings"]["planSteps"])
    if (s["step"] == "prepare") prepare = &s;
  ASSERT_NE(prepare, nullptr);
  EXPECT_TRUE((*prepare)["changesMachine"].get<bool>());
  EXPECT_EQ((*prepare)["blockedBy"]["missing"], "installer");
  EXPECT_EQ((*prepare)["blockedBy"]["textEnglish"], "offline and no installer at hand");
  EXPECT_NE(std::find((*prepare)["because"].begin(), (*prepare)["because"].end(), "service"), (*prepare)["because"].end());
  EXPECT_TRUE(pc.procs().history.empty());

  // With an installer whose service starts: every finding fixed, exit 0.
  auto rt = InstallSimRuntime(pc);
  // With an installer at hand, the repair runs and each verification verdict is "fixed", giving
  // exit 0.
  AddInstaller(pc, rt, L"C:\\Users\\user\\Downloads\\korvel_installer_pub_2.8.0.1.exe");
  EXPECT_EQ(Run({L"--repair", L"n5", L"--yes", L"--json"}), kExitOk) << out;
  doc = Document();
  EXPECT_TRUE(doc["findings"]["repaired"].get<bool>());
  ASSERT_FALSE(doc["findings"]["verification"].empty());
  for (const json& v : doc["findings"]["verification"]) EXPECT_EQ(v["verdict"], "fixed") << v.dump();
  EXPECT_TRUE(HasLine(doc, "已修复：Korvel Service：正在运行"));
  EXPECT_TRUE(HasLine(doc, "Norva5修复成功"));

  // The installer leaves the service stopped: not fixed, exit 1.
  pc.svc().Stop(kKorvelServiceName);
  rt->serviceStarts = false;
  EXPECT_EQ(Run({L"--repair", L"n5", L"--yes", L"--json"}), kExitProblems) << out;
  doc = Document();
  const json& verification = doc["findings"]["verification"];
  ASSERT_EQ(verification.size(), 1u);
  EXPECT_EQ(verification[0]["finding"], "service");
  EXPECT_EQ(verification[0]["verdict"], "notFixed");
  EXPECT_FALSE(doc["findings"]["repaired"].get<bool>());
  EXPECT_TRUE(HasLine(doc, "Norva5修复失败"));
}

// Runs on its own Windows 7 PC outside the fixture, so the process-wide answers are reset by hand
// both before and after.
TEST(CliRepair, APatchThatWaitsForARestartIsExitFive) {
  win7test::Win7Pc w;
  ResetWin7AnswersForTest();
  ResetNetRepairDoneForTest();
  auto rt = InstallSimRuntime(w.pc);
  AddInstaller(w.pc, rt, L"C:\\Users\\user\\Downloads\\korvel_installer_pub_2.8.0.1.exe");
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  w.Cbs(L"Package_for_KB4490628~31bf3856ad364e35~amd64~~6.1.1.0", 0x70);
  // With one update staged until a restart, the run exits kExitRestartNeeded. Its single
  // verification is sha2Patches with "needsRestart".
  w.Cbs(L"Package_for_KB4474419~31bf3856ad364e35~amd64~~6.1.3.2", 0x60);  // staged, active after a restart
  std::string out;
  CliStreams s;
  s.out = [&out](const std::string& t) { out += t; };
  s.err = [](const std::string&) {};
  EXPECT_EQ(RunCommandLine({L"--repair", L"n5", L"--yes", L"--json", L"--win7-strategy", L"latest"}, s),
            kExitRestartNeeded);
  const json doc = json::parse(out);
  EXPECT_EQ(report_schema::CheckReport(doc), "");
  EXPECT_EQ(doc["result"], "restart-needed");
  EXPECT_TRUE(doc["findings"]["restartNeeded"].get<bool>());
  ASSERT_EQ(doc["findings"]["verification"].size(), 1u);
  EXPECT_EQ(doc["findings"]["verification"][0]["finding"], "sha2Patches");
  EXPECT_EQ(doc["findings"]["verification"][0]["verdict"], "needsRestart");
  diagnosis::ForgetLastRepairForTest();
  ResetWin7AnswersForTest();
  ResetNetRepairDoneForTest();
}

namespace {

// The three PCs a script meets: offline and bare, healthy (runtime, service, endpoints), and
// broken (the runtime's service stopped, a dongle Windows reports problems for, a holder).
enum class Pc { Offline, Healthy, Broken };

// Builds up cumulatively. Offline adds nothing; Healthy installs the runtime and answers the ping;
// Broken then stops the service, loads the device-state tree and adds a holder of the dongle.
void Seed(sim::SimPc& pc, Pc kind) {
  if (kind == Pc::Offline) return;
  auto rt = InstallSimRuntime(pc);
  AddInstaller(pc, rt, L"C:\\Users\\user\\Downloads\\korvel_installer_pub_2.8.0.1.exe");
  rt->exitCodes = {0};
  ASSERT_TRUE(N5ProCheckAndInstallKorvel(nullptr).succeeded);
  sim::SimHttpReply ok;
  ok.body = "{\"result\":\"SUCCESS\"}";
  pc.net().Serve(L"localhost", L"/ping.do", ok);
  if (kind == Pc::Healthy) return;
  pc.svc().Stop(L"Korvel Service");
  pc.dev().treeNodes = sim::DeviceStateTree();
  pc.dev().AddDosDevice(kN5Dos, {"\\Device\\0000004c"});
  pc.hnd().AddProcess(2000, L"holder.exe").AddHandle(L"\\Device\\0000004c");
}

}  // namespace

// Whatever the verb and whatever the PC, --json puts one document on standard output and
// nothing else (no text of an engine step, no second document), and it fits the schema.
TEST_F(CliRun, EveryVerbUnderJsonPrintsOneDocumentThatFitsTheSchemaOnEveryPc) {
  // 12 argument sets on 3 PCs in 2 languages give 72 runs. Each run gets a fresh simulated PC
  // installed over the fixture's for the loop body only.
  const std::vector<std::vector<std::wstring>> verbs = {
      {L"--diagnose"},
      {L"--diagnose", L"--html", L"C:\\page.html"},
      {L"--list-dongles"},
      {L"--scan-occupancy"},
      {L"--scan-occupancy", L"--kill", L"2000", L"--yes"},
      {L"--check-network"},
      {L"--collect-logs"},
      {L"--repair", L"n4"},
      {L"--repair", L"n4", L"--yes"},
      {L"--repair", L"n5", L"--yes"},
      {L"--version"},
      {L"--help"},
  };
  for (Pc kind : {Pc::Offline, Pc::Healthy, Pc::Broken}) {
    for (const wchar_t* lang : {L"zh", L"en"}) {
      // args is a copy, so appending --json and --lang leaves the table unchanged for the next
      // language.
      for (std::vector<std::wstring> args : verbs) {
        sim::SimPc fresh;
        os::ScopedOs scoped(fresh);
        ResetDongleEnumerationLogForTest();
        ResetUiLanguageForTests();
        ResetWin7AnswersForTest();
        ui::ForgetOccupancyScanForTest();
        Seed(fresh, kind);
        std::string what = "pc " + std::to_string(static_cast<int>(kind)) + ":";
        for (const auto& a : args) what += " " + text::ToUtf8(a);
        what += " --lang " + text::ToUtf8(lang);
        args.insert(args.end(), {L"--json", L"--lang", lang});
        // What the process itself writes to its standard output counts too, not only the
        // stream the report is given.
        ::testing::internal::CaptureStdout();
        const int code = Run(args);
        const std::string stray = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(stray, "") << what;
        EXPECT_EQ(err, "") << what;
        json doc;
        try {
          doc = json::parse(out);
        } catch (const json::exception& e) {
          ADD_FAILURE() << what << ": not one document: " << e.what() << "\n" << out;
          // An unparsable output has already failed, so the schema checks are skipped for this
          // run.
          continue;
        }
        EXPECT_EQ(report_schema::CheckReport(doc), "") << what;
        // The document's exitCode must equal the process exit code a script sees.
        EXPECT_EQ(doc["exitCode"], code) << what;
        EXPECT_EQ(doc["language"], text::ToUtf8(lang)) << what;
      }
    }
  }
}

TEST_F(CliRun, HelpFollowsTheLanguageAndComesAsJson) {
  EXPECT_EQ(Run({L"--help", L"--lang", L"zh"}), kExitOk);
  EXPECT_EQ(out.rfind("用法：", 0), 0u) << out;
  EXPECT_EQ(out.find("Usage"), std::string::npos) << out;
  EXPECT_EQ(Run({L"--lang=en", L"-h"}), kExitOk);
  EXPECT_EQ(out.rfind("Usage: ", 0), 0u) << out;
  EXPECT_FALSE(mendaro::testing::HasChineseOutsideNames(text::FromUtf8(out))) << out;

  // Without --lang, the window's decision: this PC's Chinese UI language gives the Chinese usage.
  ResetUiLanguageForTests();
  EXPECT_EQ(Run({L"/?"}), kExitOk);
  EXPECT_EQ(out.rfind("用法：", 0), 0u) << out;

  EXPECT_EQ(Run({L"--help", L"--json", L"--lang", L"en"}), kExitOk);
  const json doc = Document();
  EXPECT_EQ(doc["verb"], "help");
  const json& verbs = doc["findings"]["verbs"];
  // Every verb the parser knows is in the table, once.
  for (const wchar_t* v : {L"diagnose", L"list-dongles", L"scan-occupancy", L"check-network", L"collect-logs",
                           L"repair", L"help", L"version"}) {
    int n = 0;
    for (const auto& row : verbs) n += row["verb"] == text::ToUtf8(v);
    EXPECT_EQ(n, 1) << text::ToUtf8(v);
  }
  EXPECT_EQ(doc["findings"]["usage"][0], "Usage: Mendaro_x86_v3.627.exe VERB [--json] [--lang zh|en]");
}

TEST_F(CliRun, TextDiagnosisEndsWithItsVerdict) {
  struct Case {
    Pc kind;
    const wchar_t* lang;
    const char* last;  // the start of the last line
  };
  const Case cases[] = {
      {Pc::Healthy, L"en", "No problems found"},
      {Pc::Healthy, L"zh", "未发现问题"},
      {Pc::Offline, L"en", "3 problems found: the network is offline; the runtime is not installed; Korvel "
                           "Service was not found"},
      {Pc::Broken, L"zh", "发现 "},
  };
  // Each case runs on its own fresh PC, with the state the fixture would reset cleared by hand.
  for (const Case& c : cases) {
    sim::SimPc fresh;
    os::ScopedOs scoped(fresh);
    ResetUiLanguageForTests();
    ResetDongleEnumerationLogForTest();
    ui::ForgetOccupancyScanForTest();
    Seed(fresh, c.kind);
    Run({L"--diagnose", L"--lang", c.lang});
    std::string last = out.substr(0, out.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    // The verdict starts at offset 11, after "[", the eight characters of hh:mm:ss, "]" and a
    // space.
    EXPECT_EQ(last.find(c.last), 11u) << out;  // after "[hh:mm:ss] "
    // The window's closing lines about the start-up are not a diagnosis's.
    for (const char* window : {"初始化已完成", "初始化失败", "Initialization complete", "Initialization failed"})
      EXPECT_EQ(out.find(window), std::string::npos) << out;
  }
}
