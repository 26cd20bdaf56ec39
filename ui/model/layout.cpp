/*
 * Computes pixel rectangles for the main window's controls from a 96-DPI design, scaling each
 * length to the window's DPI and widening caption-sized buttons to fit their measured captions.
 * ComputeLayout gives nothing when the client area or the content area derived from it is too
 * small. LayoutZOrder gives the stacking order, and MinimumTrackSize the 500x360 design floor
 * scaled to the DPI.
 */
#include "ui/model/layout.h"

#include <algorithm>
#include <cstdint>

#include "ui/res/resource.h"

namespace mendaro::ui {

// Example: n=17 at 144 DPI gives p=2448 and (2448+48)/96=26, since 25.5 rounds up; n=-1 at 144
// gives -((144+48)/96)=-2.
int ScaleForDpi(int n, int dpi) {
  // MulDiv(n, dpi, 96): the exact product, rounded half away from zero.
  int64_t p = static_cast<int64_t>(n) * dpi;
  int64_t q = p >= 0 ? (p + 48) / 96 : -((-p + 48) / 96);
  return static_cast<int>(q);
}

const std::vector<int>& CaptionSizedButtons() {
  static const std::vector<int> ids = {IDC_NORVA5_REPAIR, IDC_NORVA4_REPAIR, IDC_DETECT_OCCUPANCY,
                                       IDC_SHA2_TEST,     IDC_COLLECT_LOGS,  IDC_LIST_DONGLES};
  return ids;
}

std::optional<std::vector<ControlPlace>> ComputeLayout(int W, int H, int dpi,
                                                       const std::map<int, int>& captionWidths) {
  auto S = [dpi](int n) { return ScaleForDpi(n, dpi); };
  // The same 500x360 design floor as MinimumTrackSize, applied here to the client area.
  if (W < S(500) || H < S(360)) return std::nullopt;
  // The design width, or the caption's with the button's margins when that is wider.
  auto Fit = [&](int id, int design) {
    const auto it = captionWidths.find(id);
    // 16 design units is the total horizontal margin a caption needs inside its button.
    return it == captionWidths.end() ? S(design) : std::max(S(design), it->second + S(16));
  };

  const int L = S(17);
  // Both right-column buttons take the wider of the two, so they line up.
  const int RW = std::max(Fit(IDC_COLLECT_LOGS, 96), Fit(IDC_LIST_DONGLES, 96));
  const int R = RW + S(6);
  const int CW = W - R - L;
  // The status row sits 8 units above the bottom and is 22 high; the views end where it begins.
  const int ST = H - S(8) - S(22);
  // The tabs start below the 28-high button row at 72, with a 4-unit gap.
  const int TT = S(72) + S(28) + S(4);
  const int VT = TT + S(22);
  const int VH = ST - VT;
  // A second check, because wide captions can shrink the content width even when the window is
  // large enough.
  if (CW < S(120) || VH < S(40)) return std::nullopt;
  const int n5 = Fit(IDC_NORVA5_REPAIR, 100), n4 = Fit(IDC_NORVA4_REPAIR, 100);
  const int occupancy = Fit(IDC_DETECT_OCCUPANCY, 120);

  // The buttons sit in one row, each starting 4 scaled units after the previous one ends.
  std::vector<ControlPlace> p = {
      {IDC_ENV_GROUP, L, S(7), CW, S(60)},
      {IDC_ENV_TEXT, L + S(8), S(28), CW - S(16), S(30)},
      {IDC_NORVA5_REPAIR, S(16), S(72), n5, S(28)},
      {IDC_NORVA4_REPAIR, S(16) + n5 + S(4), S(72), n4, S(28)},
      {IDC_DETECT_OCCUPANCY, S(16) + 2 * S(4) + n5 + n4, S(72), occupancy, S(28)},
      {IDC_SHA2_TEST, S(16) + 3 * S(4) + n5 + n4 + occupancy, S(72), Fit(IDC_SHA2_TEST, 56), S(28)},
      {IDC_LOG_TABS, L, TT, CW, S(22)},
      {IDC_SUMMARY_VIEW, L, VT, CW, VH, false},
      {IDC_DETAIL_VIEW, L, VT, CW, VH, false},
      {IDC_STATUS_TEXT, L, ST, std::min(S(250), CW - S(8) - S(78)), S(22)},
      {IDC_UPDATE, L + CW - S(78), ST, S(78), S(22)},
      {IDC_COLLECT_LOGS, W - R, VT, RW, S(28)},
      {IDC_LIST_DONGLES, W - R, VT + S(30), RW, S(28)},
      {IDC_SECRET, W - S(19), S(9), S(14), S(12)},
  };
  return p;
}

const std::vector<int>& LayoutZOrder() {
  static const std::vector<int> order = {
      IDC_LOG_TABS,  IDC_ENV_TEXT,     IDC_NORVA5_REPAIR, IDC_NORVA4_REPAIR, IDC_DETECT_OCCUPANCY,
      IDC_SHA2_TEST, IDC_COLLECT_LOGS, IDC_LIST_DONGLES,  IDC_SECRET,       IDC_STATUS_TEXT,
      IDC_UPDATE,   IDC_ENV_GROUP};
  return order;
}

MinimumSize MinimumTrackSize(int dpi) { return {ScaleForDpi(500, dpi), ScaleForDpi(360, dpi)}; }

}  // namespace mendaro::ui
