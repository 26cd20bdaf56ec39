// The maker's runtime installer and uninstaller on the simulated PC, as the stand-ins of
// tests/fakes behave on the Wine machine: an install makes the folder with Drivers\,
// service\ and uninstall.exe, writes InstallDir (32-bit view) and makes "Korvel Service" run;
// the uninstaller removes that and deletes its own file after a delay of virtual time.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include <functional>

#include "core/endpoints.h"
#include "core/file_ops.h"
#include "core/service_control.h"
#include "os/sim/SimPc.h"
#include "os/text.h"
#include "runtime/installer_source.h"

struct SimRuntime {
  std::deque<uint32_t> exitCodes;  // one per installer run; empty: 0
  std::wstring installDir = mendaro::kKvDefaultInstallDir;
  bool serviceStarts = true;
  uint64_t uninstallDelayMs = 3000;
  bool uninstallerKeepsItself = false;
  uint32_t uninstallerExitCode = 0;
  std::vector<std::wstring> installerRuns;  // the command lines
  std::function<void()> whileInstalling;    // called inside each installer run
  int uninstallerRuns = 0;
  bool createdService = false;  // the uninstaller removes only what the installer made
  const std::string uninstallerBytes = "MZ stand-in uninstaller";
};

inline void SignAsMaker(sim::SimPc& pc, const std::string& bytes) {
  pc.trust().SignContent(bytes, {os::trust::kValid, mendaro::kTestSignerName});
}

// Registers the uninstaller program (its file appears with the install).
inline std::shared_ptr<SimRuntime> InstallSimRuntime(sim::SimPc& pc) {
  auto rt = std::make_shared<SimRuntime>();
  SignAsMaker(pc, rt->uninstallerBytes);
  sim::SimPc* p = &pc;
  std::weak_ptr<SimRuntime> weak = rt;
  pc.procs().Add(L"uninstall", [p, weak](sim::ProgramCall& call) -> uint32_t {
    auto rt = weak.lock();
    if (!rt) return 1;
    ++rt->uninstallerRuns;
    std::wstring folder = sim::SimFiles::Parent(call.application);
    for (auto& f : p->fs().ListAll()) {
      if (text::StartsWithNoCase(f, folder + L"\\Drivers\\") || text::StartsWithNoCase(f, folder + L"\\service\\")) {
        uint32_t e = 0;
        p->fs().Delete(f, &e);
      }
    }
    p->reg().RemoveValue(os::RegRoot::LocalMachine, mendaro::kKvRegistryKey, L"InstallDir", os::RegView::Bits32);
    p->svc().Stop(mendaro::kKorvelServiceName);
    if (rt->createdService) p->svc().Remove(mendaro::kKorvelServiceName);
    rt->createdService = false;
    if (!rt->uninstallerKeepsItself) {
      uint64_t at = p->clock().TickCount64() + rt->uninstallDelayMs;
      std::wstring self = call.application;
      p->simClock().onAdvance.push_back([p, at, self](uint64_t now) {
        uint32_t e = 0;
        if (now >= at && p->fs().Exists(self)) p->fs().Delete(self, &e);
      });
    }
    return rt->uninstallerExitCode;
  });
  return rt;
}

// The command line of an installer run from its protected copy, as installerRuns holds it.
inline std::wstring RunCopy(const std::wstring& installer, const std::wstring& args) {
  return L"\"<run>\\" + installer.substr(installer.find_last_of(L'\\') + 1) + L"\" " + args;
}

// An installer program (by its file name) whose run answers with the runtime's next exit code.
inline void RegisterInstaller(sim::SimPc& pc, std::shared_ptr<SimRuntime> rt, const std::wstring& name) {
  sim::SimPc* p = &pc;
  std::weak_ptr<SimRuntime> weak = rt;
  pc.procs().Add(name, [p, weak](sim::ProgramCall& call) -> uint32_t {
    auto rt = weak.lock();
    if (!rt) return 1;
    // Installers run from a fresh protected copy: its folder is recorded as "<run>".
    std::wstring line = call.commandLine;
    const std::wstring run = L"\"" + std::wstring(mendaro::kMendaroDataDir) + L"\\run\\run-";
    if (line.rfind(run, 0) == 0) {
      const size_t slash = line.find(L'\\', run.size());
      if (slash != std::wstring::npos) line = L"\"<run>" + line.substr(slash);
    }
    rt->installerRuns.push_back(line);
    if (rt->whileInstalling) rt->whileInstalling();
    uint32_t code = 0;
    if (!rt->exitCodes.empty()) {
      code = rt->exitCodes.front();
      rt->exitCodes.pop_front();
    }
    if (code != 0) return code;
    const std::wstring& dir = rt->installDir;
    p->fs().AddFile(dir + L"\\Drivers\\kvdrv.inf", "; driver");
    p->fs().AddFile(dir + L"\\service\\kv_service.dll", "dll");
    p->fs().AddFile(dir + L"\\uninstall.exe", rt->uninstallerBytes);
    p->reg().SetString(os::RegRoot::LocalMachine, mendaro::kKvRegistryKey, L"InstallDir", dir + L"\\",
                       os::RegView::Bits32);
    if (!p->svc().Get(mendaro::kKorvelServiceName)) {
      p->svc().Add(mendaro::kKorvelServiceName, mendaro::kKorvelServiceName);
      rt->createdService = true;
    }
    p->svc().Get(mendaro::kKorvelServiceName)->failsToStart = !rt->serviceStarts;
    p->svc().Start(mendaro::kKorvelServiceName);
    return 0;
  });
}

// Puts an installer file on the PC, signed by the maker unless told otherwise.
inline void AddInstaller(sim::SimPc& pc, std::shared_ptr<SimRuntime> rt, const std::wstring& path,
                         const std::string& bytes = "MZ stand-in installer", bool signedByMaker = true) {
  pc.fs().AddFile(path, bytes);
  if (signedByMaker) SignAsMaker(pc, bytes);
  RegisterInstaller(pc, rt, path);
}

// The tools page on the local host links one installer (`name`), served with `bytes` and
// registered as the runtime's installer; signed by the maker unless told otherwise.
inline void ServeToolsPageInstaller(sim::SimPc& pc, std::shared_ptr<SimRuntime> rt, const std::string& name,
                                    const std::string& bytes, bool signedByMaker = true) {
  sim::SimHttpReply page;
  page.body = "<a href=\"https://localhost/windows/" + name + "\">kv</a>";
  pc.net().Serve(L"localhost", mendaro::kToolsPagePath, page);
  sim::SimHttpReply file;
  file.body = bytes;
  pc.net().Serve(L"localhost", L"/windows/" + text::FromUtf8(name), file);
  if (signedByMaker) SignAsMaker(pc, bytes);
  RegisterInstaller(pc, rt, text::FromUtf8(name));
}
