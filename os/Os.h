// The one seam between the engine and the machine.
//
// Every contact of engine code with Windows goes through the object that os() returns.
// The product installs the Win32 implementation at start; tests install a simulated PC
// (os/sim) for their own scope. Calls are named after what they do, not after the Win32
// function behind them; Win32 error codes keep their Windows values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/os_handles.h"

namespace os {

// Win32 error codes the engine looks at.
namespace err {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kFileExists = 80;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kServiceDoesNotExist = 1060;
constexpr uint32_t kCancelled = 1223;
constexpr uint32_t kSharingViolation = 32;
constexpr uint32_t kStillActive = 259;
}  // namespace err

// ---------------------------------------------------------------------------------------
// clock
struct LocalTime {
  int year = 1601, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
  int dayOfWeek = 0;  // 0 = Sunday
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() = 0;
  virtual uint64_t TickCount64() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};

// ---------------------------------------------------------------------------------------
// files
constexpr uint32_t kAttrReadOnly = 0x1;
constexpr uint32_t kAttrHidden = 0x2;
constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;
constexpr uint32_t kAttrNormal = 0x80;
constexpr uint32_t kAttrReparsePoint = 0x400;

struct FileEntry {
  std::wstring name;  // the last component only
  bool isFolder = false;
  uint32_t attributes = 0;
  uint64_t size = 0;
  uint64_t lastWriteTime = 0;  // 100-ns intervals since 1601-01-01 UTC (FILETIME)
};

class Files {
 public:
  virtual ~Files() = default;
  // Wildcard search ("C:\dir\*.log"), entries in the order the system returns them
  // ("." and ".." included where the system lists them). nullopt with *error on failure;
  // a pattern that matches nothing gives nullopt with kFileNotFound, as FindFirstFile does.
  virtual std::optional<std::vector<FileEntry>> Find(const std::wstring& pattern,
                                                     uint32_t* error) = 0;
  // Attributes of a file or folder, nullopt when it does not exist or cannot be read.
  virtual std::optional<uint32_t> Attributes(const std::wstring& path) = 0;
  virtual std::optional<uint64_t> Size(const std::wstring& path) = 0;
  // Creates one folder (the parent must exist).
  virtual bool CreateFolder(const std::wstring& path, uint32_t* error) = 0;
  virtual bool RemoveFolder(const std::wstring& path, uint32_t* error) = 0;
  virtual bool Delete(const std::wstring& path, uint32_t* error) = 0;
  virtual bool Move(const std::wstring& from, const std::wstring& to, bool replace,
                    uint32_t* error) = 0;
  virtual std::optional<std::string> ReadAll(const std::wstring& path, uint32_t* error) = 0;
  // Creates or truncates.
  virtual bool WriteAll(const std::wstring& path, const std::string& bytes,
                        uint32_t* error) = 0;
  // Opens for binary append (creating the file when missing) and writes the bytes.
  virtual bool Append(const std::wstring& path, const std::string& bytes,
                      uint32_t* error) = 0;
  // Creates a new file and fails when it exists already.
  virtual bool CreateExclusive(const std::wstring& path, const std::string& bytes,
                               uint32_t* error) = 0;
  // Free bytes available to the caller (quotas applied) and total bytes of the volume
  // holding the path.
  virtual bool DiskSpace(const std::wstring& path, uint64_t* freeBytes, uint64_t* totalBytes,
                         uint32_t* error) = 0;

  // At most the first maxBytes of a file (for files whose size a user controls).
  virtual std::optional<std::string> ReadPrefix(const std::wstring& path, size_t maxBytes,
                                                uint32_t* error) = 0;
  bool Exists(const std::wstring& path) { return Attributes(path).has_value(); }
  bool IsFolder(const std::wstring& path) {
    auto a = Attributes(path);
    return a && (*a & kAttrDirectory);
  }
};

// ---------------------------------------------------------------------------------------
// registry
enum class RegRoot { LocalMachine, CurrentUser };
// Default is the process's own view; the others are KEY_WOW64_32KEY / KEY_WOW64_64KEY.
enum class RegView { Default, Bits32, Bits64 };

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegExpandSz = 2;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;
constexpr uint32_t kRegMultiSz = 7;
constexpr uint32_t kRegQword = 11;

struct RegValue {
  uint32_t type = 0;
  std::string data;  // the raw bytes as the registry stores them (strings as UTF-16LE)
};

class Registry {
 public:
  virtual ~Registry() = default;
  virtual bool KeyExists(RegRoot root, const std::wstring& path, RegView view) = 0;
  virtual std::optional<RegValue> ReadValue(RegRoot root, const std::wstring& path,
                                            const std::wstring& name, RegView view,
                                            uint32_t* error) = 0;
  virtual std::optional<std::vector<std::wstring>> EnumSubkeys(RegRoot root,
                                                               const std::wstring& path,
                                                               RegView view,
                                                               uint32_t* error) = 0;
  virtual bool CreateKey(RegRoot root, const std::wstring& path, RegView view,
                         uint32_t* error) = 0;
  virtual bool WriteValue(RegRoot root, const std::wstring& path, const std::wstring& name,
                          const RegValue& value, RegView view, uint32_t* error) = 0;
};

// ---------------------------------------------------------------------------------------
// services
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceContinuePending = 5;
constexpr uint32_t kServicePausePending = 6;
constexpr uint32_t kServicePaused = 7;

constexpr uint32_t kStartBoot = 0;
constexpr uint32_t kStartSystem = 1;
constexpr uint32_t kStartAuto = 2;
constexpr uint32_t kStartDemand = 3;
constexpr uint32_t kStartDisabled = 4;

struct ServiceInfo {
  std::wstring serviceName;
  std::wstring displayName;
  uint32_t state = 0;
  uint32_t processId = 0;  // of a running service; 0 when stopped
};

class Services {
 public:
  virtual ~Services() = default;
  // Win32 services in every state.
  virtual std::optional<std::vector<ServiceInfo>> Enumerate(uint32_t* error) = 0;
  virtual std::optional<uint32_t> QueryState(const std::wstring& serviceName,
                                             uint32_t* error) = 0;
  virtual std::optional<uint32_t> QueryStartType(const std::wstring& serviceName,
                                                 uint32_t* error) = 0;
  // Changes only the start type; everything else of the configuration stays.
  virtual bool SetStartType(const std::wstring& serviceName, uint32_t startType,
                            uint32_t* error) = 0;
  // Changes only the binary path (written as given, unexpanded).
  virtual bool SetBinaryPath(const std::wstring& serviceName, const std::wstring& binaryPath,
                             uint32_t* error) = 0;
  // The start type read through a handle opened for changing the configuration (query and
  // change rights), so that a caller about to change it learns which call fails: *failedStep
  // names it and *error holds its Win32 error.
  enum class Step { None, OpenManager, OpenService, QueryConfig };
  virtual std::optional<uint32_t> QueryStartTypeForChange(const std::wstring& serviceName,
                                                          Step* failedStep, uint32_t* error) = 0;
  // Asks the service manager to stop the service (SERVICE_CONTROL_STOP); does not wait.
  virtual bool Stop(const std::wstring& serviceName, uint32_t* error) = 0;
};

// ---------------------------------------------------------------------------------------
// processes
struct CapturedRun {
  enum class Stage { Done, PipeFailed, CreateFailed };
  Stage stage = Stage::CreateFailed;
  uint32_t error = 0;            // Win32 error of the failing stage
  uint32_t exitCode = 0xFFFFFFFF;
  std::string output;            // raw bytes of stdout and stderr together, undecoded
};

struct ProgramRun {
  bool started = false;
  uint32_t error = 0;
  uint32_t exitCode = 0xFFFFFFFF;
  bool timedOut = false;  // RunAndWaitFor only: the program was still running at the limit
};

class Processes {
 public:
  virtual ~Processes() = default;
  // Runs a command line hidden (CREATE_NO_WINDOW) with stdout and stderr through one pipe,
  // waits without a time limit. `application` is the absolute path of the program to start
  // (the command line keeps its own first token). With keepOutput false the output is read
  // and dropped.
  virtual CapturedRun RunCaptured(const std::wstring& application,
                                  const std::wstring& commandLine, bool keepOutput) = 0;
  // Starts a program hidden in a working folder (empty = inherit), no handles inherited,
  // waits without a time limit.
  virtual ProgramRun RunAndWait(const std::wstring& application,
                                const std::wstring& commandLine,
                                const std::wstring& workingFolder) = 0;
  // Opens a new visible console window running the command line; does not wait.
  virtual bool StartInNewConsole(const std::wstring& application,
                                 const std::wstring& commandLine, uint32_t* error) = 0;
  // Shell-executes a file with a verb ("open", "runas"), shown normally; does not wait.
  virtual bool ShellExecute(const std::wstring& verb, const std::wstring& file,
                            const std::wstring& parameters, uint32_t* error) = 0;
  virtual std::optional<std::wstring> OwnExecutablePath(uint32_t* error) = 0;
  // Token checks of the current process.
  virtual bool TokenIsAdminMember() = 0;
  virtual std::optional<bool> TokenIsElevated() = 0;
  // As RunAndWait, but waits at most timeoutMs. At the limit the program is left running
  // (a servicing tool cut off half-way can leave Windows unbootable): timedOut is set and
  // exitCode is 259 (STILL_ACTIVE).
  virtual ProgramRun RunAndWaitFor(const std::wstring& application,
                                   const std::wstring& commandLine,
                                   const std::wstring& workingFolder, uint32_t timeoutMs) = 0;
};

// ---------------------------------------------------------------------------------------
// http
struct HttpRequest {
  std::wstring host;
  uint16_t port = 443;
  std::wstring path = L"/";
  bool https = true;
  std::wstring userAgent;
  uint32_t resolveTimeoutMs = 15000;
  uint32_t connectTimeoutMs = 15000;
  uint32_t sendTimeoutMs = 30000;
  uint32_t receiveTimeoutMs = 30000;
  // WINHTTP_OPTION_SECURE_PROTOCOLS flags; 0 leaves the system's default.
  uint32_t secureProtocols = 0;
  // Bytes of body taken at most (0: no limit), in memory or into the file; reading stops
  // there with bodyCapped. A server that sends without end must not fill the memory or disk.
  uint64_t maxBodyBytes = 0;
  // The whole exchange ends after this long (0: only the per-call time-outs), reported as
  // 12002 with failedCall "total time": a server that trickles bytes cannot hold it for ever.
  uint32_t totalTimeoutMs = 0;
  // Called after each chunk of the body with the bytes so far and the announced length.
  std::function<void(uint64_t received, std::optional<uint64_t> length)> onProgress;
};

struct HttpResponse {
  bool ok = false;                // the request completed and a status line came back
  uint32_t status = 0;
  std::string body;               // empty when the body went to a file
  std::optional<uint64_t> contentLength;
  uint64_t bytesReceived = 0;
  std::string failedCall;         // the name of the failing WinHTTP call
  uint32_t error = 0;             // its error code
  // With ok true, a non-empty failedCall means the body broke off after the status line
  // (reading or writing the file failed); body/bytesReceived hold what arrived.
  bool bodyCapped = false;         // reading stopped at maxBodyBytes; body holds that much
};

class Http {
 public:
  virtual ~Http() = default;
  // One GET; with a non-empty toFile the body is streamed into that file (created new: the
  // call fails at CreateFileW with kFileExists when anything stands at the name, a link
  // included) instead of being kept in memory. Certificates are always validated; a
  // time-out is reported as 12002 (ERROR_WINHTTP_TIMEOUT) whichever call it hit.
  virtual HttpResponse Get(const HttpRequest& request, const std::wstring& toFile) = 0;
};

// ---------------------------------------------------------------------------------------
// system facts
enum class Folder { Windows, System, ProgramFiles, ProgramFilesX86, ProgramData, Temp };

struct WindowsVersion {
  uint32_t major = 10, minor = 0, build = 19045;
  uint32_t servicePackMajor = 0;
  uint16_t productType = 1;  // 1 workstation, 2 domain controller, 3 server
  std::wstring csdVersion;
};

struct LanguageIds {
  uint16_t userUi = 0, systemUi = 0, userLang = 0, systemLang = 0;
};

// The preferred UI language list as the system hands it over: whether the call worked,
// and the buffer (names separated and ended by zeros) of the size the system asked for.
struct PreferredLanguages {
  bool ok = false;
  std::wstring buffer;
};

class System {
 public:
  virtual ~System() = default;
  virtual uint32_t AnsiCodePage() = 0;
  // Decodes bytes from the ANSI code page (whole text at once).
  virtual std::wstring DecodeAnsi(const std::string& bytes) = 0;
  virtual bool IsWow64() = 0;
  virtual bool Is64BitWindows() = 0;
  virtual WindowsVersion Version() = 0;
  virtual std::wstring FolderPath(Folder folder) = 0;
  virtual std::optional<std::wstring> Environment(const std::wstring& name) = 0;
  virtual LanguageIds Languages() = 0;
  virtual PreferredLanguages PreferredUiLanguages(bool user) = 0;
  virtual std::wstring ComputerName() = 0;
  // Decodes bytes from a given code page (output of a console whose code page chcp set).
  virtual std::wstring DecodeFromCodePage(const std::string& bytes, uint32_t codePage) = 0;
  // The version record from RtlGetVersion, or from GetVersionExW when that is missing or
  // fails; nullopt with *error when neither answers.
  virtual std::optional<WindowsVersion> ReadVersionRecord(uint32_t* error) = 0;
  // GetSystemMetrics(SM_SERVERR2) is non-zero.
  virtual bool IsServerR2() = 0;
  // A line for an attached debugger (OutputDebugString).
  virtual void DebugOutput(const std::wstring& line) = 0;
};

// ---------------------------------------------------------------------------------------
// machine facts: what identifies the PC (version call, names, memory, processor, metrics)
struct MemoryStatus {
  uint64_t totalPhys = 0;
  uint64_t availPhys = 0;
};

struct CpuidRegisters {
  uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};

enum class NameKind { NetBios, DnsHostname, DnsFullyQualified };

constexpr uint16_t kArchX86 = 0;
constexpr uint16_t kArchAmd64 = 9;
constexpr uint16_t kArchArm64 = 12;
constexpr uint32_t kPfVirtFirmwareEnabled = 21;
constexpr int kSmDigitizer = 94;
constexpr int kSmMaximumTouches = 95;

class MachineFacts {
 public:
  virtual ~MachineFacts() = default;
  // RtlGetVersion (extended structure); nullopt when it is missing or fails.
  virtual std::optional<WindowsVersion> RtlVersion() = 0;
  // wProcessorArchitecture of the native system information.
  virtual uint16_t NativeArchitecture() = 0;
  // A computer name of the kind, read into a buffer of 256 characters; nullopt on failure.
  virtual std::optional<std::wstring> ComputerNameOf(NameKind kind) = 0;
  virtual std::optional<MemoryStatus> Memory() = 0;
  virtual bool ProcessorFeature(uint32_t feature) = 0;
  virtual CpuidRegisters Cpuid(uint32_t leaf) = 0;
  // The options of the code-integrity information query; nullopt when the query fails.
  virtual std::optional<uint32_t> CodeIntegrityOptions() = 0;
  virtual int SystemMetric(int index) = 0;
  // A UTC file time as local calendar time; nullopt when a conversion fails.
  virtual std::optional<LocalTime> FileTimeToLocal(uint64_t fileTimeUtc) = 0;
};

// ---------------------------------------------------------------------------------------
// dialogs: the plain message boxes engine code shows (owner may be null)
constexpr uint32_t kMbOk = 0x0;
constexpr uint32_t kMbOkCancel = 0x1;
constexpr uint32_t kMbYesNo = 0x4;
constexpr uint32_t kMbRetryCancel = 0x5;
constexpr uint32_t kMbIconError = 0x10;
constexpr uint32_t kMbIconQuestion = 0x20;
constexpr uint32_t kMbIconWarning = 0x30;
constexpr uint32_t kMbIconInfo = 0x40;

constexpr int kIdOk = 1;
constexpr int kIdCancel = 2;
constexpr int kIdRetry = 4;
constexpr int kIdYes = 6;
constexpr int kIdNo = 7;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual int ShowMessageBox(void* owner, const std::wstring& text, const std::wstring& caption,
                         uint32_t flags) = 0;
  // A question with buttons of the caller's own captions, in their order; the index of the
  // button chosen, or -1 when the box was closed without one. icon: a kMbIcon value.
  virtual int AskChoice(void* owner, const std::wstring& text, const std::wstring& caption,
                        const std::vector<std::wstring>& buttons, uint32_t icon) = 0;
  // A box the program words in both languages, shown in the interface's one (english); a
  // dialog that answers in the user's place (the command line) keeps both.
  virtual int ShowBilingualMessageBox(bool english, void* owner, const std::wstring& text,
                                      const std::wstring& textEnglish, const std::wstring& caption,
                                      const std::wstring& captionEnglish, uint32_t flags) {
    return ShowMessageBox(owner, english ? textEnglish : text, english ? captionEnglish : caption, flags);
  }
};

// ---------------------------------------------------------------------------------------
// security: what an elevated tool started from a downloads folder needs so that nothing a
// standard user planted beforehand (junctions, hard links, pre-created folders) redirects
// its writes, and the token facts that decide whether elevation can happen at all.
enum class ElevationType {
  Unknown,  // the token could not be queried
  Default,  // no split token: UAC off, or a standard user, or the built-in administrator
  Full,     // the elevated half of a split token
  Limited,  // the filtered half of a split token: elevation is possible
};

enum class FolderTrust {
  Trusted,         // a real folder owned by SYSTEM, Administrators or TrustedInstaller
  Missing,         // nothing by that name
  NotAFolder,      // a file
  ReparsePoint,    // a junction, a symbolic link or another reparse point
  UntrustedOwner,  // a real folder with another owner (a user could have planted it)
  Unreadable,      // its owner or its ACL could not be read
  OthersMayWrite,  // a trusted owner, but the ACL lets someone besides SYSTEM and
                   // Administrators write, add or delete in it, or change its ACL or owner
};

class FileStream;

// Win32 errors the safe write reports for what it refuses.
namespace err {
constexpr uint32_t kReparsePointRefused = 1920;  // ERROR_CANT_ACCESS_FILE
constexpr uint32_t kHardLinkRefused = 1142;      // ERROR_TOO_MANY_LINKS
constexpr uint32_t kTimeout = 1460;              // ERROR_TIMEOUT
}  // namespace err

// A folder this process made new and holds open (see Security::CreateHeldFolder).
class HeldFolder {
 public:
  virtual ~HeldFolder() = default;  // lets go of the folder
  // The folder's path as its open handle names it, links on the way resolved: while the
  // folder is held, this path leads to it and to nothing else.
  virtual const std::wstring& Path() const = 0;
};

class Security {
 public:
  virtual ~Security() = default;
  virtual ElevationType TokenElevationType() = 0;
  // Whether the path is a real folder (not a reparse point) owned by SYSTEM, Administrators
  // or TrustedInstaller whose ACL grants nobody else a right to change what it holds.
  // *error receives the Win32 error where a call failed.
  virtual FolderTrust CheckFolder(const std::wstring& path, uint32_t* error) = 0;
  // Creates one folder (the parent must exist) owned by Administrators with an explicit,
  // protected ACL: SYSTEM and Administrators full control, Users read and execute, nothing
  // inherited from the parent.
  virtual bool CreateProtectedFolder(const std::wstring& path, uint32_t* error) = 0;
  // Creates a folder as CreateProtectedFolder does, in the same call that opens it, and holds
  // it open: anything already at the name (a folder, a junction, a file) fails with
  // kAlreadyExists, and nothing is ever opened there but the folder just made. The handle
  // shares no delete access, so while it is held neither the folder nor one above it can be
  // renamed, moved or removed (a folder with an open file below it cannot be renamed), and
  // HeldFolder::Path keeps naming this very folder. Users cannot add entries to it (its ACL),
  // so what lies below that path is what this process put there.
  virtual std::unique_ptr<HeldFolder> CreateHeldFolder(const std::wstring& path,
                                                       uint32_t* error) = 0;
  // Holds an existing folder as CreateHeldFolder does, opened on the name itself: a reparse
  // point or a file there is refused (kReparsePointRefused). Who owns it is the caller's
  // check, made on HeldFolder::Path once it is held.
  virtual std::unique_ptr<HeldFolder> HoldFolder(const std::wstring& path, uint32_t* error) = 0;
  // Writes a file (append, or create/truncate) through a handle that refuses a reparse point
  // (kReparsePointRefused) and a file with more than one link (kHardLinkRefused); a file it
  // had to refuse is left as it was.
  virtual bool WriteNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                            uint32_t* error) = 0;
  // Gives an existing real folder (not a reparse point) the owner and the protected ACL of
  // CreateProtectedFolder, replacing what it had.
  virtual bool ProtectFolder(const std::wstring& path, uint32_t* error) = 0;
  // Deletes one file through a handle opened on the name itself with delete access, so a
  // link is deleted, never what it points at; a folder (a junction included) is refused with
  // kAccessDenied. The deletion is asked of that handle, not of the name again.
  virtual bool DeleteChecked(const std::wstring& path, uint32_t* error) = 0;
  // Opens an existing file for reading, deny-write, on the name itself: a reparse point is
  // refused (kReparsePointRefused), as is a file with more than one link (kHardLinkRefused).
  virtual std::unique_ptr<FileStream> OpenReadNoLinks(const std::wstring& path,
                                                      uint32_t* error) = 0;
  // Creates or opens a lock file that only SYSTEM and Administrators may open (an explicit,
  // protected DACL, set again on an existing file) and holds it open shared with nobody:
  // no other process can hold it meanwhile, and a standard user cannot hold it first.
  // Fails with 32 (ERROR_SHARING_VIOLATION) while another process holds it; a reparse point
  // or a file with more than one link is refused. *token is for ReleaseAdminLock.
  virtual bool HoldAdminLock(const std::wstring& path, uint64_t* token, uint32_t* error) = 0;
  virtual void ReleaseAdminLock(uint64_t token) = 0;
  // Which folder the name itself names now (its volume and file index, read on a handle that
  // does not follow a reparse point at the name), as a key to compare: a caller that checked
  // a folder knows later, at the price of one open, that the name still leads to that very
  // folder. nullopt when it is missing, unreadable, not a folder or a reparse point.
  virtual std::optional<std::string> FolderIdentity(const std::wstring& path, uint32_t* error) = 0;
  // Shell-executes with the "runas" verb in a working folder; does not wait.
  virtual bool RunElevated(const std::wstring& file, const std::wstring& parameters,
                           const std::wstring& workingFolder, uint32_t* error) = 0;
  // Starts a program hidden in a working folder (empty = inherit) and waits at most
  // timeoutMs; a program still running then is terminated and reported with kTimeout.
  virtual ProgramRun RunAndWaitAtMost(const std::wstring& application,
                                      const std::wstring& commandLine,
                                      const std::wstring& workingFolder, uint32_t timeoutMs) = 0;
};

// ---------------------------------------------------------------------------------------
// launcher: the process's current folder and the shell's way of starting programs
struct ShellRun {
  bool started = false;
  uint32_t error = 0;            // Win32 error when the shell could not start it
  bool hasProcess = false;       // the shell handed back a process (waited for)
  uint32_t exitCode = 0xFFFFFFFF;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // The process's current folder; nullopt when it cannot be read.
  virtual std::optional<std::wstring> CurrentFolder(uint32_t* error) = 0;
  // Shell-executes a file with a verb (empty: the default verb), parameters and working
  // folder (empty: none), shown hidden or normally; when the shell hands back a process,
  // waits for it without a time limit and reads its exit code.
  virtual ShellRun ShellRunAndWait(const std::wstring& verb, const std::wstring& file,
                                   const std::wstring& parameters,
                                   const std::wstring& workingFolder, bool hidden) = 0;
  // Opens a document or address ("open") through the desktop shell of the logged-on user,
  // so that it runs with the user's own rights, not with this process's elevated ones.
  // False with *error when there is no such shell or it refused.
  virtual bool OpenAsDesktopUser(const std::wstring& target, uint32_t* error) = 0;
};

// ---------------------------------------------------------------------------------------
// devices: DOS device names, the USB devices SetupAPI lists, hub and host-controller
// interfaces, and device I/O control. Answers carry exactly the bytes the call reported;
// decoding them is engine work, so that tests can feed it any buffer.
struct DeviceAnswer {
  bool ok = false;
  uint32_t error = 0;  // Win32 error when !ok
  std::string data;    // the returned bytes, cut to the length the call reported
};

// One present device of the USB enumerator.
struct UsbPresentDevice {
  std::wstring instanceId;       // empty when it could not be read
  bool hardwareIdsRead = false;
  std::wstring hardwareIds;      // the REG_MULTI_SZ as returned, cut to the returned length
};

enum class DeviceInterfaceClass { UsbHub, UsbHostController };
// The two ways a hub is opened: read and write with read and write sharing, or write only
// with write sharing (some hub drivers refuse the first).
enum class DeviceAccess { ReadWrite, WriteOnly };
using DeviceHandle = uint64_t;  // 0: none
constexpr DeviceHandle kNoDevice = 0;

// The largest list a DOS-device query grows its buffer to.
constexpr uint32_t kDosDeviceQueryStart = 65536;
constexpr uint32_t kDosDeviceQueryMax = 4u << 20;

// One device node of the USB tree as Plug and Play knows it: a device of the enumerator
// "USB" (hubs, devices, failed enumerations) or of the USB setup class (host controllers),
// present or only remembered. Every property the system did not answer is nullopt, so the
// engine can say "unknown" instead of guessing.
struct DeviceNodeFacts {
  std::wstring instanceId;
  bool present = false;                      // listed with DIGCF_PRESENT
  std::optional<std::wstring> hardwareIds;   // REG_MULTI_SZ as returned
  std::optional<std::wstring> description;   // friendly name, else device description
  std::optional<std::wstring> classGuid;     // "{...}"
  std::optional<std::wstring> parentId;      // instance id of the parent node
  // The node's status word and problem code; nullopt when the status could not be read
  // (statusError then holds the configuration manager's code; 0 when the call claimed
  // success but gave no status).
  std::optional<uint32_t> status;
  std::optional<uint32_t> problem;
  uint32_t statusError = 0;
  std::optional<std::wstring> service;       // bound service
  std::optional<std::wstring> infPath;       // of the driver key
  std::optional<std::wstring> provider;
  std::optional<std::wstring> driverVersion;
  std::optional<std::wstring> driverDate;
  std::optional<std::wstring> locationInfo;  // "Port_#0002.Hub_#0003"
  std::optional<std::wstring> locationPath;  // first of the location paths
};

class Devices {
 public:
  virtual ~Devices() = default;
  // Every DOS device name as a list of UTF-8 names, each ended by a zero byte (the list as
  // the system returns it, without trusting its final terminators).
  virtual DeviceAnswer DosDeviceNames() = 0;
  // The targets of one DOS name, the same list form.
  virtual DeviceAnswer DosDeviceTargets(const std::string& name) = 0;
  // The present devices of the enumerator "USB", all classes, in enumeration order.
  virtual std::optional<std::vector<UsbPresentDevice>> PresentUsbDevices(uint32_t* error) = 0;
  // Device paths of the present interfaces of a class; interfaces whose path cannot be read
  // are left out.
  virtual std::optional<std::vector<std::wstring>> InterfacePaths(DeviceInterfaceClass kind,
                                                                  uint32_t* error) = 0;
  virtual DeviceHandle OpenDevice(const std::wstring& path, DeviceAccess access,
                                  uint32_t* error) = 0;
  // One control request: `input` fills the start of a zeroed buffer of
  // max(input size, outputSize) bytes that serves as input and output. A failing or
  // faulting call gives !ok and no data.
  virtual DeviceAnswer IoControl(DeviceHandle device, uint32_t code, const std::string& input,
                                 uint32_t outputSize) = 0;
  virtual void CloseDevice(DeviceHandle device) = 0;
  // Every node of the USB tree, present or not, in enumeration order.
  virtual std::optional<std::vector<DeviceNodeFacts>> UsbTreeNodes(uint32_t* error) = 0;
};

// ---------------------------------------------------------------------------------------
// lock libraries: the maker's client libraries of its three dongle families, each behind the
// calls the lock listing makes. Records and buffers are passed as bytes in the libraries' own
// layouts (dongle/lock_records.h reads them). Codes are the libraries' own.
constexpr uint32_t kO4RecordSize = 92;
constexpr uint32_t kNvaContextSize = 56;
constexpr uint32_t kPlRecordLimit = 128;
constexpr uint32_t kPlRecordSize = 288;
constexpr uint32_t kPlDeviceInfoSize = 44;
constexpr uint32_t kPlDeviceInfoClass = 255;
constexpr uint32_t kNvaNoDevice = 9;  // the last error after the last device

class Norva4Library {
 public:
  virtual ~Norva4Library() = default;
  // O4Enum. records null: asks for the byte size of the list into *size (0 or 17 answer it);
  // otherwise *records holds room for *size bytes and receives the list, *size its length.
  virtual uint32_t Enum(std::string* records, uint32_t* size) = 0;
  virtual uint32_t Open(std::string& record) = 0;
  // A control request without input; output is sized by the caller, *returned is set.
  virtual uint32_t Control(std::string& record, uint32_t code, std::string& output,
                           uint32_t* returned) = 0;
  virtual uint32_t Close(std::string& record) = 0;
};

class NorvaELibrary {
 public:
  virtual ~NorvaELibrary() = default;
  // The context is kNvaContextSize bytes whose first word is its size; it selects the device
  // and keeps the library's place in the enumeration. Failures set *lastError.
  virtual bool OpenFirstDevice(std::string& context, uint64_t* device, uint32_t* lastError) = 0;
  virtual bool OpenNextDevice(std::string& context, uint64_t* device, uint32_t* lastError) = 0;
  virtual bool Control(uint64_t device, uint32_t code, std::string& output, uint32_t* returned,
                       uint32_t* lastError) = 0;
  virtual bool Close(uint64_t device, uint32_t* lastError) = 0;
};

class PellinLibrary {
 public:
  virtual ~PellinLibrary() = default;
  // records holds room for `limit` records of kPlRecordSize bytes.
  virtual uint32_t Enum(std::string& records, uint32_t limit, uint32_t* count) = 0;
  virtual uint32_t Open(const std::string& record, uint32_t flags, uint64_t* handle) = 0;
  virtual uint32_t GetDeviceInfo(uint64_t handle, uint32_t infoClass, std::string& info) = 0;
  virtual uint32_t Close(uint64_t handle) = 0;
  // The library's text of a code in its primary or its secondary language.
  virtual std::optional<std::wstring> Message(uint32_t code, bool primaryLanguage) = 0;
};

class LockLibraries {
 public:
  virtual ~LockLibraries() = default;
  // Loads a family's library from a full path (only that file, its dependencies from its own
  // folder and System32). Null with *error when it cannot be loaded or lacks a call.
  virtual std::shared_ptr<Norva4Library> LoadNorva4(const std::wstring& path, uint32_t* error) = 0;
  virtual std::shared_ptr<NorvaELibrary> LoadNorvaE(const std::wstring& path, uint32_t* error) = 0;
  virtual std::shared_ptr<PellinLibrary> LoadPellin(const std::wstring& path, uint32_t* error) = 0;
};

// ---------------------------------------------------------------------------------------
// streams: a file handle read or written in chunks, so that hashes, downloads and archives
// never hold a large file in memory
enum class StreamMode {
  Read,           // existing file; others may read, write and delete meanwhile (logs in use)
  ReadDenyWrite,  // existing file; nobody may write, rename or delete it while it is open
  Write,          // created or truncated; others may only read
  WriteNew,       // created, fails with kFileExists when anything stands at the name (a
                  // link is never followed); others may only read
};
enum class SeekFrom { Begin, Current, End };

class FileStream {
 public:
  virtual ~FileStream() = default;  // closes (a final error is lost: call Close to see it)
  // Up to `size` bytes; *got is 0 at the end of the file.
  virtual bool Read(void* buffer, size_t size, size_t* got, uint32_t* error) = 0;
  // All `size` bytes or a failure.
  virtual bool Write(const void* data, size_t size, uint32_t* error) = 0;
  virtual bool Seek(int64_t offset, SeekFrom from, uint64_t* position, uint32_t* error) = 0;
  virtual std::optional<uint64_t> Size(uint32_t* error) = 0;
  // Flushes and closes; later calls fail. Returns whether everything written reached the file.
  virtual bool Close(uint32_t* error) = 0;
};

class Streams {
 public:
  virtual ~Streams() = default;
  // nullptr with *error on failure.
  virtual std::unique_ptr<FileStream> Open(const std::wstring& path, StreamMode mode,
                                           uint32_t* error) = 0;
};

// ---------------------------------------------------------------------------------------
// verification: what a file is, checked on the very handle that keeps it from changing
//
// The file is opened deny-write; its hashes and its Authenticode signature are taken from
// that handle, and the handle stays open in VerifiedFile::hold. A caller that runs the file
// (or hands it to a program) does so while `hold` lives, so what runs is what was checked.
// Releasing `hold` lets the file be deleted or replaced again.
namespace trust {
// WinVerifyTrust results (HRESULTs as unsigned) the engine tells apart.
constexpr uint32_t kValid = 0;
constexpr uint32_t kNoSignature = 0x800B0100;        // TRUST_E_NOSIGNATURE
constexpr uint32_t kSubjectNotTrusted = 0x800B0004;  // TRUST_E_SUBJECT_NOT_TRUSTED
constexpr uint32_t kBadDigest = 0x80096010;          // TRUST_E_BAD_DIGEST (file altered)
constexpr uint32_t kUntrustedRoot = 0x800B0109;      // CERT_E_UNTRUSTEDROOT
constexpr uint32_t kExpired = 0x800B0101;            // CERT_E_EXPIRED
constexpr uint32_t kRevoked = 0x800B010C;            // CERT_E_REVOKED
constexpr uint32_t kRevocationFailure = 0x800B010E;  // CERT_E_REVOCATION_FAILURE (offline)
constexpr uint32_t kExplicitDistrust = 0x800B0111;   // TRUST_E_EXPLICIT_DISTRUST
constexpr uint32_t kUnknownFormat = 0x800B0003;      // TRUST_E_SUBJECT_FORM_UNKNOWN
constexpr uint32_t kNotChecked = 0xFFFFFFFF;         // the signature was not asked for
}  // namespace trust

struct FileVerification {
  bool opened = false;       // the deny-write open worked
  uint32_t openError = 0;    // its Win32 error otherwise (32: someone is writing it)
  bool hashed = false;       // both digests were computed
  uint32_t hashError = 0;    // Win32 or crypto-API error of reading or hashing
  uint64_t size = 0;
  std::string sha1;          // 40 lower-case hex digits
  std::string sha256;        // 64 lower-case hex digits
  // WinVerifyTrust's answer for the whole chain (revocation checked on every certificate);
  // trust::kNotChecked when no signature check was asked for.
  uint32_t trustResult = trust::kNotChecked;
  // Simple display name of the leaf signer's certificate (its CN), when the file carries a
  // signature that could be read, valid or not.
  std::wstring signerSubject;
  // From the version resource, read while the file is held (empty when it has none): which
  // program this is, not only who signed it.
  std::wstring productName;
  std::wstring originalFilename;
  std::wstring fileVersion;  // the fixed part, "major.minor.build.revision"

  bool signatureValid() const { return trustResult == trust::kValid; }
};

struct VerifiedFile {
  FileVerification result;
  std::unique_ptr<FileStream> hold;  // the deny-write handle (null when the open failed)
};

class Verification {
 public:
  virtual ~Verification() = default;
  // Opens the file deny-write, hashes it (SHA-1 and SHA-256 through the system's crypto
  // API) and, with checkSignature, verifies its Authenticode signature and reads the signer.
  virtual VerifiedFile Verify(const std::wstring& path, bool checkSignature) = 0;
};

// ---------------------------------------------------------------------------------------
// scripts: what the batch file that replaces the program after it ends needs
class Scripts {
 public:
  virtual ~Scripts() = default;
  // The code page cmd reads batch files in.
  virtual uint32_t OemCodePage() = 0;
  // The text in the code page, or nullopt when a character has no exact form there.
  virtual std::optional<std::string> EncodeExactly(const std::wstring& text,
                                                   uint32_t codePage) = 0;
  // The 8.3 form of an existing path; nullopt when the volume keeps none.
  virtual std::optional<std::wstring> ShortPath(const std::wstring& path) = 0;
  // Starts a program hidden (no window), in a working folder, without waiting; it lives on
  // after this process ends.
  virtual bool StartDetached(const std::wstring& application, const std::wstring& commandLine,
                             const std::wstring& workingFolder, uint32_t* error) = 0;
};

// ---------------------------------------------------------------------------------------
class Os {
 public:
  virtual ~Os() = default;
  virtual Clock& clock() = 0;
  virtual Files& files() = 0;
  virtual Registry& registry() = 0;
  virtual Services& services() = 0;
  virtual Processes& processes() = 0;
  virtual Http& http() = 0;
  virtual System& system() = 0;
  virtual Dialogs& dialogs() = 0;
  virtual MachineFacts& machine() = 0;
  virtual Security& security() = 0;
  virtual Launcher& launcher() = 0;
  virtual Handles& handles() = 0;
  virtual Devices& devices() = 0;
  virtual LockLibraries& lockLibraries() = 0;
  virtual Streams& streams() = 0;
  virtual Verification& verification() = 0;
  virtual Scripts& scripts() = 0;
};

// The process-wide implementation. Installed once at start (product) or per test scope.
Os& os();
void InstallOs(Os* implementation);

class ScopedOs {
 public:
  explicit ScopedOs(Os& implementation);
  ~ScopedOs();
  ScopedOs(const ScopedOs&) = delete;
  ScopedOs& operator=(const ScopedOs&) = delete;

 private:
  Os* previous_;
};

}  // namespace os
