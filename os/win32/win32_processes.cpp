/*
 * Starts child processes in several ways and reads facts about the running process and its token.
 * One way runs a hidden child and collects its stdout and stderr through a pipe, passing only the
 * pipe's write end where the system supports handle lists. Another runs a hidden child without
 * inherited handles and waits, with or without a limit, leaving a timed-out child running. Others
 * launch a program in a new console or through the shell without waiting. Errors come back as
 * Win32 codes, either in a result struct or through an out-pointer that may be null.
 */
#include <windows.h>
#include <shellapi.h>

#include <vector>

#include "os/win32/Win32Os.h"
#include "os/win32/handles.h"

namespace win32 {

namespace {

// Writes the code only when the caller gave somewhere to put it, so every error out-pointer handed
// to this helper may be null.
void SetErr(uint32_t* error, uint32_t value) {
  if (error) *error = value;
}

// The attribute list that hands exactly one handle to the child. Falls back to plain
// inheritance where the system has no handle lists.
class HandleList {
 public:
  // Uses the two-call pattern: the first call, with a null list, only reports the byte size for
  // one attribute, and the second builds the list in buffer_. If any step fails, list_ stays null,
  // and RunCaptured takes that as the sign to fall back to plain inheritance.
  explicit HandleList(HANDLE h) : handle_(h) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return;
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // This is set before the handle is added, so the destructor deletes an initialised list even
    // when the update fails.
    initialised_ = true;
    // The attribute points at the member handle_, not at the argument, because the value must stay
    // alive until the list is deleted.
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, &handle_,
                                  sizeof(HANDLE), nullptr, nullptr))
      list_ = list;
  }
  ~HandleList() {
    if (initialised_)
      DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()));
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  HANDLE handle_;
  std::vector<unsigned char> buffer_;
  bool initialised_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// Returns a copy because CreateProcessW may write into the command-line buffer it is given, and
// the caller's string is const.
std::wstring Mutable(const std::wstring& s) { return s; }

}  // namespace

// Blocks with no time limit, first until the pipe reaches end of file and then until the process
// ends. stage tells how far the run got.
os::CapturedRun Win32Processes::RunCaptured(const std::wstring& application,
                                            const std::wstring& commandLine, bool keepOutput) {
  os::CapturedRun run;
  // bInheritHandle TRUE makes both pipe ends inheritable, which the write end needs in order to
  // reach the child.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  Handle readEnd, writeEnd;
  if (!CreatePipe(readEnd.put(), writeEnd.put(), &sa, 0)) {
    run.stage = os::CapturedRun::Stage::PipeFailed;
    run.error = GetLastError();
    return run;
  }
  // Only the write end goes to the child; the read end stays ours.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof(si);
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nullptr;
  si.StartupInfo.hStdOutput = writeEnd.get();
  si.StartupInfo.hStdError = writeEnd.get();
  // Stays alive until the function returns, because the attribute list must outlive the
  // CreateProcessW call that reads it.
  HandleList handles(writeEnd.get());
  DWORD flags = CREATE_NO_WINDOW;
  if (handles.get()) {
    si.lpAttributeList = handles.get();
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    // Without a list, cb is cut to the plain STARTUPINFOW size, so no attribute list is looked
    // for. The child then inherits every inheritable handle of this process.
    si.StartupInfo.cb = sizeof(STARTUPINFOW);
  }
  std::wstring cmd = Mutable(commandLine);
  PROCESS_INFORMATION pi{};
  // An empty application passes null, so the program is taken from the first token of the command
  // line.
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), cmd.data(), nullptr,
                      nullptr, TRUE, flags, nullptr, nullptr, &si.StartupInfo, &pi)) {
    run.stage = os::CapturedRun::Stage::CreateFailed;
    run.error = GetLastError();
    return run;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  // Without our copy of the write end the read loop ends when the child (and any grandchild
  // that inherited it) closes it.
  writeEnd.reset();

  char buf[4095];
  DWORD got = 0;
  // ReadFile fails once every write end is closed, which ends the loop. Output is read even when
  // keepOutput is false, so the child never blocks on a full pipe.
  while (ReadFile(readEnd.get(), buf, sizeof buf, &got, nullptr) && got > 0) {
    if (keepOutput) run.output.append(buf, got);
  }
  // The wait comes only after draining, because waiting first could deadlock a child whose output
  // fills the pipe.
  WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.exitCode = code;
  run.stage = os::CapturedRun::Stage::Done;
  return run;
}

namespace {
// Runs the child hidden, with no handle inheritance and in workingFolder if one is given. started
// is set only after CreateProcessW succeeds.
os::ProgramRun StartAndWait(const std::wstring& application, const std::wstring& commandLine,
                            const std::wstring& workingFolder, DWORD timeoutMs) {
  os::ProgramRun run;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  std::wstring cmd = Mutable(commandLine);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, workingFolder.empty() ? nullptr : workingFolder.c_str(), &si, &pi)) {
    run.error = GetLastError();
    return run;
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  run.started = true;
  // Any other wait result, WAIT_FAILED included, falls through to reading the exit code.
  if (WaitForSingleObject(process.get(), timeoutMs) == WAIT_TIMEOUT) {
    // Left running on purpose; closing our handles does not end it.
    run.timedOut = true;
    // GetExitCodeProcess reports STILL_ACTIVE for a running process, so callers get the same value
    // either way.
    run.exitCode = STILL_ACTIVE;
    return run;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  run.exitCode = code;
  return run;
}
}  // namespace

os::ProgramRun Win32Processes::RunAndWait(const std::wstring& application,
                                          const std::wstring& commandLine,
                                          const std::wstring& workingFolder) {
  return StartAndWait(application, commandLine, workingFolder, INFINITE);
}

// With timeoutMs 0 the child is checked once and timedOut is returned if it still runs. 0xFFFFFFFF
// becomes 0xFFFFFFFE ms, about 49.7 days.
os::ProgramRun Win32Processes::RunAndWaitFor(const std::wstring& application,
                                             const std::wstring& commandLine,
                                             const std::wstring& workingFolder,
                                             uint32_t timeoutMs) {
  // INFINITE is 0xFFFFFFFF: a caller's limit never turns into "no limit".
  return StartAndWait(application, commandLine, workingFolder,
                      timeoutMs == INFINITE ? INFINITE - 1 : timeoutMs);
}

// Returns as soon as the child is created. Closing both handles right away does not end the child.
bool Win32Processes::StartInNewConsole(const std::wstring& application,
                                       const std::wstring& commandLine, uint32_t* error) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_SHOWNORMAL;
  std::wstring cmd = Mutable(commandLine);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE,
                      nullptr, nullptr, &si, &pi)) {
    SetErr(error, GetLastError());
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

bool Win32Processes::ShellExecute(const std::wstring& verb, const std::wstring& file,
                                  const std::wstring& parameters, uint32_t* error) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // SEE_MASK_NOASYNC makes the call finish before it returns, and SEE_MASK_FLAG_NO_UI suppresses
  // error dialogs, so a failure shows up only through GetLastError.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = verb.c_str();
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return true;
  SetErr(error, GetLastError());
  return false;
}

// A result equal to the buffer size means the path was truncated, so the buffer doubles and the
// call repeats: 260, 520, ... 16640, 33280. If the result is still truncated at 33280, which is
// over 32768, ERROR_INSUFFICIENT_BUFFER is returned.
std::optional<std::wstring> Win32Processes::OwnExecutablePath(uint32_t* error) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      SetErr(error, GetLastError());
      return std::nullopt;
    }
    if (n < buf.size()) {
      // n excludes the terminating null, so resizing to n drops it.
      buf.resize(n);
      return buf;
    }
    if (buf.size() > 32768) {
      SetErr(error, ERROR_INSUFFICIENT_BUFFER);
      return std::nullopt;
    }
    buf.resize(buf.size() * 2);
  }
}

// Builds the BUILTIN\Administrators SID and asks whether the calling thread's token holds it
// enabled. A UAC-filtered token holds the group only as deny-only, so it counts as not a member.
// Any failure yields false.
bool Win32Processes::TokenIsAdminMember() {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                0, 0, 0, 0, &admins))
    return false;
  BOOL member = FALSE;
  if (!CheckTokenMembership(nullptr, admins, &member)) member = FALSE;
  FreeSid(admins);
  return member != FALSE;
}

// nullopt when the token cannot be opened or queried, so callers can tell "unknown" apart from
// "not elevated".
std::optional<bool> Win32Processes::TokenIsElevated() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return std::nullopt;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size))
    return std::nullopt;
  return elevation.TokenIsElevated != 0;
}

}  // namespace win32

