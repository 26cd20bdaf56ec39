/*
 * Starts programs and opens targets through the Windows shell, and reads the working folder.
 * ShellRunAndWait launches with ShellExecuteExW and then blocks until the started process exits.
 * OpenAsDesktopUser takes a different route. DesktopShellDispatch walks from the shell windows
 * list to the desktop view's IShellDispatch2, and OpenAsDesktopUser asks that object to open the
 * target, so the start happens in the desktop shell's process. The small wrapper classes release
 * COM interfaces, BSTRs and the thread's COM initialisation on every return path.
 */
#include <windows.h>
#include <exdisp.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlobj.h>

#include "os/shell_start_notice.h"
#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {

// A null pointer means the caller does not want the code, and the value is dropped.
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

// Releases a COM interface on every path.
template <class T>
class Com {
 public:
  ~Com() {
    if (p_) p_->Release();
  }
  // Hands out the slot for an out-parameter without releasing what it holds, so it is only called
  // on an empty wrapper; each Com here is filled once.
  T** put() { return &p_; }
  void** putVoid() { return reinterpret_cast<void**>(&p_); }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  explicit Bstr(const std::wstring& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  BSTR get() const { return b_; }

 private:
  BSTR b_;
};

// COM for the calling thread, undone only when this call initialised it.
class ComScope {
 public:
  // A thread that was already initialised gets S_FALSE, which also counts as success and is
  // balanced by CoUninitialize. A thread in another apartment mode gets a failure, and nothing is
  // undone for it.
  ComScope() : hr_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }

 private:
  HRESULT hr_;
};

// The desktop window's shell dispatch object: its ShellExecute starts programs inside the
// desktop shell's process, with the logged-on user's own (unelevated) token.
HRESULT DesktopShellDispatch(IShellDispatch2** out) {
  *out = nullptr;
  Com<IShellWindows> windows;
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                IID_IShellWindows, windows.putVoid());
  if (FAILED(hr)) return hr;
  VARIANT loc{}, empty{};
  VariantInit(&loc);
  VariantInit(&empty);
  loc.vt = VT_I4;
  loc.lVal = CSIDL_DESKTOP;
  long hwnd = 0;
  Com<IDispatch> desktop;
  hr = windows->FindWindowSW(&loc, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, desktop.put());
  // FindWindowSW returns S_FALSE when no window matches; that success code is turned into E_FAIL
  // so the caller sees a failure.
  if (hr != S_OK || !desktop) return FAILED(hr) ? hr : E_FAIL;
  Com<IServiceProvider> provider;
  hr = desktop->QueryInterface(IID_IServiceProvider, provider.putVoid());
  if (FAILED(hr)) return hr;
  Com<IShellBrowser> browser;
  hr = provider->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid());
  if (FAILED(hr)) return hr;
  Com<IShellView> view;
  hr = browser->QueryActiveShellView(view.put());
  if (FAILED(hr)) return hr;
  Com<IDispatch> background;
  // SVGIO_BACKGROUND asks for the view's background object rather than an item; its dual folder
  // view leads on to the Application object.
  hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.putVoid());
  if (FAILED(hr)) return hr;
  Com<IShellFolderViewDual> folderView;
  hr = background->QueryInterface(IID_IShellFolderViewDual, folderView.putVoid());
  if (FAILED(hr)) return hr;
  Com<IDispatch> application;
  hr = folderView->get_Application(application.put());
  if (FAILED(hr)) return hr;
  return application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(out));
}

}  // namespace

std::optional<std::wstring> Win32Launcher::CurrentFolder(uint32_t* error) {
  // A zero-sized call returns the length needed, including the terminating null.
  DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) {
    SetErr(error, GetLastError());
    return std::nullopt;
  }
  std::wstring buf(n, L'\0');
  DWORD got = GetCurrentDirectoryW(n, buf.data());
  // A result of n or more means the folder grew between the two calls. For example, n=10 and
  // got=12 is reported as an insufficient buffer rather than kept truncated.
  if (got == 0 || got >= n) {
    SetErr(error, got == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    return std::nullopt;
  }
  // On success the count excludes the terminator, so this drops the null slot.
  buf.resize(got);
  return buf;
}

os::ShellRun Win32Launcher::ShellRunAndWait(const std::wstring& verb, const std::wstring& file,
                                            const std::wstring& parameters,
                                            const std::wstring& workingFolder, bool hidden) {
  os::ShellRun run;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // NOCLOSEPROCESS returns the process handle to wait on, and NO_UI turns shell error dialogs into
  // returned codes.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb.empty() ? nullptr : verb.c_str();
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.lpDirectory = workingFolder.empty() ? nullptr : workingFolder.c_str();
  info.nShow = hidden ? SW_HIDE : SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    run.error = GetLastError();
    return run;
  }
  run.started = true;
  // No handle comes back when the shell passes the request to an existing process; the run is then
  // reported as started, with no exit code.
  if (!info.hProcess) return run;
  Handle process(info.hProcess);
  run.hasProcess = true;
  // The notice goes out before the wait, because the wait lasts as long as the started program
  // runs.
  os::NotifyShellStarted();
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(process.get(), &code)) run.exitCode = code;
  return run;
}

bool Win32Launcher::OpenAsDesktopUser(const std::wstring& target, uint32_t* error) {
  ComScope com;
  Com<IShellDispatch2> shell;
  HRESULT hr = DesktopShellDispatch(shell.put());
  // A success code with a null object is reported as E_FAIL.
  if (FAILED(hr) || !shell) {
    SetErr(error, static_cast<uint32_t>(FAILED(hr) ? hr : E_FAIL));
    return false;
  }
  Bstr file(target), verb(L"open");
  // args and dir stay VT_EMPTY: no parameters and no working folder.
  VARIANT args{}, dir{}, op{}, show{};
  VariantInit(&args);
  VariantInit(&dir);
  VariantInit(&op);
  VariantInit(&show);
  op.vt = VT_BSTR;
  op.bstrVal = verb.get();
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  // op only borrows verb's BSTR, which the Bstr frees at scope end, so op is not cleared here.
  hr = shell->ShellExecute(file.get(), args, dir, op, show);
  if (FAILED(hr)) {
    SetErr(error, static_cast<uint32_t>(hr));
    return false;
  }
  return true;
}

}  // namespace win32
