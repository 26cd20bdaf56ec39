// What the window's diagnostic commands decide, free of Win32: the dongle listing lines, the
// families a listing names, the final line of the domain check and the result text of the
// SHA-2 patch test.
#pragma once

#include <string>
#include <vector>

#include "core/progress.h"
#include "dongle/device_table.h"
#include "net/domain_check.h"

namespace mendaro::ui {

constexpr const wchar_t* kNoDongleLine = L"未检测到加密狗硬件";
constexpr const wchar_t* kNoDongleAdvice =
    L"未检测到加密狗硬件（如您确认已插锁，请更换U口或Hub重新插拔加密锁，未插锁请忽略）";
constexpr const wchar_t* kNoDongleAdviceEnglish =
    L"No dongle hardware detected (if plugged in, try another USB port/hub; ignore if none inserted)";
inline const TextPair kListDonglesTitle{L"列举锁信息：", L"Dongle list:"};
// The section titles of the three families the maker's libraries can read.
inline const TextPair kNorva4LocksTitle{L"Norva4锁信息（Ostra4 API）：", L"Norva4 locks (Ostra4 API):"};
inline const TextPair kNorvaELocksTitle{L"NorvaE锁信息（Norvae API）：", L"NorvaE locks (Norvae API):"};
inline const TextPair kPellinLocksTitle{L"Pellin锁信息（Pellin API）：", L"Pellin locks (Pellin API):"};
constexpr const wchar_t* kCollectLogsRule = L"--------------------------------";

// One numbered line per USB device entry of a distinct target, in enumeration order:
// "[n] <dog name>  （<DOS name less its first four characters, at most 18>）"; the single
// no-hardware line when there is none.
std::vector<std::wstring> ListUsbDongles(const std::vector<DongleDeviceEntry>& entries);

struct NamedFamilies {
  bool norva4 = false, norvaE = false, pellin = false;
};
NamedFamilies FamiliesNamedBy(const std::vector<std::wstring>& lines);

// The line that ends a dongle listing which stopped on a fault.
TextPair DongleListingFailedText();

// The final pair of the domain check and whether it counts as success.
TextPair DomainCheckFinal(const NetworkCheckResult& result, bool* success);

// The SHA-2 test's result text for its code (0 OK, 1 SKIPPED, 2 NEED_SP, 3 FAILED,
// 4 NEED_REBOOT), with the work folder and log lines appended; success for 0, 1 and 4.
TextPair Sha2TestResultText(int code, const std::wstring& workDir, const std::wstring& logPath,
                            bool* success);

}  // namespace mendaro::ui
