/*
 * Holds the static command table. Each row maps button and menu ids to a command kind, the thread
 * its job runs on, the controls it turns off, its bilingual activity, success and failure lines,
 * whether it takes the repair slot, and a log name. FindCommand looks a row up by id.
 * DriverRemovalClosing picks a driver uninstall's closing line, either from the row's pairs or
 * from its own texts. ControlsToDisable keeps only the listed controls that were enabled when the
 * job started.
 */
#include "ui/model/commands.h"

#include "ui/res/resource.h"

namespace mendaro::ui {

const std::vector<CommandRow>& CommandTable() {
  using J = JobThread;
  using K = CommandKind;
  // Built on every call, but read only on the first call, when the static rows are initialised;
  // three rows copy it.
  const std::vector<int> main = {IDC_NORVA5_REPAIR, IDC_SFC, IDC_SECRET};
  // Rows that have a menu item list it with their button; the two one-click repairs list only
  // their button. Every Interface-thread row disables nothing.
  static const std::vector<CommandRow> rows = {
      {K::Norva5Repair, {IDC_NORVA5_REPAIR}, J::Worker, main,
       {L"正在一键修复Norva5", L"One-click repairing Norva5"},
       {L"Norva5修复成功", L"Norva5 repair succeeded"},
       {L"Norva5修复失败", L"Norva5 repair failed"}, true, L"N5 Repair"},
      {K::Norva4Repair, {IDC_NORVA4_REPAIR}, J::Worker, {IDC_NORVA4_REPAIR},
       {L"正在一键修复Norva4驱动", L"One-click repairing Norva4 driver"},
       {L"Norva4驱动修复成功", L"Norva4 driver repair succeeded"},
       {L"Norva4驱动修复失败", L"Norva4 driver repair failed"}, true, L"N4 Repair"},
      {K::ManualInstallKv, {IDC_MANUAL_INSTALL, ID_MANUAL_INSTALL_KV}, J::Worker, main,
       {L"正在手动安装 kv，请稍候", L"Installing KV manually, please wait"},
       {L"手动安装 kv 完成", L"Manual KV install completed"},
       {L"手动安装 kv 失败", L"Manual KV install failed"}, true, L"Manual Install KV"},
      {K::ManualUninstallKv, {IDC_MANUAL_UNINSTALL, ID_MANUAL_UNINSTALL_KV}, J::Interface, {},
       {L"正在手动卸载 kv，请稍候", L"Uninstalling KV manually, please wait"},
       {L"手动卸载 kv 完成", L"Manual KV uninstall completed"},
       {L"手动卸载 kv 失败", L"Manual KV uninstall failed"}, true, L"Manual Uninstall KV"},
      {K::UninstallNorva5Driver, {IDC_UNINSTALL_NORVA5, ID_UNINSTALL_NORVA5_DRIVER}, J::Interface, {},
       {L"正在卸载Norva5驱动，请稍候", L"Uninstalling Norva5 driver, please wait"},
       {L"卸载Norva5驱动完成", L"Norva5 driver uninstall completed"},
       {L"卸载Norva5驱动失败，详情见详细日志", L"Norva5 driver uninstall failed; see the detail log"}, true,
       L"Uninstall Norva5 Driver"},
      {K::UninstallNorva4Driver, {IDC_UNINSTALL_NORVA4, ID_UNINSTALL_NORVA4_DRIVER}, J::Interface, {},
       {L"正在卸载Norva4驱动，请稍候", L"Uninstalling Norva4 driver, please wait"},
       {L"卸载Norva4驱动完成", L"Norva4 driver uninstall completed"},
       {L"卸载Norva4驱动失败，详情见详细日志", L"Norva4 driver uninstall failed; see the detail log"}, true,
       L"Uninstall Norva4 Driver"},
      {K::ResetWinsock, {IDC_WINSOCK, ID_RESET_WINSOCK}, J::Interface, {},
       {L"正在重启 Winsock，请稍候", L"Resetting Winsock, please wait"},
       {L"Winsock 重启完成", L"Winsock reset completed"},
       {L"Winsock 重置失败", L"Winsock reset failed"}, true, L"Reset Winsock"},
      {K::RepairTrustedInstaller, {IDC_TRUSTED, ID_REPAIR_TRUSTED}, J::Interface, {},
       {L"正在修复 TrustedInstaller，请稍候", L"Repairing TrustedInstaller, please wait"},
       {L"TrustedInstaller 修复完成", L"TrustedInstaller repair completed"},
       {L"TrustedInstaller 修复失败", L"TrustedInstaller repair failed"}, true,
       L"Repair TrustedInstaller"},
      // Starts a console and returns: the system's own checker is no repair of ours.
      {K::RunSfc, {IDC_SFC, ID_RUN_SFC}, J::Interface, {},
       {L"正在启动 SFC 修复，请稍候", L"Starting SFC repair, please wait"},
       {L"SFC 修复命令已启动", L"SFC repair command started"}, {}, false, L"Run SFC Scan"},
  };
  return rows;
}

// Linear search over each row's ids. The first row that contains the id wins, so an id listed in
// two rows would resolve to the earlier one; an unknown id gives null.
const CommandRow* FindCommand(int id) {
  for (const CommandRow& row : CommandTable())
    for (int i : row.ids)
      if (i == id) return &row;
  return nullptr;
}

// Removed reuses the row's success pair, and Failed falls through to the row's failure pair. The
// norva4 flag only chooses between the two families' texts for NoneFound and ListingFailed.
TextPair DriverRemovalClosing(DriverRemoval outcome, const CommandRow& row, bool norva4) {
  switch (outcome) {
    case DriverRemoval::Removed: return row.success;
    case DriverRemoval::NoneFound:
      return norva4 ? TextPair{L"未找到Norva4驱动，无需卸载", L"No Norva4 driver found; nothing to uninstall"}
                    : TextPair{L"未找到Norva5驱动，无需卸载", L"No Norva5 driver found; nothing to uninstall"};
    case DriverRemoval::ListingFailed:
      return norva4 ? TextPair{L"卸载Norva4驱动失败：无法读取驱动列表（pnputil -e），未卸载任何驱动，请重试或查看日志",
                               L"Norva4 driver uninstall failed: the driver list could not be read (pnputil -e); "
                               L"nothing was uninstalled. Retry or see the log"}
                    : TextPair{L"卸载Norva5驱动失败：无法读取驱动列表（pnputil -e），未卸载任何驱动，请重试或查看日志",
                               L"Norva5 driver uninstall failed: the driver list could not be read (pnputil -e); "
                               L"nothing was uninstalled. Retry or see the log"};
    case DriverRemoval::Failed: break;
  }
  // Also reached for an outcome value outside the listed cases.
  return row.failure;
}

// Pairs the two vectors by index and stops at the shorter one. For example, listed {A,B,C} with
// enabled {true,false} gives {A}: B was already off, and C has no known state, so it is left
// alone.
std::vector<int> ControlsToDisable(const std::vector<int>& listed, const std::vector<bool>& enabled) {
  std::vector<int> r;
  for (size_t i = 0; i < listed.size() && i < enabled.size(); ++i)
    if (enabled[i]) r.push_back(listed[i]);
  return r;
}

}  // namespace mendaro::ui
