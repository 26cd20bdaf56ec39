// The real machine: every area of the seam implemented with Win32 calls.
#pragma once

#include "os/Os.h"
#include "os/win32/win32_handles.h"

namespace win32 {

// Declares no fields, like every area class here. The override keyword turns any signature drift
// from os::Clock into a compile error.
class Win32Clock : public os::Clock {
 public:
  os::LocalTime Now() override;
  uint64_t TickCount64() override;
  void Sleep(uint32_t milliseconds) override;
};

// Every fallible call takes a uint32_t* error beside an optional or bool result. The only
// definition shown is Win32Devices::UsbTreeNodes, which writes *error only when the pointer is
// non-null.
class Win32Files : public os::Files {
 public:
  std::optional<std::vector<os::FileEntry>> Find(const std::wstring& pattern,
                                                 uint32_t* error) override;
  std::optional<uint32_t> Attributes(const std::wstring& path) override;
  std::optional<uint64_t> Size(const std::wstring& path) override;
  bool CreateFolder(const std::wstring& path, uint32_t* error) override;
  bool RemoveFolder(const std::wstring& path, uint32_t* error) override;
  bool Delete(const std::wstring& path, uint32_t* error) override;
  // The replace flag is passed explicitly for each call, so nothing about replacement is stored
  // between calls.
  bool Move(const std::wstring& from, const std::wstring& to, bool replace,
            uint32_t* error) override;
  std::optional<std::string> ReadAll(const std::wstring& path, uint32_t* error) override;
  bool WriteAll(const std::wstring& path, const std::string& bytes, uint32_t* error) override;
  bool Append(const std::wstring& path, const std::string& bytes, uint32_t* error) override;
  bool CreateExclusive(const std::wstring& path, const std::string& bytes,
                       uint32_t* error) override;
  bool DiskSpace(const std::wstring& path, uint64_t* freeBytes, uint64_t* totalBytes,
                 uint32_t* error) override;
  // maxBytes sets the most ReadPrefix returns, unlike ReadAll, which takes no limit.
  std::optional<std::string> ReadPrefix(const std::wstring& path, size_t maxBytes,
                                        uint32_t* error) override;
};

// Every call names its root, path and os::RegView again, because the class keeps no open keys
// between calls.
class Win32Registry : public os::Registry {
 public:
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
};

// Each call identifies its service by name only, and the class holds no service handles between
// calls.
class Win32Services : public os::Services {
 public:
  std::optional<std::vector<os::ServiceInfo>> Enumerate(uint32_t* error) override;
  std::optional<uint32_t> QueryState(const std::wstring& serviceName, uint32_t* error) override;
  std::optional<uint32_t> QueryStartType(const std::wstring& serviceName,
                                         uint32_t* error) override;
  bool SetStartType(const std::wstring& serviceName, uint32_t startType,
                    uint32_t* error) override;
  bool SetBinaryPath(const std::wstring& serviceName, const std::wstring& binaryPath,
                     uint32_t* error) override;
  // Unlike QueryStartType, this call also takes a Step* failedStep output beside the error code.
  std::optional<uint32_t> QueryStartTypeForChange(const std::wstring& serviceName, Step* failedStep,
                                                  uint32_t* error) override;
  bool Stop(const std::wstring& serviceName, uint32_t* error) override;
};

// RunAndWait and RunAndWaitFor differ only by the timeoutMs argument in their signatures.
class Win32Processes : public os::Processes {
 public:
  os::CapturedRun RunCaptured(const std::wstring& application, const std::wstring& commandLine,
                              bool keepOutput) override;
  os::ProgramRun RunAndWait(const std::wstring& application, const std::wstring& commandLine,
                            const std::wstring& workingFolder) override;
  bool StartInNewConsole(const std::wstring& application, const std::wstring& commandLine,
                         uint32_t* error) override;
  bool ShellExecute(const std::wstring& verb, const std::wstring& file,
                    const std::wstring& parameters, uint32_t* error) override;
  std::optional<std::wstring> OwnExecutablePath(uint32_t* error) override;
  bool TokenIsAdminMember() override;
  std::optional<bool> TokenIsElevated() override;
  os::ProgramRun RunAndWaitFor(const std::wstring& application, const std::wstring& commandLine,
                               const std::wstring& workingFolder, uint32_t timeoutMs) override;
};

class Win32Http : public os::Http {
 public:
  os::HttpResponse Get(const os::HttpRequest& request, const std::wstring& toFile) override;
};

// DecodeAnsi takes no code page, while DecodeFromCodePage takes one as an argument. AnsiCodePage
// reports a code page as a plain number.
class Win32System : public os::System {
 public:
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
  std::wstring DecodeFromCodePage(const std::string& bytes, uint32_t codePage) override;
  std::optional<os::WindowsVersion> ReadVersionRecord(uint32_t* error) override;
  bool IsServerR2() override;
  void DebugOutput(const std::wstring& line) override;
};

class Win32Dialogs : public os::Dialogs {
 public:
  // The owner window is passed as void*, so this header needs no window handle type.
  int ShowMessageBox(void* owner, const std::wstring& text, const std::wstring& caption,
                 uint32_t flags) override;
  int AskChoice(void* owner, const std::wstring& text, const std::wstring& caption,
                const std::vector<std::wstring>& buttons, uint32_t icon) override;
};

// Each query that can fail returns an optional without an error code, except SystemMetric,
// ProcessorFeature and Cpuid, which always return a value.
class Win32Machine : public os::MachineFacts {
 public:
  std::optional<os::WindowsVersion> RtlVersion() override;
  uint16_t NativeArchitecture() override;
  std::optional<std::wstring> ComputerNameOf(os::NameKind kind) override;
  std::optional<os::MemoryStatus> Memory() override;
  bool ProcessorFeature(uint32_t feature) override;
  os::CpuidRegisters Cpuid(uint32_t leaf) override;
  std::optional<uint32_t> CodeIntegrityOptions() override;
  int SystemMetric(int index) override;
  std::optional<os::LocalTime> FileTimeToLocal(uint64_t fileTimeUtc) override;
};

// Returns of std::unique_ptr<os::HeldFolder> and std::unique_ptr<os::FileStream> give sole
// ownership to the caller. The held folder or stream lives exactly as long as that pointer.
class Win32Security : public os::Security {
 public:
  os::ElevationType TokenElevationType() override;
  os::FolderTrust CheckFolder(const std::wstring& path, uint32_t* error) override;
  bool CreateProtectedFolder(const std::wstring& path, uint32_t* error) override;
  std::unique_ptr<os::HeldFolder> CreateHeldFolder(const std::wstring& path, uint32_t* error) override;
  std::unique_ptr<os::HeldFolder> HoldFolder(const std::wstring& path, uint32_t* error) override;
  bool WriteNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                    uint32_t* error) override;
  bool ProtectFolder(const std::wstring& path, uint32_t* error) override;
  bool DeleteChecked(const std::wstring& path, uint32_t* error) override;
  std::unique_ptr<os::FileStream> OpenReadNoLinks(const std::wstring& path,
                                                  uint32_t* error) override;
  bool RunElevated(const std::wstring& file, const std::wstring& parameters,
                   const std::wstring& workingFolder, uint32_t* error) override;
  os::ProgramRun RunAndWaitAtMost(const std::wstring& application,
                                  const std::wstring& commandLine,
                                  const std::wstring& workingFolder, uint32_t timeoutMs) override;
  // ReleaseAdminLock receives only the uint64_t value that HoldAdminLock writes through token, so
  // a caller has to keep that value to release the lock.
  bool HoldAdminLock(const std::wstring& path, uint64_t* token, uint32_t* error) override;
  std::optional<std::string> FolderIdentity(const std::wstring& path, uint32_t* error) override;
  void ReleaseAdminLock(uint64_t token) override;
};

class Win32Launcher : public os::Launcher {
 public:
  std::optional<std::wstring> CurrentFolder(uint32_t* error) override;
  os::ShellRun ShellRunAndWait(const std::wstring& verb, const std::wstring& file,
                               const std::wstring& parameters, const std::wstring& workingFolder,
                               bool hidden) override;
  bool OpenAsDesktopUser(const std::wstring& target, uint32_t* error) override;
};

// UsbTreeNodes is defined in win32_device_tree.cpp. The other device calls pass an
// os::DeviceHandle by value from OpenDevice to IoControl and CloseDevice.
class Win32Devices : public os::Devices {
 public:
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
  // Returns nullopt only when neither SetupAPI list could be opened, and then reports the first
  // list's failure through error. Otherwise it returns a vector that may be empty, with each
  // instance id appearing once.
  std::optional<std::vector<os::DeviceNodeFacts>> UsbTreeNodes(uint32_t* error) override;
};

// Each loader returns a std::shared_ptr, so a loaded library object stays alive while any holder
// keeps a copy.
class Win32LockLibraries : public os::LockLibraries {
 public:
  std::shared_ptr<os::Norva4Library> LoadNorva4(const std::wstring& path, uint32_t* error) override;
  std::shared_ptr<os::NorvaELibrary> LoadNorvaE(const std::wstring& path, uint32_t* error) override;
  std::shared_ptr<os::PellinLibrary> LoadPellin(const std::wstring& path, uint32_t* error) override;
};

class Win32Streams : public os::Streams {
 public:
  std::unique_ptr<os::FileStream> Open(const std::wstring& path, os::StreamMode mode,
                                       uint32_t* error) override;
};

// Verify reports its result in os::VerifiedFile rather than through a separate error pointer.
// checkSignature chooses whether the signature is examined as well.
class Win32Verification : public os::Verification {
 public:
  os::VerifiedFile Verify(const std::wstring& path, bool checkSignature) override;
};

// EncodeExactly returns an optional. ShortPath also returns an optional, with no error code.
class Win32Scripts : public os::Scripts {
 public:
  uint32_t OemCodePage() override;
  std::optional<std::string> EncodeExactly(const std::wstring& text, uint32_t codePage) override;
  std::optional<std::wstring> ShortPath(const std::wstring& path) override;
  bool StartDetached(const std::wstring& application, const std::wstring& commandLine,
                     const std::wstring& workingFolder, uint32_t* error) override;
};

// Holds one instance of each area as a value member and returns references to them. Those
// references stay valid exactly as long as this object. Members are built in declaration order,
// starting with machine_, and destroyed in reverse order.
class Win32Os : public os::Os {
 public:
  os::MachineFacts& machine() override { return machine_; }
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
  os::Handles& handles() override { return handles_; }
  os::Devices& devices() override { return devices_; }
  os::LockLibraries& lockLibraries() override { return lockLibraries_; }
  os::Streams& streams() override { return streams_; }
  os::Verification& verification() override { return verification_; }
  os::Scripts& scripts() override { return scripts_; }

 private:
  Win32Machine machine_;
  Win32Clock clock_;
  Win32Files files_;
  Win32Registry registry_;
  Win32Services services_;
  Win32Processes processes_;
  Win32Http http_;
  Win32System system_;
  Win32Dialogs dialogs_;
  Win32Security security_;
  Win32Launcher launcher_;
  // Win32Handles comes from win32_handles.h, unlike the other area classes declared in this
  // header.
  Win32Handles handles_;
  Win32Devices devices_;
  Win32LockLibraries lockLibraries_;
  Win32Streams streams_;
  Win32Verification verification_;
  Win32Scripts scripts_;
};

// Process-wide hardening an elevated tool started from a downloads folder wants at once:
// DLLs from System32 only, and children that do not search their current folder for
// programs. Called first thing in WinMain and in the test programs.
void HardenProcess();

}  // namespace win32
