// The one seam between the engine and the machine.
//
// Every contact of engine code with Windows goes through the object that os() returns.
// The product installs the Win32 implementation at start; tests install a simulated PC
// (os/sim) for their own scope. Calls are named after what they do, not after the Win32
// function behind them; Win32 error codes keep their Windows values.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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
  virtual bool Copy(const std::wstring& from, const std::wstring& to, bool overwrite,
                    uint32_t* error) = 0;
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
  // Free and total bytes of the volume holding the path.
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
  // Bytes of body kept in memory at most (0: no limit); reading stops there. Pages are
  // small, and a server that sends without end must not exhaust the memory.
  uint64_t maxBodyBytes = 0;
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
  // One GET; with a non-empty toFile the body is streamed into that file (created or
  // truncated) instead of being kept in memory. Certificates are always validated; a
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
  Unreadable,      // its owner could not be read
};

// Win32 errors the safe write reports for what it refuses.
namespace err {
constexpr uint32_t kReparsePointRefused = 1920;  // ERROR_CANT_ACCESS_FILE
constexpr uint32_t kHardLinkRefused = 1142;      // ERROR_TOO_MANY_LINKS
constexpr uint32_t kTimeout = 1460;              // ERROR_TIMEOUT
}  // namespace err

class Security {
 public:
  virtual ~Security() = default;
  virtual ElevationType TokenElevationType() = 0;
  // Whether the path is a real folder (not a reparse point) owned by SYSTEM, Administrators
  // or TrustedInstaller. *error receives the Win32 error where a call failed.
  virtual FolderTrust CheckFolder(const std::wstring& path, uint32_t* error) = 0;
  // Creates one folder (the parent must exist) owned by Administrators with an explicit,
  // protected ACL: SYSTEM and Administrators full control, Users read and execute, nothing
  // inherited from the parent.
  virtual bool CreateProtectedFolder(const std::wstring& path, uint32_t* error) = 0;
  // Writes a file (append, or create/truncate) through a handle that refuses a reparse point
  // (kReparsePointRefused) and a file with more than one link (kHardLinkRefused); a file it
  // had to refuse is left as it was.
  virtual bool WriteNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                            uint32_t* error) = 0;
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
  virtual Security& security() = 0;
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
