#include "ui/model/layout.h"

#include <algorithm>
#include <cstdint>

#include "ui/res/resource.h"

namespace mendaro::ui {

int ScaleForDpi(int n, int dpi) {
  // MulDiv(n, dpi, 96): the exact product, rounded half away from zero.
  int64_t p = static_cast<int64_t>(n) * dpi;
  int64_t q = p >= 0 ? (p + 48) / 96 : -((-p + 48) / 96);
  return static_cast<int>(q);
}

std::optional<std::vector<ControlPlace>> ComputeLayout(int W, int H, int dpi) {
  auto S = [dpi](int n) { return ScaleForDpi(n, dpi); };
  if (W < S(500) || H < S(360)) return std::nullopt;

  const int L = S(17);
  const int R = S(102);
  const int CW = W - R - L;
  const int ST = H - S(8) - S(22);
  const int TT = S(72) + S(28) + S(4);
  const int VT = TT + S(22);
  const int VH = ST - VT;
  if (CW < S(120) || VH < S(40)) return std::nullopt;

  std::vector<ControlPlace> p = {
      {IDC_ENV_GROUP, L, S(7), CW, S(60)},
      {IDC_ENV_TEXT, L + S(8), S(28), CW - S(16), S(30)},
      {IDC_NORVA5_REPAIR, S(16), S(72), S(100), S(28)},
      {IDC_NORVA4_REPAIR, S(16) + S(100) + S(4), S(72), S(100), S(28)},
      {IDC_DETECT_OCCUPANCY, S(16) + 2 * S(4) + 2 * S(100), S(72), S(120), S(28)},
      {IDC_SHA2_TEST, S(16) + 3 * S(4) + S(120) + 2 * S(100), S(72), S(56), S(28)},
      {IDC_LOG_TABS, L, TT, CW, S(22)},
      {IDC_SUMMARY_VIEW, L, VT, CW, VH, false},
      {IDC_DETAIL_VIEW, L, VT, CW, VH, false},
      {IDC_STATUS_TEXT, L, ST, std::min(S(250), CW - S(8) - S(78)), S(22)},
      {IDC_UPDATE, L + CW - S(78), ST, S(78), S(22)},
      {IDC_COLLECT_LOGS, W - R, VT, S(96), S(28)},
      {IDC_LIST_DONGLES, W - R, VT + S(30), S(96), S(28)},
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
