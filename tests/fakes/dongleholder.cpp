// A program that keeps a dongle open, for the occupation tests: it can give a file a DOS
// device name of a dongle (a symbolic link in this session's \??\ directory, alive while it
// runs) and opens files as a dongle's driver client would, then waits.
//
//   dongleholder [link <dos name> <nt target>]... [open <path>]... [events <n>]
//                [files <n> <path>] [syncpipe] [namedpipe <name>]
//                [mutex <name>] [pidfile <path>] [seconds <n>]
//
// mutex creates a named mutex and keeps it: another Mendaro process's repair slot.
//
// watch <state file> [reopen <path>] uses the first opened file every 20 ms and writes what
// that gives to the state file: "ok 0xVALUE" while it works, then "failed ERROR 0xVALUE"
// once it does not (its handle was closed from outside). With reopen it then opens that path,
// as a program would that opens its file again, and adds " reopened 0xNEWVALUE".
//
// syncpipe leaves a thread blocked in a synchronous read of an anonymous pipe: on Windows a
// name query of that handle does not return while the read is pending.
//
// The pid file is written last, when everything is in place.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct UnicodeString {
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
};
struct ObjectAttributes {
  ULONG Length;
  HANDLE RootDirectory;
  UnicodeString* ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using NtCreateSymbolicLinkObjectFn = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, ObjectAttributes*,
                                                  UnicodeString*);

UnicodeString Counted(std::wstring& s) {
  return UnicodeString{static_cast<USHORT>(s.size() * 2), static_cast<USHORT>(s.size() * 2),
                       s.data()};
}

bool Link(const std::wstring& name, const std::wstring& target) {
  auto create = reinterpret_cast<NtCreateSymbolicLinkObjectFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateSymbolicLinkObject")));
  if (!create) return false;
  std::wstring full = L"\\??\\" + name, to = target;
  UnicodeString n = Counted(full), t = Counted(to);
  ObjectAttributes oa = {sizeof(oa), nullptr, &n, 0x40 /* case-insensitive */, nullptr, nullptr};
  HANDLE link = nullptr;
  return create(&link, 0xF0001 /* SYMBOLIC_LINK_ALL_ACCESS */, &oa, &t) >= 0;
}

struct Watch {
  HANDLE file = nullptr;
  std::wstring state, reopen;
  std::vector<HANDLE>* kept = nullptr;
};

void WriteState(const std::wstring& path, const std::string& text) {
  // Written beside and moved over, so that a reader never sees half a line.
  const std::wstring temp = path + L".tmp";
  HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
  MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

std::string Hex(HANDLE h) {
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "0x%llX",
                static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(h)));
  return buffer;
}

DWORD WINAPI WatchUse(void* param) {
  Watch& w = *static_cast<Watch*>(param);
  WriteState(w.state, "ok " + Hex(w.file));
  for (;;) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(w.file, &size)) {
      std::string text = "failed " + std::to_string(GetLastError()) + " " + Hex(w.file);
      if (!w.reopen.empty()) {
        HANDLE h = CreateFileW(w.reopen.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) text += " reopened " + Hex(h);
      }
      WriteState(w.state, text);
      return 0;
    }
    Sleep(20);
  }
}

DWORD WINAPI BlockedRead(void* pipe) {
  char byte;
  DWORD n = 0;
  ReadFile(static_cast<HANDLE>(pipe), &byte, 1, &n, nullptr);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD seconds = 600;
  std::wstring pidFile;
  std::vector<HANDLE> kept;
  HANDLE firstOpened = nullptr;
  Watch watch;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = argv[i];
    if (a == L"link" && i + 2 < argc) {
      if (!Link(argv[i + 1], argv[i + 2])) return 2;
      i += 2;
    } else if (a == L"open" && i + 1 < argc) {
      HANDLE h = CreateFileW(argv[++i], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (h == INVALID_HANDLE_VALUE) return 3;
      if (!firstOpened) firstOpened = h;
      kept.push_back(h);
    } else if (a == L"events" && i + 1 < argc) {
      long n = wcstol(argv[++i], nullptr, 10);
      for (long k = 0; k < n; ++k) kept.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    } else if (a == L"files" && i + 2 < argc) {
      long n = wcstol(argv[i + 1], nullptr, 10);
      for (long k = 0; k < n; ++k) {
        HANDLE h = CreateFileW(argv[i + 2], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) kept.push_back(h);
      }
      i += 2;
    } else if (a == L"syncpipe") {
      HANDLE readEnd = nullptr, writeEnd = nullptr;
      if (CreatePipe(&readEnd, &writeEnd, nullptr, 0)) {
        kept.push_back(writeEnd);
        kept.push_back(readEnd);
        CreateThread(nullptr, 0, &BlockedRead, readEnd, 0, nullptr);
      }
    } else if (a == L"namedpipe" && i + 1 < argc) {
      std::wstring name = std::wstring(L"\\\\.\\pipe\\") + argv[++i];
      HANDLE h = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                  4096, 4096, 0, nullptr);
      if (h != INVALID_HANDLE_VALUE) kept.push_back(h);
    } else if (a == L"mutex" && i + 1 < argc) {
      HANDLE h = CreateMutexW(nullptr, FALSE, argv[++i]);
      if (!h) return 5;
      kept.push_back(h);
    } else if (a == L"watch" && i + 1 < argc) {
      watch.state = argv[++i];
    } else if (a == L"reopen" && i + 1 < argc) {
      watch.reopen = argv[++i];
    } else if (a == L"pidfile" && i + 1 < argc) {
      pidFile = argv[++i];
    } else if (a == L"seconds" && i + 1 < argc) {
      seconds = wcstoul(argv[++i], nullptr, 10);
    }
  }
  if (!watch.state.empty() && firstOpened) {
    watch.file = firstOpened;
    CreateThread(nullptr, 0, &WatchUse, &watch, 0, nullptr);
  }
  if (!pidFile.empty()) {
    std::string pid = std::to_string(GetCurrentProcessId());
    HANDLE f = CreateFileW(pidFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return 4;
    DWORD written = 0;
    WriteFile(f, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    CloseHandle(f);
  }
  Sleep(seconds * 1000);  // bounded: nothing of a test run stays behind for long
  return 0;
}
