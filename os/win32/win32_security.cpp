#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>
#include <cstdio>

#include "os/acl_rules.h"
#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"
#include "os/win32/win32_streams.h"

namespace win32 {

namespace {

void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

struct LocalFreer {
  void* p = nullptr;
  ~LocalFreer() {
    if (p) LocalFree(p);
  }
};

constexpr const wchar_t* kTrustedInstallerSid =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// Wine keeps no owners: every file and folder belongs to the one Unix user, whose SID the
// token carries, and no other account exists that could have planted anything. There only,
// that owner counts as trusted, so that the log tree works at all.
bool OwnerIsWineUser(PSID owner) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return false;
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &size)) return false;
  return EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) != FALSE;
}

bool IsTrustedOwner(PSID owner) {
  if (!owner || !IsValidSid(owner)) return false;
  if (IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
    return true;
  PSID ti = nullptr;
  if (ConvertStringSidToSidW(kTrustedInstallerSid, &ti)) {
    LocalFreer free{ti};
    if (EqualSid(owner, ti)) return true;
  }
  return OwnerIsWineUser(owner);
}

// Rights that let the holder change what a folder holds or who may: write or add files,
// add folders, delete, change the ACL, take ownership (and the generic rights that map to
// them). Reading and listing are fine for anyone.
constexpr DWORD kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                  FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                  WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// Whether the ACL grants a changing right to anyone but the trusted accounts. An
// inherit-only entry counts too (it hands the right to every file made in the folder), except
// for CREATOR OWNER and CREATOR GROUP, which become the creator: this elevated process.
// Callback and conditional allow entries count as granting (os/acl_rules.h).
bool OthersMayChange(PACL dacl) {
  if (!dacl) return true;  // a null ACL grants everyone everything
  return os::AclLetsOthersChange(
      reinterpret_cast<const uint8_t*>(dacl), dacl->AclSize, kChangingRights,
      [](const uint8_t* sidBytes, size_t, bool inheritOnly) {
        PSID sid = const_cast<uint8_t*>(sidBytes);
        if (IsTrustedOwner(sid)) return true;
        return inheritOnly && (IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorGroupSid));
      });
}

// SYSTEM and Administrators full control, Users read and execute, for the folder and what is
// made in it; "P" protects the list from what the parent would pass down (ProgramData lets
// Users create files and folders). The owner is Administrators, which an elevated token may
// set; a token that may not gets its default owner instead.
constexpr const wchar_t* kProtectedFolderSddl =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
constexpr const wchar_t* kProtectedFolderSddlNoOwner =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

bool CreateWithSddl(const std::wstring& path, const wchar_t* sddl, DWORD* error) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    *error = GetLastError();
    return false;
  }
  LocalFreer free{sd};
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  if (CreateDirectoryW(path.c_str(), &sa)) return true;
  *error = GetLastError();
  return false;
}

// The NT form of a Win32 path for NtCreateFile: C:\x as \??\C:\x, \\server\share\x as
// \??\UNC\server\share\x, \\?\ paths as they stand. Relative paths are refused.
bool NtPathOf(const std::wstring& path, std::wstring* nt) {
  if (path.rfind(L"\\\\?\\", 0) == 0) *nt = L"\\??\\" + path.substr(4);
  else if (path.rfind(L"\\\\", 0) == 0) *nt = L"\\??\\UNC\\" + path.substr(2);
  else if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') *nt = L"\\??\\" + path;
  else return false;
  while (nt->size() > 7 && nt->back() == L'\\') nt->pop_back();
  return true;
}

using NtCreateFileFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                        PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(NTSTATUS);

// Creates the folder and opens it in one call (FILE_CREATE), with the SDDL's security, not
// sharing delete access.
HANDLE CreateAndOpenFolder(const std::wstring& path, const wchar_t* sddl, DWORD* error) {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto create = ntdll ? reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")))
                      : nullptr;
  auto toDos = ntdll ? reinterpret_cast<RtlNtStatusToDosErrorFn>(
                           reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")))
                     : nullptr;
  std::wstring nt;
  if (!create || !toDos || !NtPathOf(path, &nt)) {
    *error = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, nullptr)) {
    *error = GetLastError();
    return nullptr;
  }
  LocalFreer free{sd};
  UNICODE_STRING name;
  name.Buffer = nt.data();
  name.Length = static_cast<USHORT>(nt.size() * sizeof(wchar_t));
  name.MaximumLength = name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, sd);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  NTSTATUS status = create(&h, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                           &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           FILE_CREATE,
                           FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT |
                               FILE_OPEN_REPARSE_POINT,
                           nullptr, 0);
  if (status < 0) {
    *error = toDos(status);
    return nullptr;
  }
  return h;
}

// The path a handle's folder has now, in the Win32 form the rest of the program uses.
bool FinalPathOf(HANDLE h, std::wstring* path, DWORD* error) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (int round = 0; round < 2; ++round) {
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) {
      *error = GetLastError();
      return false;
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) *path = L"\\\\" + buffer.substr(8);
      else if (buffer.rfind(L"\\\\?\\", 0) == 0 && buffer.size() > 6 && buffer[5] == L':') *path = buffer.substr(4);
      else *path = buffer;
      return true;
    }
    buffer.assign(n + 1, L'\0');
  }
  *error = ERROR_INSUFFICIENT_BUFFER;
  return false;
}

class Win32HeldFolder : public os::HeldFolder {
 public:
  Win32HeldFolder(HANDLE h, std::wstring path) : handle_(h), path_(std::move(path)) {}
  const std::wstring& Path() const override { return path_; }

 private:
  Handle handle_;
  std::wstring path_;
};

bool WriteBytes(HANDLE h, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) return false;
    done += written;
  }
  return true;
}

// What a handle opened with FILE_FLAG_OPEN_REPARSE_POINT names: a plain file with one link
// (not a reparse point, not a folder, no second name elsewhere), or the reason it is refused.
bool IsPlainFileWithOneLink(HANDLE h, uint32_t* error) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    SetErr(error, GetLastError());
    return false;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    SetErr(error, os::err::kReparsePointRefused);
    return false;
  }
  if (info.nNumberOfLinks > 1) {
    SetErr(error, os::err::kHardLinkRefused);
    return false;
  }
  return true;
}

}  // namespace

os::ElevationType Win32Security::TokenElevationType() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
    return os::ElevationType::Unknown;
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), ::TokenElevationType, &type, sizeof(type), &size))
    return os::ElevationType::Unknown;
  switch (type) {
    case TokenElevationTypeDefault: return os::ElevationType::Default;
    case TokenElevationTypeFull: return os::ElevationType::Full;
    case TokenElevationTypeLimited: return os::ElevationType::Limited;
    default: return os::ElevationType::Unknown;
  }
}

os::FolderTrust Win32Security::CheckFolder(const std::wstring& path, uint32_t* error) {
  SetErr(error, 0);
  // The handle is of the name itself, not of what a junction or link points at.
  Handle h(CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (!h) {
    DWORD e = GetLastError();
    SetErr(error, e);
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? os::FolderTrust::Missing
                                                                   : os::FolderTrust::Unreadable;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) {
    SetErr(error, GetLastError());
    return os::FolderTrust::Unreadable;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return os::FolderTrust::ReparsePoint;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return os::FolderTrust::NotAFolder;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD e = GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                            &dacl, nullptr, &sd);
  LocalFreer free{sd};
  if (e != ERROR_SUCCESS) {
    SetErr(error, e);
    return os::FolderTrust::Unreadable;
  }
  if (!IsTrustedOwner(owner)) return os::FolderTrust::UntrustedOwner;
  return OthersMayChange(dacl) ? os::FolderTrust::OthersMayWrite : os::FolderTrust::Trusted;
}

bool Win32Security::ProtectFolder(const std::wstring& path, uint32_t* error) {
  Handle h(CreateFileW(path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) {
    SetErr(error, GetLastError());
    return false;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetErr(error, os::err::kReparsePointRefused);
    return false;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedFolderSddl, SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    SetErr(error, GetLastError());
    return false;
  }
  LocalFreer free{sd};
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  GetSecurityDescriptorOwner(sd, &owner, &defaulted);
  GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted);
  DWORD e = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                PROTECTED_DACL_SECURITY_INFORMATION,
                            owner, nullptr, dacl, nullptr);
  // A token that may not name Administrators as owner keeps the owner the folder has (the
  // check still decides whether that owner is trusted).
  if (e == ERROR_INVALID_OWNER)
    e = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                        DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                        nullptr, dacl, nullptr);
  if (e != ERROR_SUCCESS) {
    SetErr(error, e);
    return false;
  }
  return true;
}

bool Win32Security::DeleteChecked(const std::wstring& path, uint32_t* error) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder (and so a junction) cannot be opened at all.
  Handle h(CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) {
    SetErr(error, GetLastError());
    return false;
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    SetErr(error, ERROR_ACCESS_DENIED);
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                  sizeof(disposition))) {
    SetErr(error, GetLastError());
    return false;
  }
  return true;
}

std::unique_ptr<os::FileStream> Win32Security::OpenReadNoLinks(const std::wstring& path,
                                                               uint32_t* error) {
  HANDLE raw = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (raw == INVALID_HANDLE_VALUE) {
    SetErr(error, GetLastError());
    return nullptr;
  }
  auto stream = std::make_unique<Win32FileStream>(raw);
  if (!IsPlainFileWithOneLink(raw, error)) return nullptr;
  return stream;
}

std::unique_ptr<os::HeldFolder> Win32Security::CreateHeldFolder(const std::wstring& path,
                                                                uint32_t* error) {
  DWORD e = 0;
  Handle h(CreateAndOpenFolder(path, kProtectedFolderSddl, &e));
  if (!h && e == ERROR_INVALID_OWNER) h.reset(CreateAndOpenFolder(path, kProtectedFolderSddlNoOwner, &e));
  if (!h) {
    SetErr(error, e == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : e);
    return nullptr;
  }
  std::wstring finalPath;
  if (!FinalPathOf(h.get(), &finalPath, &e)) {
    SetErr(error, e);
    return nullptr;
  }
  SetErr(error, 0);
  return std::make_unique<Win32HeldFolder>(h.release(), finalPath);
}

std::unique_ptr<os::HeldFolder> Win32Security::HoldFolder(const std::wstring& path, uint32_t* error) {
  Handle h(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) {
    SetErr(error, GetLastError());
    return nullptr;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetErr(error, os::err::kReparsePointRefused);
    return nullptr;
  }
  std::wstring finalPath;
  DWORD e = 0;
  if (!FinalPathOf(h.get(), &finalPath, &e)) {
    SetErr(error, e);
    return nullptr;
  }
  SetErr(error, 0);
  return std::make_unique<Win32HeldFolder>(h.release(), finalPath);
}

bool Win32Security::CreateProtectedFolder(const std::wstring& path, uint32_t* error) {
  DWORD e = 0;
  if (CreateWithSddl(path, kProtectedFolderSddl, &e)) return true;
  if (e == ERROR_INVALID_OWNER && CreateWithSddl(path, kProtectedFolderSddlNoOwner, &e)) return true;
  SetErr(error, e);
  return false;
}

bool Win32Security::WriteNoLinks(const std::wstring& path, const std::string& bytes, bool append,
                                 uint32_t* error) {
  // Opened without truncation and without following a link, so that what is found can be
  // refused before a byte changes; shared for reading so that a collector can read meanwhile.
  const DWORD access = (append ? FILE_APPEND_DATA : GENERIC_WRITE) | FILE_READ_ATTRIBUTES;
  Handle h(CreateFileW(path.c_str(), access, FILE_SHARE_READ | (append ? FILE_SHARE_WRITE : 0),
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return false;
  }
  if (!IsPlainFileWithOneLink(h.get(), error)) return false;
  if (!append && !SetEndOfFile(h.get())) {  // the pointer is at 0 after the open
    SetErr(error, GetLastError());
    return false;
  }
  if (!WriteBytes(h.get(), bytes)) {
    SetErr(error, GetLastError());
    return false;
  }
  return true;
}

bool Win32Security::RunElevated(const std::wstring& file, const std::wstring& parameters,
                                const std::wstring& workingFolder, uint32_t* error) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = workingFolder.empty() ? nullptr : workingFolder.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return true;
  SetErr(error, GetLastError());
  return false;
}

os::ProgramRun Win32Security::RunAndWaitAtMost(const std::wstring& application,
                                               const std::wstring& commandLine,
                                               const std::wstring& workingFolder,
                                               uint32_t timeoutMs) {
  os::ProgramRun run;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  std::wstring cmd = commandLine;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, workingFolder.empty() ? nullptr : workingFolder.c_str(), &si, &pi)) {
    run.error = GetLastError();
    return run;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  run.started = true;
  if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), ERROR_TIMEOUT);
    WaitForSingleObject(process.get(), 5000);
    run.error = os::err::kTimeout;
    return run;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.exitCode = code;
  return run;
}

namespace {
// SYSTEM and Administrators only; protected, so nothing the folder passes down adds Users.
constexpr const wchar_t* kAdminLockSddl = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";
}  // namespace

bool Win32Security::HoldAdminLock(const std::wstring& path, uint64_t* token, uint32_t* error) {
  SetErr(error, 0);
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminLockSddl, SDDL_REVISION_1, &sd,
                                                            nullptr)) {
    SetErr(error, GetLastError());
    return false;
  }
  LocalFreer free{sd};
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  // Shared with nobody: a second holder, or a reader, fails with a sharing violation.
  Handle h(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | WRITE_DAC, 0, &sa, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return false;
  }
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) {
    SetErr(error, GetLastError());
    return false;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    SetErr(error, os::err::kReparsePointRefused);
    return false;
  }
  if (info.nNumberOfLinks > 1) {
    SetErr(error, os::err::kHardLinkRefused);
    return false;
  }
  if (existed) {
    // A file left by an earlier run keeps the DACL it was made with: set it again.
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) && present) {
      DWORD e = SetSecurityInfo(h.get(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, dacl, nullptr);
      if (e != ERROR_SUCCESS) {
        SetErr(error, e);
        return false;
      }
    }
  }
  if (token) *token = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h.release()));
  return true;
}

std::optional<std::string> Win32Security::FolderIdentity(const std::wstring& path, uint32_t* error) {
  SetErr(error, 0);
  Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr));
  if (!h) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetErr(error, os::err::kReparsePointRefused);
    return std::nullopt;
  }
  char key[48];
  std::snprintf(key, sizeof key, "%08lx-%08lx%08lx", static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh), static_cast<unsigned long>(info.nFileIndexLow));
  return std::string(key);
}

void Win32Security::ReleaseAdminLock(uint64_t token) {
  if (token) CloseHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(token)));
}

}  // namespace win32
