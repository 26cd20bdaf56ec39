// Where the main window puts its controls: every length is given at 96 DPI and scaled to the
// window's DPI, so the dialog looks the same on a high-DPI monitor.
#pragma once

#include <map>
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
// captionWidths: the measured width in pixels of a button's caption, by control id; a button
// is never narrower than its caption with its margins (an English caption is longer than the
// Chinese one the design was drawn for). The right column widens for its widest caption.
std::optional<std::vector<ControlPlace>> ComputeLayout(int clientWidth, int clientHeight,
                                                       int dpi,
                                                       const std::map<int, int>& captionWidths = {});
// The buttons whose width follows their caption.
const std::vector<int>& CaptionSizedButtons();

// Controls brought to the top after the views went to the bottom, in this order.
const std::vector<int>& LayoutZOrder();

struct MinimumSize {
  int width = 0, height = 0;
};
// Minimum tracking size of the whole window.
MinimumSize MinimumTrackSize(int dpi);

}  // namespace mendaro::ui
