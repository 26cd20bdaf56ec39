// The USB tree as text, for the log collection: controller, hub, port, device, each device
// with its VID/PID, name, state, problem code and driver. Labels carry both languages.
#pragma once

#include <string>
#include <vector>

#include "os/Os.h"

namespace mendaro {

// The lines of the tree (no line ends). A node whose parent is not in the list starts a
// tree of its own; remembered nodes are listed too, marked as not present.
std::vector<std::wstring> UsbTreeLines(const std::vector<os::DeviceNodeFacts>& nodes);

// The whole text of "Devices.txt": a title, the tree, or the line saying why there is none.
std::wstring DevicesFileText();

}  // namespace mendaro
