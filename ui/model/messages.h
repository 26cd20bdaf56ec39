// Window messages from workers to the main window (WM_USER + 200 ...). Those that carry a
// TextPair hand it over: the receiver deletes it; when a post or send fails the sender does.
#pragma once

namespace mendaro::ui {

constexpr unsigned kWmLogLine = 0x4C8;          // sent; wParam view; lParam TextPair (answer 1: taken)
constexpr unsigned kWmInitBegin = 0x4C9;        // sent
constexpr unsigned kWmInitProgressEnd = 0x4CA;  // sent
constexpr unsigned kWmListDongles = 0x4CB;      // sent
constexpr unsigned kWmActivityBegin = 0x4CC;    // sent; lParam TextPair
constexpr unsigned kWmActivityEnd = 0x4CD;      // sent; wParam success; lParam TextPair or 0
constexpr unsigned kWmInitResult = 0x4CE;       // sent; lParam result record
constexpr unsigned kWmActivityUpdate = 0x4CF;   // sent; wParam no-dots; lParam TextPair
// Posted by a worker thread as its last touch of the dialog, so a close that waits for the
// running jobs can finish.
constexpr unsigned kWmWorkerDone = 0x4D0;
// Sent by a worker: lParam points at a std::function<void()> the interface thread runs.
constexpr unsigned kWmRunOnInterfaceThread = 0x4D1;

}  // namespace mendaro::ui
