/*
 * Runs the occupation detection on a worker. The interface-thread handler disables button 1015 and
 * starts the worker. The worker wraps the dialog in an adapter that forwards activity, lines, the
 * progress sink and the window handle to the dialog, and it re-enables 1015 once the detection
 * returns.
 */
#include "ui/win32/occupancy_command.h"

#include "ui/model/occupation.h"
#include "ui/res/resource.h"

namespace mendaro::win32ui {

namespace {

// The window as the detection sees it; every call is safe from the worker thread.
class DialogOccupationWindow : public ui::OccupationWindow {
 public:
  explicit DialogOccupationWindow(CMendaroDlg& d) : d_(d) {}
  void BeginActivity(const TextPair& t) override { d_.BeginActivity(t.chinese, t.english); }
  void UpdateActivity(const TextPair& t, bool noDots) override {
    d_.UpdateActivity(t.chinese, t.english, noDots);
  }
  void EndActivity(bool success, const TextPair& t) override {
    d_.EndActivity(success, t.chinese, t.english);
  }
  void DetailPair(const TextPair& t) override { d_.AppendDetailLine(t.chinese, t.english); }
  void SummaryPair(const TextPair& t) override { d_.AppendSummaryLine(t.chinese, t.english); }
  ProgressSink Sink() override { return d_.MakeSink(); }
  void* Owner() override { return d_.hwnd(); }

 private:
  CMendaroDlg& d_;
};

}  // namespace

void DetectOccupationWorker(CMendaroDlg& dialog) {
  DialogOccupationWindow window(dialog);
  ui::RunOccupationDetection(window);
  if (HWND button = dialog.Item(IDC_DETECT_OCCUPANCY)) EnableWindow(button, TRUE);
}

void OnDetectOccupancy(CMendaroDlg& dialog) {
  HWND button = dialog.Item(IDC_DETECT_OCCUPANCY);
  if (button) EnableWindow(button, FALSE);
  // When StartWorker refuses, for example after a confirmed close, no worker runs to give the
  // button back, so it is re-enabled here.
  if (!dialog.StartWorker(&DetectOccupationWorker) && button) EnableWindow(button, TRUE);
}

}  // namespace mendaro::win32ui
