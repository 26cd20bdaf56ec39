// Windows 7 / Vista family SHA-2 code-signing updates: what the machine is, which updates the
// component store holds, their download into the work folder and their silent installation.
//
// Everything here logs to its own daily file (the win7log) instead of the repair log. Lines
// "[STATE] <key>=<value>" in it are read back by later runs and by other versions of this
// tool: their format never changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"
#include "os/Os.h"

namespace mendaro {

enum class PatchState : int { NotFound = 0, Installed = 1, PendingReboot = 2, Staged = 3 };

// The user-facing text of a component-store state.
std::wstring PatchStateText(PatchState state);

struct OsEnvironment {
  bool affectedFamily = false;
  bool canPatchDirectly = false;
  bool is64 = false;
  bool isServer = false;
  bool isServerR2 = false;
  uint32_t major = 0, minor = 0;
  uint32_t servicePack = 0;
  std::wstring patchMapKey;
  std::wstring displayName;
};

struct PatchUpdate {
  const wchar_t* name;     // "KB4474419"
  const wchar_t* file;     // the catalogue's package file name
  const wchar_t* urlPath;  // path on the catalogue host before the file name
  // SHA-1 of the package: the catalogue names its files after their SHA-1, and that pinned
  // value (not the signature, which an unpatched Windows 7 may be unable to check) decides
  // whether a package may be installed.
  const char* sha1;
};

struct PatchSetRow {
  const wchar_t* osKey;
  PatchUpdate updates[2];  // the servicing-stack update first, then KB4474419
};

// The seven rows, in their fixed order.
const std::vector<PatchSetRow>& PatchSetTable();
const PatchSetRow* FindPatchSet(const std::wstring& osKey);

struct PatchItem {
  std::wstring name;
  PatchState state = PatchState::NotFound;
  uint32_t currentState = 0;
};

struct PatchStatus {
  bool found = false;
  bool allInstalled = false;
  bool anyPending = false;
  bool anyMissing = false;
  int count = 0;
  PatchItem items[4];
  std::wstring summary;
};

enum class Sha2Result : int { Ok = 0, Skipped = 1, NeedSp = 2, Failed = 3, NeedReboot = 4 };
const wchar_t* Sha2ResultWord(Sha2Result result);

// Percent and stage ("download" or "install") of a long step.
using Sha2Progress = std::function<void(int percent, const std::wstring& stage)>;

// Free operations.
bool DetectOsEnvironment(OsEnvironment& env, uint32_t* error = nullptr);
PatchState QueryCbsPackageState(const std::wstring& updateName, uint32_t* currentState);
// The KB number a package file or update name carries ("KB4474419"), or empty.
std::wstring KbNumberOf(const std::wstring& text);
// Joins a folder and a name: directly after a trailing "\" or "/", else with "\".
std::wstring JoinPath(const std::wstring& base, const std::wstring& name);

// Fixed locations and limits.
constexpr const wchar_t* kWin7LogFolder = L"C:\\ProgramData\\korvel\\RepairLog";
// Downloads, unpacked updates and the patch map: inside the protected work area, since the
// packages are run from there elevated.
constexpr const wchar_t* kSha2WorkFolder =
    L"C:\\ProgramData\\korvel\\RepairLog\\N5\\Mendaro\\Sha2Patch";
namespace sha2limits {
constexpr uint32_t kWusaMs = 5400000;          // 90 minutes
constexpr uint32_t kExpandMs = 600000;         // 10 minutes
constexpr uint32_t kDismAddMs = 3600000;       // 60 minutes
constexpr uint32_t kRestoreHealthMs = 1800000; // 30 minutes
constexpr uint32_t kCheckHealthMs = 600000;    // 10 minutes
constexpr uint32_t kSfcMs = 3600000;           // 60 minutes
constexpr uint32_t kSp1Ms = 10800000;          // 3 hours
}  // namespace sha2limits

class Sha2PatchEngine {
 public:
  // An empty folder means kSha2WorkFolder.
  explicit Sha2PatchEngine(const std::wstring& workFolder = L"");

  std::wstring workDir;
  std::wstring logPath;
  std::wstring lastError;
  OsEnvironment env;
  PatchStatus status;
  std::map<std::wstring, int> history;

  template <class... A>
  void WriteWin7Log(std::wstring_view format, const A&... args) {
    WriteWin7LogText(Fmt(format, args...));
  }
  void WriteWin7LogText(const std::wstring& text);

  // --- state
  bool EnsureWorkDir();
  bool CheckSystemEnvironment(OsEnvironment& out);
  bool IsWin7Sp0(const OsEnvironment* given = nullptr);
  bool QueryCurrentOsPatchStatus(PatchStatus& out);
  void LoadHistoryState();
  int HistoryState(const std::wstring& updateName) const;
  bool WritePatchMapJson();

  // --- download
  // Brings the package into the work folder and returns it verified and held (deny-write)
  // when its SHA-1 equals the pinned one: a package already there is reused only when it
  // verifies; a mismatch deletes the file and downloads once more.
  os::VerifiedFile ObtainPackage(const std::wstring& url, const std::wstring& destination,
                                 const std::string& pinnedSha1, const Sha2Progress& progress);
  bool DownloadFile(const std::wstring& url, const std::wstring& destination);
  bool DownloadFileWithProgress(const std::wstring& url, const std::wstring& destination,
                                const Sha2Progress& progress);
  bool DownloadAllPatches();
  bool DownloadCurrentOsPatches();

  // --- installation
  // Runs a command line hidden in the work folder, waiting at most limitMs (0: no limit).
  // True when the process ran to its end. At the limit the process is left running and the
  // object remembers that a servicing tool is still busy.
  bool RunCommand(const std::wstring& commandLine, uint32_t* exitCode, uint32_t limitMs);
  bool EnsureServiceAutoAndRunning(const std::wstring& serviceName);
  void CheckWindowsUpdateService();
  bool InstallMsu(const std::wstring& packagePath, uint32_t* exitCode);
  bool InstallMsuViaCab(const std::wstring& packagePath, const std::wstring& updateName = L"");
  bool RepairByErrorCode(uint32_t code);
  bool RepairComponentStore();
  bool InstallOneMsuWithRetry(const std::wstring& updateName, const std::wstring& packageFile);
  bool InstallPatchesSilent();
  Sha2Result InstallAndVerify();
  Sha2Result RunSha2PatchRepair();
  Sha2Result RunSha2PatchRepairTest();
  Sha2Result InstallWin7Sp1(const Sha2Progress& progress);

  // A servicing tool that this object started is still running past its limit.
  bool servicingToolStillRunning() const { return !stillRunning_.empty(); }

 private:
  void StateLine(const std::wstring& key, const wchar_t* word);
  void ResultLine(Sha2Result result);
  void AddManualAdvice(const std::wstring& packageFile, const std::wstring& updateName);
  void AppendLastError(const std::wstring& text);
  const PatchUpdate* UpdateOfFile(const std::wstring& packageFile) const;
  bool DownloadInto(const std::wstring& url, const std::wstring& destination,
                    const Sha2Progress* progress);

  std::wstring stillRunning_;  // command line of a servicing tool left running
};

// The pinned SHA-1 of a package or SP1 installer file name of the tables (compiled in), or
// empty for any other name.
std::string PinnedSha1Of(const std::wstring& fileName);
// The SP1 installer's file name for the architecture.
const wchar_t* Sp1InstallerFile(bool is64);

// Tests only: packages of their own making (named after their own SHA-1, as the catalogue
// names its files) in place of the fixed table and SP1 installer; null restores them.
void SetPatchSetTableForTest(const std::vector<PatchSetRow>* rows);
void SetSp1InstallerForTest(const wchar_t* file, const char* sha1);

// The catalogue download URL of a path that ends with the file name.
std::wstring CatalogUrl(const std::wstring& pathAndFile);
// The help page for patch installation errors.
std::wstring Win7PatchHelpPage();

}  // namespace mendaro
