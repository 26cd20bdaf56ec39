// korvelsvc [start delay ms [hold <path>]]: a minimal Win32 service standing in for the
// runtime's service. It stays START_PENDING for the given time (default 0), then runs until it
// is stopped; with hold it keeps that file open while it runs (a service that holds a dongle).
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
HANDLE g_stop = nullptr;
DWORD g_startDelayMs = 0;
const wchar_t* g_hold = nullptr;
SERVICE_STATUS g_status{};

void Report(DWORD state, DWORD waitHint, DWORD checkPoint) {
  g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  g_status.dwCurrentState = state;
  g_status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  g_status.dwWin32ExitCode = NO_ERROR;
  g_status.dwWaitHint = waitHint;
  g_status.dwCheckPoint = checkPoint;
  SetServiceStatus(g_handle, &g_status);
}

DWORD WINAPI Handler(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
    Report(SERVICE_STOP_PENDING, 2000, 1);
    SetEvent(g_stop);
    return NO_ERROR;
  }
  return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI ServiceMain(DWORD, wchar_t**) {
  g_handle = RegisterServiceCtrlHandlerExW(L"", Handler, nullptr);
  if (!g_handle) return;
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD checkPoint = 1;
  for (DWORD waited = 0; waited < g_startDelayMs; waited += 250) {
    Report(SERVICE_START_PENDING, 1000, checkPoint++);
    Sleep(250);
  }
  HANDLE held = g_hold ? CreateFileW(g_hold, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                       : INVALID_HANDLE_VALUE;
  Report(SERVICE_RUNNING, 0, 0);
  WaitForSingleObject(g_stop, INFINITE);
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  Report(SERVICE_STOPPED, 0, 0);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc > 1) g_startDelayMs = wcstoul(argv[1], nullptr, 10);
  if (argc > 3 && std::wstring(argv[2]) == L"hold") g_hold = argv[3];
  wchar_t name[] = L"";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
