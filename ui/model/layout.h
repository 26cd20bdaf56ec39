// Where the main window puts its controls: every length is given at 96 DPI and scaled to the
// window's DPI, so the dialog looks the same on a high-DPI monitor.
#pragma once

#include <optional>
#include <vector>

namespace mendaro::ui {

// n scaled from 96 DPI, rounded as the system's multiply-divide rounds (half away from zero).
int ScaleForDpi(int n, int dpi);

struct ControlPlace {
  int id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool repaint = true;
};

// The places of the visible controls for a client area of width x height pixels, in the order
// they are moved; nothing when the area is below the design size (the controls then keep the
// places of the last layout).
std::optional<std::vector<ControlPlace>> ComputeLayout(int clientWidth, int clientHeight,
                                                       int dpi);

// Controls brought to the top after the views went to the bottom, in this order.
const std::vector<int>& LayoutZOrder();

struct MinimumSize {
  int width = 0, height = 0;
};
// Minimum tracking size of the whole window.
MinimumSize MinimumTrackSize(int dpi);

}  // namespace mendaro::ui
