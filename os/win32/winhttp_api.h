// WinHTTP, loaded at run time from the system folder only. WINHTTP.dll is not a KnownDLL:
// imported statically, the loader would take a copy planted beside the program (a downloads
// folder) before any of our code runs, and the elevated relaunch would load it again.
#pragma once

#include <windows.h>
#include <winhttp.h>

namespace win32 {

struct WinHttpApi {
  decltype(&::WinHttpOpen) Open;
  decltype(&::WinHttpSetOption) SetOption;
  decltype(&::WinHttpSetTimeouts) SetTimeouts;
  decltype(&::WinHttpConnect) Connect;
  decltype(&::WinHttpOpenRequest) OpenRequest;
  decltype(&::WinHttpSendRequest) SendRequest;
  decltype(&::WinHttpReceiveResponse) ReceiveResponse;
  decltype(&::WinHttpQueryHeaders) QueryHeaders;
  decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable;
  decltype(&::WinHttpReadData) ReadData;
  decltype(&::WinHttpCloseHandle) CloseHandle;
};

// The functions, or null (with the loader's error in *error) when the library or one of them
// could not be had. Loaded once per process.
const WinHttpApi* WinHttp(DWORD* error = nullptr);

}  // namespace win32
