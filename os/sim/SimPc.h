// A small simulated Windows PC for tests: in-memory file system with Windows paths
// (case-insensitive), a registry with both views, a service manager, programs that answer
// command lines, a virtual clock, scripted HTTP hosts and message-box answers.
//
//   sim::SimPc pc;                       // Windows 10 x64, 32-bit process (WOW64), CP 936
//   os::ScopedOs use(pc);
//   pc.AddProgram(L"pnputil", ...);
//
// Everything is guarded by one recursive lock, so engine code may call in from threads.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "os/Os.h"
#include "os/sim/sim_handles.h"

namespace sim {

class SimPc;
struct SimSystemTools;

// ------------------------------------------------------------------------------ clock
class SimClock : public os::Clock {
 public:
  explicit SimClock(SimPc& pc) : pc_(pc) {}
  os::LocalTime Now() override;
  uint64_t TickCount64() override;
  void Sleep(uint32_t milliseconds) override;

  // Sets the wall clock (local time) and keeps the tick count running.
  void SetLocalTime(int year, int month, int day, int hour, int minute, int second);
  void Advance(uint64_t milliseconds);
  // Called on every Sleep with the new tick count; scenario hooks (a service that finishes
  // starting) hang here.
  std::vector<std::function<void(uint64_t)>> onAdvance;

 private:
  SimPc& pc_;
  int64_t localMs_ = 0;  // milliseconds since 1601-01-01 local
  uint64_t tick_ = 1000000;
};

// ------------------------------------------------------------------------------ files
struct SimNode {
  std::wstring path;  // as created (original case), no trailing backslash
  bool isFolder = false;
  uint32_t attributes = 0;
  std::string data;
  uint64_t writeTime = 0;
  bool denyRead = false;   // listing or reading fails with access denied
  bool denyWrite = false;  // creating, writing or deleting inside fails with access denied
  bool locked = false;     // open by another process: deletion and writing fail (32)
  int denyWriteOpens = 0;  // streams open deny-write (a verified file held for running)
  int writeOpens = 0;      // streams open for writing
  bool inUse() const { return locked || denyWriteOpens > 0 || writeOpens > 0; }
  // Security facts: the owner's SID, the number of hard links, and whether the folder was
  // made with the protected ACL. A planted junction is a folder with kAttrReparsePoint.
  std::wstring owner = L"S-1-5-32-544";
  uint32_t links = 1;
  bool protectedAcl = false;
  // The ACL lets Users write or add files (a folder made with default security under
  // ProgramData); CheckFolder then reports OthersMayWrite whatever the owner.
  bool othersMayWrite = false;
  // A junction's target: every path that goes through it leads there instead.
  std::wstring junctionTarget;
  // Names of one file (hard links) share a group: writing one writes them all.
  uint64_t linkGroup = 0;
  // Which folder this is: a folder made anew (a planted one, one made after a removal) gets
  // a new number; a moved one keeps its own.
  uint64_t id = 0;
  // Held open by CreateHeldFolder: neither this folder nor one above it can be renamed or
  // removed meanwhile.
  int holds = 0;
};

class SimFiles : public os::Files {
 public:
  explicit SimFiles(SimPc& pc) : pc_(pc) {}
  std::optional<std::vector<os::FileEntry>> Find(const std::wstring& pattern,
                                                 uint32_t* error) override;
  std::optional<uint32_t> Attributes(const std::wstring& path) override;
  std::optional<uint64_t> Size(const std::wstring& path) override;
  bool CreateFolder(const std::wstring& path, uint32_t* error) override;
  bool RemoveFolder(const std::wstring& path, uint32_t* error) override;
  bool Delete(const std::wstring& path, uint32_t* error) override;
  // The simulated programs' copy (robocopy's); the engine copies through checked handles.
  bool Copy(const std::wstring& from, const std::wstring& to, bool overwrite, uint32_t* error);
  bool Move(const std::wstring& from, const std::wstring& to, bool replace,
            uint32_t* error) override;
  std::optional<std::string> ReadAll(const std::wstring& path, uint32_t* error) override;
  bool WriteAll(const std::wstring& path, const std::string& bytes, uint32_t* error) override;
  bool Append(const std::wstring& path, const std::string& bytes, uint32_t* error) override;
  bool CreateExclusive(const std::wstring& path, const std::string& bytes,
                       uint32_t* error) override;
  bool DiskSpace(const std::wstring& path, uint64_t* freeBytes, uint64_t* totalBytes,
                 uint32_t* error) override;
  std::optional<std::string> ReadPrefix(const std::wstring& path, size_t maxBytes,
                                        uint32_t* error) override;

  // Test set-up: folders are created with all their parents.
  SimNode& AddFolder(const std::wstring& path);
  SimNode& AddFile(const std::wstring& path, const std::string& bytes = {});
  // A second name for an existing file, as CreateHardLink makes: both report the link count
  // and a write through either changes both.
  SimNode& AddHardLink(const std::wstring& link, const std::wstring& existing);
  // The node of the name itself: junctions in the folders on the way are followed, the last
  // component is not.
  SimNode* Node(const std::wstring& path);
  // The path with the junctions on its way (not the last component) replaced by their targets.
  std::wstring Resolve(const std::wstring& path) const;
  // Copies a written file's bytes to its other names.
  void SyncLinks(const SimNode& written);
  std::string Contents(const std::wstring& path);  // empty when missing
  std::vector<std::wstring> ListAll() const;       // every path, sorted
  uint64_t freeBytes = 200ull << 30;
  uint64_t totalBytes = 500ull << 30;
  // Runs once, at the start of the next Find: a user who swaps a folder between a check and
  // the listing.
  std::function<void(const std::wstring& pattern)> beforeFind;

  static std::wstring Normalize(const std::wstring& path);
  static std::wstring Key(const std::wstring& path);
  static std::wstring Parent(const std::wstring& path);
  static std::wstring LastComponent(const std::wstring& path);

 private:
  bool CanWriteIn(const std::wstring& parentKey, uint32_t* error);
  void DropLink(const SimNode& removed);
  bool MoveFolder(const std::wstring& from, const std::wstring& to, uint32_t* error);
  bool HeldAtOrBelow(const std::wstring& key) const;
  SimPc& pc_;
  std::map<std::wstring, SimNode> nodes_;  // key: upper-cased normalized path
  uint64_t nextLinkGroup_ = 1;
};

// ------------------------------------------------------------------------------ registry
class SimRegistry : public os::Registry {
 public:
  explicit SimRegistry(SimPc& pc) : pc_(pc) {}
  bool KeyExists(os::RegRoot root, const std::wstring& path, os::RegView view) override;
  std::optional<os::RegValue> ReadValue(os::RegRoot root, const std::wstring& path,
                                        const std::wstring& name, os::RegView view,
                                        uint32_t* error) override;
  std::optional<std::vector<std::wstring>> EnumSubkeys(os::RegRoot root,
                                                       const std::wstring& path,
                                                       os::RegView view,
                                                       uint32_t* error) override;
  bool CreateKey(os::RegRoot root, const std::wstring& path, os::RegView view,
                 uint32_t* error) override;
  bool WriteValue(os::RegRoot root, const std::wstring& path, const std::wstring& name,
                  const os::RegValue& value, os::RegView view, uint32_t* error) override;

  // Test set-up in the given view (Default = the process's view).
  void SetString(os::RegRoot root, const std::wstring& path, const std::wstring& name,
                 const std::wstring& value, os::RegView view = os::RegView::Default);
  void SetDword(os::RegRoot root, const std::wstring& path, const std::wstring& name,
                uint32_t value, os::RegView view = os::RegView::Default);
  void SetRaw(os::RegRoot root, const std::wstring& path, const std::wstring& name,
              const os::RegValue& value, os::RegView view = os::RegView::Default);
  void RemoveValue(os::RegRoot root, const std::wstring& path, const std::wstring& name,
                   os::RegView view = os::RegView::Default);
  std::optional<std::wstring> GetString(os::RegRoot root, const std::wstring& path,
                                        const std::wstring& name,
                                        os::RegView view = os::RegView::Default);
  std::optional<uint32_t> GetDword(os::RegRoot root, const std::wstring& path,
                                   const std::wstring& name,
                                   os::RegView view = os::RegView::Default);
  // The physical path a view maps to ("SOFTWARE\WOW6432Node\..." for the 32-bit view).
  std::wstring Physical(os::RegRoot root, const std::wstring& path, os::RegView view) const;

 private:
  struct Key {
    std::wstring name;  // last component, original case
    std::map<std::wstring, std::pair<std::wstring, os::RegValue>> values;  // by upper name
    std::set<std::wstring> children;  // upper full keys
  };
  Key* Find(const std::wstring& physical);
  Key& Make(const std::wstring& physical);
  SimPc& pc_;
  std::map<std::wstring, Key> keys_;  // upper physical path
};

// ------------------------------------------------------------------------------ services
struct SimService {
  std::wstring serviceName;
  std::wstring displayName;
  uint32_t state = os::kServiceStopped;
  uint32_t startType = os::kStartDemand;
  std::wstring binaryPath;
  // Virtual milliseconds a start or stop stays pending before it completes.
  uint32_t startDelayMs = 0;
  uint32_t stopDelayMs = 0;
  bool failsToStart = false;  // START_PENDING, then back to STOPPED
  uint64_t pendingUntil = 0;
  uint32_t pendingTarget = 0;
  bool denyChange = false;  // opening it for a configuration change is denied (5)
  bool denyQueryConfig = false;  // its configuration cannot be read (5)
  // The process it runs in (of the handles area): it exits when the last service in it
  // stops. 0: none.
  uint32_t processId = 0;
  bool ignoresStop = false;  // a stop request is accepted and nothing happens
};

class SimServices : public os::Services {
 public:
  explicit SimServices(SimPc& pc) : pc_(pc) {}
  std::optional<std::vector<os::ServiceInfo>> Enumerate(uint32_t* error) override;
  std::optional<uint32_t> QueryState(const std::wstring& serviceName, uint32_t* error) override;
  std::optional<uint32_t> QueryStartType(const std::wstring& serviceName,
                                         uint32_t* error) override;
  bool SetStartType(const std::wstring& serviceName, uint32_t startType,
                    uint32_t* error) override;
  bool SetBinaryPath(const std::wstring& serviceName, const std::wstring& binaryPath,
                     uint32_t* error) override;

  SimService& Add(const std::wstring& serviceName, const std::wstring& displayName,
                  uint32_t state = os::kServiceStopped, uint32_t startType = os::kStartDemand);
  SimService* Get(const std::wstring& serviceName);
  void Remove(const std::wstring& serviceName);
  // What sc start / sc stop do to the service: 0 on success, else the Win32 error.
  uint32_t Start(const std::wstring& serviceName);
  uint32_t Stop(const std::wstring& serviceName);
  bool Stop(const std::wstring& serviceName, uint32_t* error) override;
  // Completes pending transitions whose time has come.
  void Tick(uint64_t now);
  bool failEnumerate = false;
  std::optional<uint32_t> QueryStartTypeForChange(const std::wstring& serviceName, Step* failedStep,
                                                  uint32_t* error) override;

 private:
  SimPc& pc_;
  std::vector<SimService> services_;
};

// ------------------------------------------------------------------------------ processes
struct ProgramCall {
  std::wstring application;  // as resolved
  std::wstring commandLine;  // the whole command line
  std::wstring arguments;    // the text after the program token
  std::vector<std::wstring> args;  // arguments split as the C runtime would
  std::wstring workingFolder;
  std::string output;        // bytes the program writes to stdout/stderr
  // Virtual time the program takes. RunAndWaitFor advances the clock by it, or only by its
  // limit when the program would take longer (it is then left running).
  uint64_t runsForMs = 0;
  SimPc* pc = nullptr;
  // Writes text in the console's code page (the PC's ANSI code page until chcp changes it).
  void Print(const std::wstring& text);
  // Standard input: what the program before it in a cmd pipeline wrote.
  std::string input;
  // The console output code page that chcp set; 0 = the PC's ANSI code page. Shared by every
  // program of one cmd run, as they share one console.
  uint32_t consoleCodePage = 0;
};

using Program = std::function<uint32_t(ProgramCall&)>;

struct ProcessRecord {
  enum class Kind { Captured, Waited, Console, ShellExecute };
  Kind kind;
  std::wstring application;
  std::wstring commandLine;
  std::wstring workingFolder;
};

class SimProcesses : public os::Processes {
 public:
  explicit SimProcesses(SimPc& pc) : pc_(pc) {}
  os::CapturedRun RunCaptured(const std::wstring& application, const std::wstring& commandLine,
                              bool keepOutput) override;
  os::ProgramRun RunAndWait(const std::wstring& application, const std::wstring& commandLine,
                            const std::wstring& workingFolder) override;
  bool StartInNewConsole(const std::wstring& application, const std::wstring& commandLine,
                         uint32_t* error) override;
  bool ShellExecute(const std::wstring& verb, const std::wstring& file,
                    const std::wstring& parameters, uint32_t* error) override;
  std::optional<std::wstring> OwnExecutablePath(uint32_t* error) override;
  bool TokenIsAdminMember() override { return isAdminMember; }
  std::optional<bool> TokenIsElevated() override { return isElevated; }
  os::ProgramRun RunAndWaitFor(const std::wstring& application, const std::wstring& commandLine,
                               const std::wstring& workingFolder, uint32_t timeoutMs) override;
  // Command lines of programs that RunAndWaitFor left running at their limit.
  std::vector<std::wstring> stillRunning;

  // A program, by its file name without folder and without ".exe" (case-insensitive).
  void Add(const std::wstring& name, Program program);
  bool Has(const std::wstring& name) const;
  std::wstring ExpandCmdVariables(const std::wstring& text);
  // Runs a command line the way cmd.exe /c would run the text after /c: "&", "&&", "||",
  // pipes, the redirections >, >>, >nul, 2>nul, 2>&1, echo, exit, a nested cmd /c and
  // programs by name.
  uint32_t RunCmdText(const std::wstring& text, ProgramCall& cmdCall);

  std::vector<ProcessRecord> history;
  std::vector<std::wstring> CommandLines(ProcessRecord::Kind kind) const;
  bool failPipe = false;
  bool failConsole = false;
  std::deque<uint32_t> shellExecuteResults;  // 0 = success, else the error; empty = success
  std::wstring exePath = L"C:\\Users\\user\\Downloads\\Mendaro_x86_v3.627.exe";
  bool isAdminMember = true;
  std::optional<bool> isElevated = true;

  static std::wstring BaseName(const std::wstring& path);
  static std::vector<std::wstring> SplitArgs(const std::wstring& text);
  // The first token of a command line (quoted or not) and the rest after one blank.
  static std::pair<std::wstring, std::wstring> FirstToken(const std::wstring& text);

 private:
  uint32_t Invoke(const std::wstring& name, ProgramCall& call, bool* found);
  ProgramCall MakeCall(const std::wstring& application, const std::wstring& commandLine,
                       const std::wstring& arguments, const std::wstring& workingFolder);
  SimPc& pc_;
  std::map<std::wstring, Program> programs_;
  uint64_t lastRunsForMs_ = 0;

 public:
  // Takes a program off the PC (a system without that tool).
  void Remove(const std::wstring& name);
};

// ------------------------------------------------------------------------------ http
struct SimHttpReply {
  uint32_t status = 200;
  std::string body;
  bool sendContentLength = true;
  std::optional<uint64_t> contentLengthOverride;  // a lying server
  uint32_t delayMs = 0;          // virtual time the answer takes
  std::string failAt;            // "WinHttpSendRequest", ... ; empty = answer
  uint32_t failError = 0;
  int failTimes = -1;            // with failAt: the first this many requests fail (-1: every one)
  bool throws = false;           // the request throws (a fault inside the transport)
  // Runs on the asking thread before the answer, outside the PC's lock: a server that keeps
  // the caller waiting in real time (the test decides until when).
  std::function<void()> beforeAnswer;
};

class SimHttp : public os::Http {
 public:
  explicit SimHttp(SimPc& pc) : pc_(pc) {}
  os::HttpResponse Get(const os::HttpRequest& request, const std::wstring& toFile) override;
  // A host answers every path unless a path is given; unknown hosts fail to resolve (12007).
  void Serve(const std::wstring& host, const std::wstring& path, SimHttpReply reply);
  void ServeHost(const std::wstring& host, SimHttpReply reply);
  std::vector<std::wstring> requests;  // "host/path"

 private:
  SimPc& pc_;
  std::map<std::wstring, SimHttpReply> routes_;  // "HOST" or "HOST/path"
};

// ------------------------------------------------------------------------------ system
class SimSystem : public os::System {
 public:
  explicit SimSystem(SimPc& pc) : pc_(pc) {}
  uint32_t AnsiCodePage() override;
  std::wstring DecodeAnsi(const std::string& bytes) override;
  bool IsWow64() override;
  bool Is64BitWindows() override;
  os::WindowsVersion Version() override;
  std::wstring FolderPath(os::Folder folder) override;
  std::optional<std::wstring> Environment(const std::wstring& name) override;
  os::LanguageIds Languages() override;
  os::PreferredLanguages PreferredUiLanguages(bool user) override;
  std::wstring ComputerName() override;
  std::wstring DecodeFromCodePage(const std::string& bytes, uint32_t codePage) override {
    return DecodeCodePage(bytes, codePage);
  }
  std::optional<os::WindowsVersion> ReadVersionRecord(uint32_t* error) override;
  bool IsServerR2() override { return serverR2; }
  void DebugOutput(const std::wstring& line) override;

  // Encodes text in the given code page (936 GBK, 1252, 65001 UTF-8, 437).
  static std::string EncodeCodePage(const std::wstring& text, uint32_t codePage);
  static std::wstring DecodeCodePage(const std::string& bytes, uint32_t codePage);

  uint32_t codePage = 936;
  bool windows64 = true;
  bool process64 = false;
  os::WindowsVersion version;
  os::LanguageIds languages{0x0804, 0x0804, 0x0804, 0x0804};
  std::vector<std::wstring> userPreferred{L"zh-CN"};
  std::vector<std::wstring> systemPreferred{L"zh-CN"};
  bool preferredFails = false;
  std::map<std::wstring, std::wstring> environment;  // upper-cased names
  std::wstring computerName = L"DESKTOP-SIM";
  bool versionUnreadable = false;  // neither version source answers (error 87)
  bool serverR2 = false;
  std::vector<std::wstring> debugOutput;

 private:
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ dialogs
struct ShownBox {
  std::wstring text, caption;
  uint32_t flags;
};

class SimDialogs : public os::Dialogs {
 public:
  explicit SimDialogs(SimPc& pc) : pc_(pc) {}
  int ShowMessageBox(void* owner, const std::wstring& text, const std::wstring& caption,
                 uint32_t flags) override;
  int AskChoice(void* owner, const std::wstring& text, const std::wstring& caption,
                const std::vector<std::wstring>& buttons, uint32_t icon) override;
  std::deque<int> answers;  // empty: the first button (OK, Yes, Retry)
  std::vector<ShownBox> shown;
  // Questions with buttons of their own: answered by a button's caption (empty or unknown:
  // closed without a choice, -1); an empty queue chooses the last button.
  std::deque<std::wstring> choiceAnswers;
  struct ShownChoice {
    std::wstring text, caption;
    std::vector<std::wstring> buttons;
    uint32_t icon = 0;
  };
  std::vector<ShownChoice> choices;

 private:
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ machine facts
class SimMachine : public os::MachineFacts {
 public:
  explicit SimMachine(SimPc& pc) : pc_(pc) {}
  std::optional<os::WindowsVersion> RtlVersion() override;
  uint16_t NativeArchitecture() override;
  std::optional<std::wstring> ComputerNameOf(os::NameKind kind) override;
  std::optional<os::MemoryStatus> Memory() override;
  bool ProcessorFeature(uint32_t feature) override;
  os::CpuidRegisters Cpuid(uint32_t leaf) override;
  std::optional<uint32_t> CodeIntegrityOptions() override;
  int SystemMetric(int index) override;
  std::optional<os::LocalTime> FileTimeToLocal(uint64_t fileTimeUtc) override;

  // The version call answers with the PC's version (SimSystem::version) unless it fails.
  bool rtlVersionFails = false;
  uint16_t architecture = os::kArchAmd64;
  std::optional<std::wstring> dnsHostName = L"DESKTOP-SIM";
  std::optional<std::wstring> dnsFullName = L"DESKTOP-SIM.corp.example";
  std::optional<os::MemoryStatus> memory = os::MemoryStatus{16ull << 30, 9ull << 30};
  std::set<uint32_t> processorFeatures;
  std::map<uint32_t, os::CpuidRegisters> cpuid;  // missing leaves read as zeros
  std::optional<uint32_t> codeIntegrityOptions;  // nullopt: the query fails
  std::map<int, int> metrics;
  int utcOffsetMinutes = 480;  // the PC's time zone (UTC+8), no daylight saving
  bool localTimeFails = false;

 private:
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ security
class SimSecurity : public os::Security {
 public:
  explicit SimSecurity(SimPc& pc) : pc_(pc) {}
  os::ElevationType TokenElevationType() override { return elevationType; }
  os::FolderTrust CheckFolder(const std::wstring& path, uint32_t* error) override;
  bool CreateProtectedFolder(const std::wstring& path, uint32_t* error) override;
  // The folder made anew with the protected ACL and marked held until the object goes; its
  // path is the name with the junctions on the way resolved.
  std::unique_ptr<os::HeldFolder> CreateHeldFolder(const std::wstring& path, uint32_t* error) override;
  std::unique_ptr<os::HeldFolder> HoldFolder(const std::wstring& path, uint32_t* error) override;
  bool WriteNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                    uint32_t* error) override;
  bool ProtectFolder(const std::wstring& path, uint32_t* error) override;
  bool DeleteChecked(const std::wstring& path, uint32_t* error) override;
  std::unique_ptr<os::FileStream> OpenReadNoLinks(const std::wstring& path,
                                                  uint32_t* error) override;
  // Recorded in procs().history as a ShellExecute with its working folder; answered from
  // procs().shellExecuteResults like ShellExecute.
  bool RunElevated(const std::wstring& file, const std::wstring& parameters,
                   const std::wstring& workingFolder, uint32_t* error) override;
  // RunAndWait; a program that advances the virtual clock past the limit counts as still
  // running at the limit.
  os::ProgramRun RunAndWaitAtMost(const std::wstring& application,
                                  const std::wstring& commandLine,
                                  const std::wstring& workingFolder, uint32_t timeoutMs) override;
  // The held file is marked locked (deleting and writing fail with 32) and recorded in
  // adminOnlyFiles (its DACL holds only SYSTEM and Administrators).
  bool HoldAdminLock(const std::wstring& path, uint64_t* token, uint32_t* error) override;
  std::optional<std::string> FolderIdentity(const std::wstring& path, uint32_t* error) override;
  void ReleaseAdminLock(uint64_t token) override;
  std::set<std::wstring> adminOnlyFiles;  // SimFiles::Key of each path

  os::ElevationType elevationType = os::ElevationType::Full;
  // Set-up helpers for planted things.
  static constexpr const wchar_t* kUserSid = L"S-1-5-21-1000-2000-3000-1001";
  // The administrator's own account (not the Administrators group): what takeown without /a
  // makes the owner.
  static constexpr const wchar_t* kAdminUserSid = L"S-1-5-21-1000-2000-3000-500";
  // A junction a user made; with a target, paths through it lead there.
  void PlantJunction(const std::wstring& path, const std::wstring& target = {});
  void PlantUserFolder(const std::wstring& path);
  // A folder of a trusted owner whose ACL lets Users add files.
  void PlantUsersWritableFolder(const std::wstring& path);

 private:
  std::map<uint64_t, std::wstring> adminLocks_;
  uint64_t nextAdminLock_ = 1;
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ streams
class SimStreams : public os::Streams {
 public:
  explicit SimStreams(SimPc& pc) : pc_(pc) {}
  std::unique_ptr<os::FileStream> Open(const std::wstring& path, os::StreamMode mode,
                                       uint32_t* error) override;
  // Writes fail with this error once a stream has written this many bytes (a full disk).
  std::optional<uint64_t> failWritesAfter;
  uint32_t failWriteError = 112;  // ERROR_DISK_FULL
  uint64_t reads = 0;             // Read calls on every stream so far

 private:
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ scripts
struct DetachedStart {
  std::wstring application, commandLine, workingFolder;
  std::string scriptBytes;  // the batch named on the command line, as it stood at the start
};

class SimScripts : public os::Scripts {
 public:
  explicit SimScripts(SimPc& pc) : pc_(pc) {}
  uint32_t OemCodePage() override;
  std::optional<std::string> EncodeExactly(const std::wstring& text, uint32_t codePage) override;
  std::optional<std::wstring> ShortPath(const std::wstring& path) override;
  bool StartDetached(const std::wstring& application, const std::wstring& commandLine,
                     const std::wstring& workingFolder, uint32_t* error) override;

  uint32_t oemCodePage = 936;
  std::map<std::wstring, std::wstring> shortPaths;  // upper-cased long path -> short form
  uint32_t startError = 0;                           // non-zero: StartDetached fails with it
  std::vector<DetachedStart> started;

 private:
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ launcher
struct LaunchRecord {
  std::wstring verb, file, parameters, workingFolder;
  bool hidden = false;
  bool asDesktopUser = false;  // OpenAsDesktopUser rather than ShellRunAndWait
};

class SimLauncher : public os::Launcher {
 public:
  explicit SimLauncher(SimPc& pc) : pc_(pc) {}
  std::optional<std::wstring> CurrentFolder(uint32_t* error) override;
  // Runs the file as the program of the PC's table that has its base name (through
  // SimProcesses::RunAndWait, so it appears in procs().history too).
  os::ShellRun ShellRunAndWait(const std::wstring& verb, const std::wstring& file,
                               const std::wstring& parameters, const std::wstring& workingFolder,
                               bool hidden) override;
  bool OpenAsDesktopUser(const std::wstring& target, uint32_t* error) override;

  std::wstring currentFolder = L"C:\\Users\\user\\Downloads";  // empty: cannot be read
  std::deque<uint32_t> shellRunErrors;   // 0 = starts, else the error; empty = starts
  bool noProcessHandle = false;          // the shell starts it but hands back no process
  std::deque<uint32_t> desktopOpenErrors;  // 0 = opens; empty = opens
  std::vector<LaunchRecord> history;

 private:
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ devices
// A device the simulated PC can open: its control requests are answered by a script that
// sees the code, the input and the output size (tests build real descriptor layouts).
using SimIoControl =
    std::function<os::DeviceAnswer(uint32_t code, const std::string& input, uint32_t outputSize)>;

struct SimDevice {
  SimIoControl control;          // null: every request fails with 1 (invalid function)
  bool refuseReadWrite = false;  // only the write-only open succeeds
  bool refuseOpen = false;       // both opens fail with access denied
};

class SimDevices : public os::Devices {
 public:
  explicit SimDevices(SimPc& pc) : pc_(pc) {}
  os::DeviceAnswer DosDeviceNames() override;
  os::DeviceAnswer DosDeviceTargets(const std::string& name) override;
  std::optional<std::vector<os::UsbPresentDevice>> PresentUsbDevices(uint32_t* error) override;
  std::optional<std::vector<std::wstring>> InterfacePaths(os::DeviceInterfaceClass kind,
                                                          uint32_t* error) override;
  os::DeviceHandle OpenDevice(const std::wstring& path, os::DeviceAccess access,
                              uint32_t* error) override;
  os::DeviceAnswer IoControl(os::DeviceHandle device, uint32_t code, const std::string& input,
                             uint32_t outputSize) override;
  void CloseDevice(os::DeviceHandle device) override;
  std::optional<std::vector<os::DeviceNodeFacts>> UsbTreeNodes(uint32_t* error) override;

  // Test set-up. DOS names in listing order; a name with no targets fails its target query
  // with 2 (file not found).
  void AddDosDevice(const std::string& name, std::vector<std::string> targets);
  void RemoveDosDevice(const std::string& name);
  // Replaces the name list with raw bytes exactly as given (malformed lists).
  std::optional<std::string> rawDosNames;
  uint32_t failDosNames = 0;  // non-zero: the list query fails with this error

  std::vector<os::UsbPresentDevice> usbDevices;
  uint32_t failUsbDevices = 0;
  std::map<os::DeviceInterfaceClass, std::vector<std::wstring>> interfaces;
  std::map<os::DeviceInterfaceClass, uint32_t> failInterfaces;
  SimDevice& AddDevice(const std::wstring& path);  // opened by path, case-insensitive
  // The Plug and Play nodes of the USB tree, as UsbTreeNodes lists them.
  std::vector<os::DeviceNodeFacts> treeNodes;
  uint32_t failTreeNodes = 0;

  // What the engine did: every open (path, access) and the handles still open.
  std::vector<std::pair<std::wstring, os::DeviceAccess>> opened;
  size_t OpenHandles() const { return open_.size(); }

 private:
  SimPc& pc_;
  std::vector<std::pair<std::string, std::vector<std::string>>> dos_;
  std::map<std::wstring, SimDevice> devices_;  // upper-cased path
  std::map<os::DeviceHandle, std::wstring> open_;
  os::DeviceHandle next_ = 0x100;
};

// ------------------------------------------------------------------------------ lock libraries
// Scripted client libraries of the three dongle families, following the libraries' record
// sizes and codes. A family's library loads only from a file that exists on the PC.
struct SimNorva4Lock {
  uint32_t index = 0, version = 0x20000;
  std::string deviceId = std::string(8, '\x11');
  std::string atr;
  uint32_t openError = 0, closeError = 0;
  std::map<uint32_t, std::string> controls;  // code -> answer; a missing code fails with 2
};

struct SimNorva4Library : os::Norva4Library {
  uint32_t Enum(std::string* records, uint32_t* size) override;
  uint32_t Open(std::string& record) override;
  uint32_t Control(std::string& record, uint32_t code, std::string& output,
                   uint32_t* returned) override;
  uint32_t Close(std::string& record) override;
  std::vector<SimNorva4Lock> locks;
  uint32_t sizeResult = 0;                  // the answer of the size query (0 or 17 go on)
  std::optional<uint32_t> sizeOverride;     // a size that is not 92 per lock
  uint32_t listResult = 0;
  std::vector<uint32_t> opened, closed;     // indexes

 private:
  SimNorva4Lock* Find(const std::string& record);
};

struct SimNorvaELock {
  uint32_t index = 0;
  std::string serial, vendorDescription, developerId;  // what the context carries
  std::map<uint32_t, std::string> controls;             // code -> answer; missing fails with 1
  uint32_t closeError = 0;                              // non-zero: the close fails
};

struct SimNorvaELibrary : os::NorvaELibrary {
  bool OpenFirstDevice(std::string& context, uint64_t* device, uint32_t* lastError) override;
  bool OpenNextDevice(std::string& context, uint64_t* device, uint32_t* lastError) override;
  bool Control(uint64_t device, uint32_t code, std::string& output, uint32_t* returned,
               uint32_t* lastError) override;
  bool Close(uint64_t device, uint32_t* lastError) override;
  std::vector<SimNorvaELock> locks;
  uint32_t firstError = 0;       // non-zero: the first open fails with it
  uint32_t nextError = 0;        // non-zero: the open after the last device fails with it, not 9
  std::vector<uint32_t> contextSizes;  // the size word of every context handed in
  size_t openDevices = 0;

 private:
  bool OpenAt(size_t at, std::string& context, uint64_t* device, uint32_t* lastError);
  size_t position_ = 0;
};

struct SimPellinLock {
  uint32_t productId = 0x2E7B0071;
  std::string serial;  // of the enumeration record
  std::string usbPath = "\\\\?\\hid#vid_2e7b&pid_0071#1";
  uint32_t protocolId = 1, locationId = 0;
  uint32_t openError = 0;
  bool zeroHandle = false;
  uint32_t infoError = 0;
  std::string infoSerial = std::string(16, '\x22');
  uint32_t productionTime = 0, totalCapacity = 0, freeCapacity = 0, version = 0, upgradeCode = 0;
  uint8_t upgradeControl = 0, statusFlags = 0;
  uint32_t closeError = 0;
};

struct SimPellinLibrary : os::PellinLibrary {
  uint32_t Enum(std::string& records, uint32_t limit, uint32_t* count) override;
  uint32_t Open(const std::string& record, uint32_t flags, uint64_t* handle) override;
  uint32_t GetDeviceInfo(uint64_t handle, uint32_t infoClass, std::string& info) override;
  uint32_t Close(uint64_t handle) override;
  std::optional<std::wstring> Message(uint32_t code, bool primaryLanguage) override;
  std::vector<SimPellinLock> locks;
  uint32_t enumError = 0;
  std::map<uint32_t, std::wstring> primaryMessages, secondaryMessages;
  std::map<uint64_t, size_t> open;  // handle -> lock
  uint32_t lastInfoClass = 0, lastInfoSize = 0;

 private:
  uint64_t next_ = 0x5000;
};

class SimLockLibraries : public os::LockLibraries {
 public:
  explicit SimLockLibraries(SimPc& pc) : pc_(pc) {}
  std::shared_ptr<os::Norva4Library> LoadNorva4(const std::wstring& path, uint32_t* error) override;
  std::shared_ptr<os::NorvaELibrary> LoadNorvaE(const std::wstring& path, uint32_t* error) override;
  std::shared_ptr<os::PellinLibrary> LoadPellin(const std::wstring& path, uint32_t* error) override;

  // Test set-up: the scripted library a family's file loads as (null: the file is not a
  // loadable library, 193).
  std::shared_ptr<SimNorva4Library> norva4 = std::make_shared<SimNorva4Library>();
  std::shared_ptr<SimNorvaELibrary> norvaE = std::make_shared<SimNorvaELibrary>();
  std::shared_ptr<SimPellinLibrary> pellin = std::make_shared<SimPellinLibrary>();
  std::vector<std::wstring> loaded;  // every path a load was asked for

 private:
  bool Loadable(const std::wstring& path, bool present, uint32_t* error);
  SimPc& pc_;
};

// ------------------------------------------------------------------------------ verification
// Hashes are computed from the simulated file's bytes; signatures are scripted.
std::string Sha1Hex(const std::string& bytes);
std::string Sha256Hex(const std::string& bytes);

struct SimSignature {
  uint32_t trustResult = os::trust::kNoSignature;
  std::wstring signerSubject;
  // The version resource the file carries (it travels with the bytes like the signature).
  std::wstring productName;
  std::wstring originalFilename;
  std::wstring fileVersion;
};

class SimVerification : public os::Verification {
 public:
  explicit SimVerification(SimPc& pc) : pc_(pc) {}
  os::VerifiedFile Verify(const std::wstring& path, bool checkSignature) override;
  // The answer for one path, or for every file with exactly these bytes (wherever a download
  // puts it). A path answer wins. Files with neither are unsigned.
  void SignPath(const std::wstring& path, SimSignature signature);
  void SignContent(const std::string& bytes, SimSignature signature);
  std::optional<uint32_t> hashFailure;  // hashing fails with this error
  std::vector<std::wstring> verified;    // paths in the order they were verified

 private:
  SimPc& pc_;
  std::map<std::wstring, SimSignature> byPath_;    // upper-cased normalized path
  std::map<std::string, SimSignature> bySha256_;
};

// ------------------------------------------------------------------------------ the PC
class SimPc : public os::Os {
 public:
  os::MachineFacts& machine() override { return machine_; }
  SimMachine& facts() { return machine_; }
  SimPc();
  os::Clock& clock() override { return clock_; }
  os::Files& files() override { return files_; }
  os::Registry& registry() override { return registry_; }
  os::Services& services() override { return services_; }
  os::Processes& processes() override { return processes_; }
  os::Http& http() override { return http_; }
  os::System& system() override { return system_; }
  os::Dialogs& dialogs() override { return dialogs_; }
  os::Security& security() override { return security_; }
  os::Launcher& launcher() override { return launcher_; }
  SimLauncher& launch() { return launcher_; }
  os::Handles& handles() override { return handles_; }
  os::Devices& devices() override { return devices_; }
  os::LockLibraries& lockLibraries() override { return lockLibraries_; }
  os::Streams& streams() override { return streams_; }
  os::Verification& verification() override { return verification_; }
  os::Scripts& scripts() override { return scripts_; }
  SimScripts& script() { return scripts_; }

  SimClock& simClock() { return clock_; }
  SimFiles& fs() { return files_; }
  SimRegistry& reg() { return registry_; }
  SimServices& svc() { return services_; }
  SimProcesses& procs() { return processes_; }
  SimHttp& net() { return http_; }
  SimSystem& sys() { return system_; }
  SimDialogs& boxes() { return dialogs_; }
  SimSecurity& sec() { return security_; }
  SimDevices& dev() { return devices_; }
  SimLockLibraries& locks() { return lockLibraries_; }
  SimStreams& simStreams() { return streams_; }
  SimVerification& trust() { return verification_; }

  std::recursive_mutex& lock() { return lock_; }

  // Convenience: the repair log file of a level ("info", "error", "dbg") for the clock's day.
  std::wstring RepairLogPath(const std::wstring& level);
  std::wstring RepairLogText(const std::wstring& level);  // decoded, BOM stripped

 private:
  SimMachine machine_{*this};
  std::recursive_mutex lock_;
  SimClock clock_;
  SimFiles files_;
  SimRegistry registry_;
  SimServices services_;
  SimProcesses processes_;
  SimHttp http_;
  SimSystem system_;
  SimDialogs dialogs_;
  SimSecurity security_;
  SimLauncher launcher_{*this};
  SimDevices devices_;
  SimLockLibraries lockLibraries_;
  SimStreams streams_;
  SimVerification verification_;
  SimScripts scripts_{*this};

 public:
  // pnputil, takeown, icacls and netsh (os/sim/programs/system_tools.h).
  SimSystemTools& tools() { return *tools_; }

 private:
  std::shared_ptr<SimSystemTools> tools_;

 public:
  // Processes and their handles (os/sim/sim_handles.h).
  SimHandles& hnd() { return handles_; }

 private:
  SimHandles handles_{*this};
};

// Registers the system's own command-line programs (sc, robocopy, ...) on a new PC; tests may
// replace any of them with pc.procs().Add.
void InstallSystemPrograms(SimPc& pc);

}  // namespace sim
