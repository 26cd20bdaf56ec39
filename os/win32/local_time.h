// The system's SYSTEMTIME as the seam's local time.
#pragma once

#include <windows.h>

#include "os/Os.h"

namespace win32 {

inline os::LocalTime ToLocalTime(const SYSTEMTIME& st) {
  os::LocalTime t;
  t.year = st.wYear;
  t.month = st.wMonth;
  t.day = st.wDay;
  t.hour = st.wHour;
  t.minute = st.wMinute;
  t.second = st.wSecond;
  t.milliseconds = st.wMilliseconds;
  t.dayOfWeek = st.wDayOfWeek;
  return t;
}

}  // namespace win32
