// A planted winhttp.dll: put beside a program, it writes C:\contract\planted_winhttp_loaded.txt
// the moment a process loads it. The program must never load it: WinHTTP comes from the
// system folder only. It exports the names the program uses, so that a static import would
// bind to it (and run its DllMain) instead of failing to start.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HANDLE h = CreateFileW(L"C:\\contract\\planted_winhttp_loaded.txt", GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD n = 0;
      WriteFile(h, "loaded", 6, &n, nullptr);
      CloseHandle(h);
    }
  }
  return TRUE;
}

#define STUB(name) \
  extern "C" __declspec(dllexport) void* name() { return nullptr; }
STUB(WinHttpOpen)
STUB(WinHttpSetOption)
STUB(WinHttpSetTimeouts)
STUB(WinHttpConnect)
STUB(WinHttpOpenRequest)
STUB(WinHttpSendRequest)
STUB(WinHttpReceiveResponse)
STUB(WinHttpQueryHeaders)
STUB(WinHttpQueryDataAvailable)
STUB(WinHttpReadData)
STUB(WinHttpCloseHandle)
STUB(WinHttpCheckPlatform)
