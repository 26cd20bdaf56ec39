// Removing and installing the maker's runtime ("Tessium 用户工具", which brings "Korvel
// Service" and the drivers): preparing the machine, the silent install with its exit codes
// (downgrade by uninstall-then-install, a fresh download after code 2), the service check
// after the install, and the runtime's own uninstaller waited for until it is really gone.
#pragma once

#include <cstdint>
#include <string>

#include "core/progress.h"
#include "os/Os.h"

namespace mendaro {

struct InstallResult {
  int32_t code = -1;      // installer exit code; -1 not found, not started or refused
  std::wstring message;   // the text shown for the result
  bool succeeded = false;
  bool installerMissing = false;  // none at hand
  bool installerRefused = false;  // the one at hand failed its check, no fresh one passed
};

constexpr const wchar_t* kInstalledSuccessText = L"Tessium用户工具安装成功！";
// The shell started the installer but gave no process to wait for: no outcome yet.
constexpr const wchar_t* kStartedWithoutOutcomeText = L"安装程序已启动（无法等待结束）";
// Rounds of one second the uninstaller's file is waited for to disappear.
constexpr int kUninstallPollRounds = 180;

bool N5ProRepairPrepare(const ProgressSink* sink, bool& uninstalled);
InstallResult N5ProCheckAndInstallKorvel(const ProgressSink* sink);
InstallResult InstallWithDowngradeHandling(const std::wstring& installerPath, const ProgressSink* sink);
InstallResult UninstallThenInstall(const std::wstring& installerPath, const ProgressSink* sink);
InstallResult RetryAfterExitCode2(const InstallResult& previous, const ProgressSink* sink);
void CheckServiceAfterInstall(const std::wstring& installerPath, InstallResult& result,
                              const ProgressSink* sink);
// parameters empty: "/S". hide 1: hidden window.
InstallResult N5ProRunInstaller(const std::wstring& installerPath, const std::wstring& parameters,
                                const ProgressSink* sink, int hide);
bool N5ProRunKVUninstaller(const std::wstring& installFolder, const ProgressSink* sink);
bool N5ProRunElevatedProcessAndWait(const std::wstring& programPath, uint32_t& exitCode,
                                    const ProgressSink* sink, const std::wstring& workingFolder);

std::wstring InstallerExitCodeText(uint32_t exitCode);
bool ParseInstallerVersion(const std::wstring& path, uint32_t version[4]);
bool SupportsReinstallFlow(const std::wstring& path);
bool IsCompatibleInstaller(const std::wstring& path);
// "runas" when this process is neither an administrator nor elevated, else empty.
std::wstring ElevationVerb();

// The installer to run after a check of its signature: the given one when it passes; else,
// after the reason is reported (and a downloaded file deleted), one fresh download (the
// compatible installer under the compatible strategy, the tools page's otherwise), checked
// too. False when no trusted installer could be had.
bool ObtainTrustedInstaller(std::wstring& installerPath, const ProgressSink* sink);

// One fresh installer into the data folder: the compatible one under the compatible
// strategy, else the tools page's. An older file of the same name is deleted first.
bool DownloadFreshInstaller(std::wstring& path, const ProgressSink* sink);

// Why a runtime installer is refused, in both languages, from its check: no signature, an
// invalid one, another signer (named), or another program (its name and version).
TextPair InstallerRefusalReason(const std::wstring& path, const os::FileVerification& v);

// Opens the maker's tools page in the user's own browser; when that fails, reports the line
// with its address. Returns whether the page was opened.
bool OpenToolsPageForUser(const ProgressSink* sink);

}  // namespace mendaro
