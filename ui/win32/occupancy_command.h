// The "Detect Occupancy" command of the main window (button 1015).
#pragma once

#include "ui/win32/mendaro_dlg.h"

namespace mendaro::win32ui {

// Interface thread: disables 1015 and starts the detection on a worker.
void OnDetectOccupancy(CMendaroDlg& dialog);
// The worker: runs the detection and re-enables 1015.
void DetectOccupationWorker(CMendaroDlg& dialog);

}  // namespace mendaro::win32ui
