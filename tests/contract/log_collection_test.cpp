// The log collection on both backends: under Wine the real file system, sc with the test
// service, Wine's reg, and the stand-ins of wevtutil, systeminfo, findstr and robocopy; the
// zips it leaves in C:\contract\collect are opened with Info-ZIP on Linux afterwards.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/process_runner.h"
#include "os/Os.h"
#include "os/text.h"
#include "sysinfo/log_collection.h"
#include "tests/contract/machine.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "os/sim/SimPc.h"
#endif

using namespace mendaro;

namespace {

struct Lines {
  std::vector<std::wstring> all;
  ProgressSink sink;
  Lines() {
    sink.userData = &all;
    sink.onDetailLine = [](const wchar_t* line, void* user) {
      static_cast<std::vector<std::wstring>*>(user)->push_back(line);
    };
  }
  bool Has(const std::wstring& line) const { return std::find(all.begin(), all.end(), line) != all.end(); }
};

uint32_t State() {
  uint32_t e = 0;
  return os::os().services().QueryState(L"Korvel Service", &e).value_or(0);
}
bool WaitForState(uint32_t state) {
  for (int i = 0; i < 100 && State() != state; ++i) os::os().clock().Sleep(100);
  return State() == state;
}
void Sc(const wchar_t* verb) {
  std::wstring out;
  N5ProExecuteCommand(std::wstring(L"sc ") + verb + L" \"Korvel Service\"", out);
}
std::string Bytes(const std::wstring& path) {
  uint32_t e = 0;
  return os::os().files().ReadAll(path, &e).value_or("");
}
std::wstring Utf8File(const std::wstring& path) {
  std::string b = Bytes(path);
  if (b.rfind("\xEF\xBB\xBF", 0) == 0) b = b.substr(3);
  return text::FromUtf8(b);
}
size_t Count(const std::wstring& text, const std::wstring& part) {
  size_t n = 0;
  for (size_t p = text.find(part); p != std::wstring::npos; p = text.find(part, p + 1)) ++n;
  return n;
}
void SetWevtutilExit(const char* code) {
  uint32_t e = 0;
  os::os().files().CreateFolder(contract::Scratch() + L"\\fakes", &e);
  const std::wstring f = contract::Scratch() + L"\\fakes\\wevtutil.exit";
  if (code) os::os().files().WriteAll(f, code, &e);
  else os::os().files().Delete(f, &e);
}
const std::wstring kBase = L"C:\\contract\\collect";

}  // namespace

TEST(ContractLogCollection, CollectsEverythingAndRestartsTheRunningService) {
  if (State() != os::kServiceRunning) Sc(L"start");
  ASSERT_TRUE(WaitForState(os::kServiceRunning));
  SetWevtutilExit(nullptr);
  Lines lines;
  LogPackageResult r = CollectLogPackage(kBase, &lines.sink);
  ASSERT_TRUE(r.done);
  ASSERT_EQ(r.folder.rfind(kBase + L"\\SystemInfo_", 0), 0u);
  EXPECT_TRUE(lines.Has(L"日志信息压缩包已生成！"));
  EXPECT_TRUE(os::os().files().Exists(r.zipPath));

  // systeminfo's output, written in code page 936 after chcp, reads right.
  EXPECT_EQ(Count(Utf8File(r.folder + L"\\SystemInfo.txt"), L"\r\n主机名:"), 1u);
  // Each uninstall view once: the 64-bit product and the 32-bit one.
  std::wstring software = Utf8File(r.folder + L"\\InstalledSoftware.txt");
  EXPECT_EQ(software.rfind(L"已安装软件列表(32位和64位)", 0), 0u) << text::ToUtf8(software);
  EXPECT_EQ(Count(software, L"McAfee Total Protection"), 1u) << text::ToUtf8(software);
  // Read from the registry itself, the 32-bit product's Chinese name survives whatever the
  // console's code page.
  EXPECT_EQ(Count(software, L"REG_SZ    360安全卫士"), 1u) << text::ToUtf8(software);
  EXPECT_TRUE(os::os().files().Exists(r.folder + L"\\SystemLog.evtx"));
  EXPECT_TRUE(os::os().files().Exists(r.folder + L"\\ApplicationLog.evtx"));
  EXPECT_FALSE(os::os().files().Exists(r.folder + L"\\Errors.txt"));

  // The runtime is in a folder of its own: its logs go to NoDefaultPath_kvLog.
  EXPECT_EQ(Bytes(r.folder + L"\\kvRootLogs\\kv_log.log").size(), Bytes(L"C:\\contract\\kvroot\\kv_log.log").size());
  EXPECT_EQ(Bytes(r.folder + L"\\NoDefaultPath_kvLog\\服务日志\\运行日志.log"),
            Bytes(L"C:\\contract\\kvroot\\log\\服务日志\\运行日志.log"));
  EXPECT_TRUE(os::os().files().IsFolder(r.folder + L"\\NoDefaultPath_kvLog\\empty"));
  std::wstring summary = Utf8File(r.folder + L"\\collect_summary.txt");
  EXPECT_EQ(Count(summary, L"[kvRootLogs] 路径=C:\\contract\\kvroot 已复制=3 不存在=2 失败=0"), 1u) << text::ToUtf8(summary);
  EXPECT_EQ(Count(summary, L"[Service] 已执行 sc stop \"Korvel Service\""), 1u);
  EXPECT_EQ(Count(summary, L"[Service] 已执行 sc start \"Korvel Service\""), 1u);
  EXPECT_EQ(Count(summary, L"[sysinfo] 已追加 N5\\sysinfo_YYYYMMDD.log"), 1u);
  // The repair logs without the installers' folder.
  EXPECT_TRUE(os::os().files().Exists(r.folder + L"\\RepairLog\\N5\\info_20241214.log"));
  EXPECT_FALSE(os::os().files().Exists(r.folder + L"\\RepairLog\\N5\\Mendaro"));

  // The service runs again, as it did before.
  EXPECT_TRUE(WaitForState(os::kServiceRunning));
  Sc(L"stop");
  EXPECT_TRUE(WaitForState(os::kServiceStopped));
}

TEST(ContractLogCollection, FailedExportsAreRecordedAndAStoppedServiceStaysStopped) {
  if (State() != os::kServiceStopped) {
    WaitForState(os::kServiceRunning);
    Sc(L"stop");
  }
  ASSERT_TRUE(WaitForState(os::kServiceStopped));
  SetWevtutilExit("5");
  os::os().clock().Sleep(1100);  // a folder of its own
  Lines lines;
  LogPackageResult r = CollectLogPackage(kBase, &lines.sink);
  SetWevtutilExit(nullptr);
  ASSERT_TRUE(r.done);
  std::wstring errors = Utf8File(r.folder + L"\\Errors.txt");
  EXPECT_EQ(Count(errors, L"[警告] 无法导出 System 日志\r\n  wevtutil 退出码=5："), 1u) << text::ToUtf8(errors);
  EXPECT_EQ(Count(errors, L"[警告] 无法导出 Application 日志\r\n"), 1u);
  EXPECT_FALSE(os::os().files().Exists(r.folder + L"\\SystemLog.evtx"));
  EXPECT_TRUE(os::os().files().Exists(r.zipPath));
  std::wstring summary = Utf8File(r.folder + L"\\collect_summary.txt");
  EXPECT_EQ(Count(summary, L"[Service] Korvel Service 未运行（状态: STOPPED），收集前后不停止也不启动"), 1u);
  EXPECT_EQ(Count(summary, L"sc start"), 0u);
  os::os().clock().Sleep(1000);
  EXPECT_EQ(State(), os::kServiceStopped);
}

// The user's environment, which the elevated process inherits, holds X = '" & echo … & rem "',
// and the collection goes to a folder named %X%: cmd would expand it inside the quotes of a
// command line and run the echo as administrator. Nothing of the collection passes the
// folder through cmd, so the marker never appears and the exports land in that folder.
TEST(ContractLogCollection, APercentFolderWithAHostileVariableRunsNothing) {
  const std::wstring marker = contract::Scratch() + L"\\injected.txt";
  const std::wstring hostile = L"\" & echo injected>" + marker + L" & rem \"";
#ifdef _WIN32
  SetEnvironmentVariableW(L"X", hostile.c_str());
#else
  contract::Sim()->sys().environment[L"X"] = hostile;
#endif
  uint32_t e = 0;
  os::os().files().Delete(marker, &e);
  SetWevtutilExit(nullptr);
  const std::wstring base = kBase + L"\\%X%";
  os::os().files().CreateFolder(base, &e);
  Lines lines;
  LogPackageResult r = CollectLogPackage(base, &lines.sink);
#ifdef _WIN32
  SetEnvironmentVariableW(L"X", nullptr);
#else
  contract::Sim()->sys().environment.erase(L"X");
#endif
  ASSERT_TRUE(r.done);
  EXPECT_FALSE(os::os().files().Exists(marker));
  EXPECT_EQ(r.folder.rfind(base + L"\\SystemInfo_", 0), 0u) << text::ToUtf8(r.folder);
  EXPECT_TRUE(os::os().files().Exists(r.folder + L"\\SystemLog.evtx"));
  EXPECT_TRUE(os::os().files().Exists(r.folder + L"\\InstalledSoftware.txt"));
  EXPECT_TRUE(os::os().files().Exists(r.zipPath));
}
