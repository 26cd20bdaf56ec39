// Contract suite main on the real Win32 backend (run under wine64 by tools/test.sh).
#include <windows.h>

#include <gtest/gtest.h>

#include "os/win32/Win32Os.h"
#include "tests/contract/machine.h"

namespace contract {
std::wstring Scratch() { return L"C:\\contract"; }
sim::SimPc* Sim() { return nullptr; }
}  // namespace contract

// Each backend's suite main supplies its own Scratch and Sim; here Sim is null, which is how the
// shared tests tell the real Win32 backend from the simulated PC.
int main(int argc, char** argv) {
  win32::HardenProcess();
  testing::InitGoogleTest(&argc, argv);
  // Static, so the backend outlives RUN_ALL_TESTS, and every test reaches this one instance
  // through os::os() once InstallOs has run.
  static win32::Win32Os machine;
  os::InstallOs(&machine);
  // The result is ignored, so a scratch folder left by an earlier run is used as it is.
  CreateDirectoryW(contract::Scratch().c_str(), nullptr);
  return RUN_ALL_TESTS();
}

// ------------------------------------------------------------------------------ DOS devices
// DefineDosDevice cannot make long names under Wine; a symbolic link object under \??\ can,
// on Windows as well.
#include <winternl.h>

#include "os/text.h"
#include "tests/contract/dos_devices.h"

namespace contract {
namespace {
using NtCreateSymbolicLinkObjectFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, OBJECT_ATTRIBUTES*, UNICODE_STRING*);
constexpr ACCESS_MASK kSymbolicLinkAllAccess = 0xF0001;

// The link lives only as long as this handle: it is made without OBJ_PERMANENT, so closing the
// handle in the destructor removes the name.
class Win32DosDevice : public TestDosDevice {
 public:
  explicit Win32DosDevice(HANDLE h) : h_(h) {}
  ~Win32DosDevice() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

// Buffer points into text without copying it, so text must outlive s; Length counts bytes without
// a terminator, e.g. "C:" gives 4.
void InitString(UNICODE_STRING* s, std::wstring& text) {
  s->Buffer = text.data();
  s->Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  s->MaximumLength = s->Length;
}
}  // namespace

std::unique_ptr<TestDosDevice> CreateTestDosDevice(const std::string& name, const std::string& target,
                                                   uint32_t* error) {
  // The function is resolved from ntdll at run time; when the lookup fails, error gets the Win32
  // code from GetLastError.
  auto create = reinterpret_cast<NtCreateSymbolicLinkObjectFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateSymbolicLinkObject")));
  if (!create) {
    if (error) *error = GetLastError();
    return nullptr;
  }
  std::wstring linkName = L"\\??\\" + text::FromUtf8(name);
  std::wstring linkTarget = text::FromUtf8(target);
  UNICODE_STRING n, t;
  InitString(&n, linkName);
  InitString(&t, linkTarget);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &n, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  HANDLE h = nullptr;
  LONG status = create(&h, kSymbolicLinkAllAccess, &oa, &t);
  // A negative NTSTATUS means failure; it is passed on as it is, not turned into a Win32 code.
  if (status < 0) {
    if (error) *error = static_cast<uint32_t>(status);
    return nullptr;
  }
  return std::make_unique<Win32DosDevice>(h);
}
}  // namespace contract
