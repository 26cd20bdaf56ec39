/*
 * Picks the maker's device library for each lock family, or an object that reports no locks when
 * it cannot be used. LockLibraryPath builds the library path only when the install folder is a
 * plain absolute path under a Program Files folder. Choose then checks that the file exists, opens
 * and verifies its signature, and loads it, in that order. Any failure leaves the fallback library
 * in place and a Chinese and English reason. The three Open functions differ only in family,
 * fallback and loader.
 */
#include "dongle/lock_libraries.h"

#include "core/file_ops.h"
#include "core/repair_log.h"
#include "os/text.h"

namespace mendaro {

namespace {

constexpr const char* kTag = "LockLibrary";
constexpr uint32_t kNorva4NotFound = 18;  // "no Norva4 lock detected"

// Used when no real Norva4 library is loaded: Enum reports zero size, and every call returns
// kNorva4NotFound, so readers see "no lock" rather than a load failure.
struct AbsentNorva4 : os::Norva4Library {
  uint32_t Enum(std::string*, uint32_t* size) override {
    *size = 0;
    return kNorva4NotFound;
  }
  uint32_t Open(std::string&) override { return kNorva4NotFound; }
  uint32_t Control(std::string&, uint32_t, std::string&, uint32_t* returned) override {
    *returned = 0;
    return kNorva4NotFound;
  }
  uint32_t Close(std::string&) override { return kNorva4NotFound; }
};

// Both open calls return false with kNvaNoDevice, so enumeration ends at the first step; Control
// zeroes returned before failing.
struct AbsentNorvaE : os::NorvaELibrary {
  bool OpenFirstDevice(std::string&, uint64_t*, uint32_t* lastError) override {
    *lastError = os::kNvaNoDevice;
    return false;
  }
  bool OpenNextDevice(std::string&, uint64_t*, uint32_t* lastError) override {
    *lastError = os::kNvaNoDevice;
    return false;
  }
  bool Control(uint64_t, uint32_t, std::string&, uint32_t* returned, uint32_t* lastError) override {
    *returned = 0;
    *lastError = 4;
    return false;
  }
  bool Close(uint64_t, uint32_t* lastError) override {
    *lastError = 4;
    return false;
  }
};

// Enum succeeds with count 0, so a reader gets an empty list; Open zeroes the handle before
// failing, and Message gives no text.
struct AbsentPellin : os::PellinLibrary {
  uint32_t Enum(std::string&, uint32_t, uint32_t* count) override {
    *count = 0;
    return 0;
  }
  uint32_t Open(const std::string&, uint32_t, uint64_t* handle) override {
    *handle = 0;
    return 1;
  }
  uint32_t GetDeviceInfo(uint64_t, uint32_t, std::string&) override { return 1; }
  uint32_t Close(uint64_t) override { return 1; }
  std::optional<std::wstring> Message(uint32_t, bool) override { return std::nullopt; }
};

// Example: folder "C:\Program Files\" is trimmed to "C:\Program Files", and path must start with
// "C:\Program Files\" ignoring case and be longer than that, so the folder itself is not under
// itself. An empty folder never matches.
bool IsUnder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty()) return false;
  std::wstring f = folder;
  while (!f.empty() && f.back() == L'\\') f.pop_back();
  return path.size() > f.size() + 1 && text::StartsWithNoCase(path, f + L"\\");
}

// Only a plain absolute path of the runtime's folder: no relative parts that could walk out
// of Program Files, no device or UNC forms.
bool PlainAbsolute(const std::wstring& path) {
  // Needs the "X:\" drive form, which turns away "C:foo", "\\server\share" and "\\?\" paths,
  // because their second character is not a colon.
  if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
  if (path.find(L'/') != std::wstring::npos) return false;
  for (const wchar_t* bad : {L"\\..\\", L"\\.\\"})
    if (path.find(bad) != std::wstring::npos) return false;
  // A trailing "\.." or "\." would climb out just as an inner one would.
  return !(text::EndsWithNoCase(path, L"\\..") || text::EndsWithNoCase(path, L"\\."));
}

// Starts from the fallback library, so every early return still hands back a usable object;
// installed becomes true only once load succeeds, and reason stays empty then.
template <class Library, class Load>
LockLibraryChoice<Library> Choose(LockLibraryFamily family, std::shared_ptr<Library> absent, Load load) {
  LockLibraryChoice<Library> c;
  c.library = absent;
  std::wstring file = LockLibraryFileName(family);
  c.path = LockLibraryPath(family);
  if (c.path.empty()) {
    c.reason = L"运行环境目录不在 Program Files 下，不加载厂商设备库 " + file;
    c.reasonEnglish = L"the runtime folder is not under Program Files; the maker's device library " +
                      file + L" is not loaded";
  } else if (!os::os().files().Exists(c.path)) {
    c.reason = L"未安装厂商设备库 " + file;
    c.reasonEnglish = L"the maker's device library " + file + L" is not installed";
  } else {
    // Checked on a deny-write handle that stays open until the library is loaded, so the
    // file that loads is the file that was checked.
    os::VerifiedFile file = os::os().verification().Verify(c.path, true);
    std::wstring why;
    if (!file.result.opened) {
      c.reason = Fmt(L"厂商设备库无法打开: %s (错误码:%lu)", c.path, file.result.openError);
      c.reasonEnglish = Fmt(L"the maker's device library cannot be opened: %s (error %lu)", c.path,
                            file.result.openError);
    } else if (!LockLibrarySignatureAccepted(file.result, &why)) {
      c.reason = L"厂商设备库签名校验未通过，不加载: " + c.path + L" (" + why + L")";
      c.reasonEnglish = L"the maker's device library failed its signature check and is not loaded: " +
                        c.path + L" (" + why + L")";
    } else {
      uint32_t error = 0;
      // A null result means failure, with the loader's code left in error for the message.
      std::shared_ptr<Library> lib = load(c.path, &error);
      if (!lib) {
        c.reason = Fmt(L"厂商设备库加载失败: %s (错误码:%lu)", c.path, error);
        c.reasonEnglish = Fmt(L"the maker's device library failed to load: %s (error %lu)", c.path, error);
      } else {
        c.library = lib;
        c.installed = true;
      }
    }
  }
  // Each outcome is logged once, either the reason or the loaded path.
  if (!c.installed) LogDebug(kTag, L"%s", c.reason);
  else LogDebug(kTag, L"loaded %s", c.path);
  return c;
}

// The 64-bit Program Files folder as Windows records it; empty when it cannot be read.
std::wstring NativeProgramFilesFolder() {
  uint32_t e = 0;
  auto v = os::os().registry().ReadValue(os::RegRoot::LocalMachine, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion",
                                         L"ProgramFilesDir", os::RegView::Bits64, &e);
  // A missing value or one that is not a string type gives "", and the caller then relies on the
  // two known folders alone.
  if (!v || (v->type != os::kRegSz && v->type != os::kRegExpandSz)) return L"";
  // The value is stored as UTF-16LE bytes. Trailing NULs from the terminator are dropped, then
  // trailing backslashes, so IsUnder gets a bare folder.
  std::wstring folder = text::FromUtf16LeBytes(v->data);
  while (!folder.empty() && folder.back() == L'\0') folder.pop_back();
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

}  // namespace

std::wstring LockLibraryPath(LockLibraryFamily family) {
  std::wstring dir = GetKvInstallDirOrDefault();
  while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
  auto& sys = os::os().system();
  // Either program folder. A 32-bit process learns the 64-bit one from the registry's 64-bit
  // view, which only administrators can change; not from ProgramW6432, which any process of
  // the same account can set for the programs it starts.
  bool under = IsUnder(dir, sys.FolderPath(os::Folder::ProgramFiles)) ||
               IsUnder(dir, sys.FolderPath(os::Folder::ProgramFilesX86));
  // The registry's 64-bit folder counts as a third allowed parent.
  if (auto native = NativeProgramFilesFolder(); !native.empty() && IsUnder(dir, native)) under = true;
  if (!PlainAbsolute(dir) || !under) return L"";
  return dir + L"\\" + LockLibrarySubfolder() + L"\\" + LockLibraryFileName(family);
}

// Each call makes a new fallback object.
std::shared_ptr<os::Norva4Library> NotInstalledNorva4Library() { return std::make_shared<AbsentNorva4>(); }
std::shared_ptr<os::NorvaELibrary> NotInstalledNorvaELibrary() { return std::make_shared<AbsentNorvaE>(); }
std::shared_ptr<os::PellinLibrary> NotInstalledPellinLibrary() { return std::make_shared<AbsentPellin>(); }

// The lambda runs only after the path, existence and signature checks in Choose have passed.
LockLibraryChoice<os::Norva4Library> OpenNorva4Library() {
  return Choose<os::Norva4Library>(LockLibraryFamily::Norva4, NotInstalledNorva4Library(),
                                   [](const std::wstring& p, uint32_t* e) { return os::os().lockLibraries().LoadNorva4(p, e); });
}
LockLibraryChoice<os::NorvaELibrary> OpenNorvaELibrary() {
  return Choose<os::NorvaELibrary>(LockLibraryFamily::NorvaE, NotInstalledNorvaELibrary(),
                                   [](const std::wstring& p, uint32_t* e) { return os::os().lockLibraries().LoadNorvaE(p, e); });
}
LockLibraryChoice<os::PellinLibrary> OpenPellinLibrary() {
  return Choose<os::PellinLibrary>(LockLibraryFamily::Pellin, NotInstalledPellinLibrary(),
                                   [](const std::wstring& p, uint32_t* e) { return os::os().lockLibraries().LoadPellin(p, e); });
}

}  // namespace mendaro
