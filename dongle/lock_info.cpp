/*
 * Reads the locks of three dongle families through their vendor libraries and turns what it finds
 * into paired Chinese and English report lines. Each reader lists the devices and opens each one.
 * It asks for typed fields through control or info calls and closes the device again; a device
 * that will not open is still recorded, with its error. The readers run inside Guarded, so an
 * exception thrown from inside a library gives an empty list instead of an abort. The Format
 * functions turn the records into TextPair lines, and ValueEnglish translates the Chinese value
 * words into English. The List functions open each family's library, read it, format the result
 * and add a line when the library is missing. HasNorvaEDongleIn and HasPellinDongleIn decide only
 * from device table entries, by name or by the VID and PID text in the DOS path.
 */
#include "dongle/lock_info.h"

#include <cwchar>
#include <exception>
#include <utility>

#include "core/repair_log.h"
#include "dongle/lock_libraries.h"
#include "dongle/usb_enum.h"
#include "os/lock_records.h"
#include "os/text.h"

namespace mendaro {

namespace {

// These tags name both the debug logs and the abort message from Guarded.
constexpr const char* kTagNorva4 = "EnumerateLocalNorva4Locks";
constexpr const char* kTagNorvaE = "EnumerateLocalNorvaELocks";
constexpr const char* kTagPellin = "EnumerateLocalPellinLocks";

// O4 control codes.
constexpr uint32_t kO4LockType = 37, kO4Serial = 38, kO4VmType = 39, kO4UsableSpace = 41,
                   kO4CustomerNumber = 43, kO4ProductionDate = 44;
// Nva control codes.
constexpr uint32_t kNvaSerial = 1, kNvaVendor = 2, kNvaVersion = 7, kNvaFeatures = 8,
                   kNvaProductionTime = 10, kNvaInterface = 11, kNvaDeveloperId = 18;
// A library that never says "no more devices" must not keep the listing going for ever.
constexpr size_t kMaxNvaDevices = 1024;

// The length of each character comes from its lead byte (1 to 4 bytes), and every following byte
// must have the form 10xxxxxx. For example C3 A9: C3 >> 5 is 6, which means two bytes, and A9 >> 6
// is 2, so the pair passes. A truncated final sequence fails.
bool ValidUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

// Text of a fixed-size field: up to its first zero, UTF-8 when it is, else the ANSI code page.
std::wstring FieldText(const std::string& bytes, bool utf8First) {
  // Only the bytes before the first zero count. A field that starts with zero gives empty text,
  // which callers show as absent or "无".
  std::string s = bytes.substr(0, bytes.find('\0'));
  if (s.empty()) return {};
  // Only the customer number asks for UTF-8 first. Vendor descriptions and USB paths go straight
  // to the ANSI code page.
  if (utf8First && ValidUtf8(s)) return text::FromUtf8(s);
  return os::os().system().DecodeAnsi(s);
}

bool AllZero(const std::string& s) {
  for (char c : s)
    if (c) return false;
  return true;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian), without the C runtime's
// time functions (not thread-safe on every runtime, and 32-bit time_t on some).
void CivilFromDays(int64_t z, uint32_t* y, uint32_t* m, uint32_t* d) {
  // The shift by 719468 moves day 0 from 1970-01-01 to 0000-03-01, so each year ends with February
  // and leap days fall last. 146097 is the number of days in 400 Gregorian years. Traced for z =
  // 0: z = 719468, era = 4, doe = 135080, yoe = 369, year = 1969, doy = 306, mp = 10, which gives
  // d = 1, m = 1 and y = 1969 + 1 = 1970.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const uint32_t doe = static_cast<uint32_t>(z - era * 146097);
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t year = static_cast<int64_t>(yoe) + era * 400;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const uint32_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<uint32_t>(year + (*m <= 2 ? 1 : 0));
}

// Tries the library's message with its flag set, then with it clear, and falls back to the code in
// hex when both are missing or empty.
std::wstring PellinErrorText(os::PellinLibrary& lib, uint32_t code) {
  if (auto m = lib.Message(code, true); m && !m->empty()) return *m;
  if (auto m = lib.Message(code, false); m && !m->empty()) return *m;
  return Fmt(L"错误码 0x%08X", code);
}

// Any exception thrown by the listing, standard or not, is logged under the tag and turned into an
// empty list. The Format functions then report that no lock was found.
template <class T, class F>
std::vector<T> Guarded(const char* tag, F f) {
  try {
    return f();
  } catch (const std::exception& e) {
    LogError(tag, 0, L"lock listing aborted: %s", text::FromUtf8(e.what()));
  } catch (...) {
    LogError(tag, 0, L"lock listing aborted");
  }
  return {};
}

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Gives an empty pair when the library is installed; the Format functions add the line only when
// its Chinese text is not empty. The English line reuses the Chinese reason when there is no
// English one.
TextPair NotInstalledPair(const wchar_t* api, bool installed, const std::wstring& reason,
                          const std::wstring& reasonEnglish) {
  if (installed) return {};
  return {std::wstring(api) + L"：" + reason,
          std::wstring(api) + L": " + (reasonEnglish.empty() ? reason : reasonEnglish)};
}

// ------------------------------------------------------------------------------ Norva4
constexpr uint32_t kNorva4RecordLimit = 128;

std::vector<Norva4LockInfo> ReadNorva4(os::Norva4Library& lib) {
  std::vector<Norva4LockInfo> out;
  uint32_t size = 0;
  // The first call only asks for the size. A return of 17 is accepted together with 0 as leave to
  // go on to the real listing.
  uint32_t r = lib.Enum(nullptr, &size);
  if (r != 0 && r != 17) {
    LogDebug(kTagNorva4, L"O4Enum size failed ret=%lu (%s)", r, Norva4ErrorText(r));
    return out;
  }
  if (size < os::kO4RecordSize) {
    LogDebug(kTagNorva4, L"O4Enum: no device buffer");
    return out;
  }
  // The size is the library's word: a broken or hostile one (4 GB) must not become the
  // allocation. More locks than this never sit on one PC.
  const uint32_t allocated = std::min(size / os::kO4RecordSize, kNorva4RecordLimit);
  if (allocated < size / os::kO4RecordSize)
    LogDebug(kTagNorva4, L"O4Enum size %lu cut to %lu records", size, allocated);
  // Room for at most kNorva4RecordLimit records, whatever size the library named. For example a
  // claimed size of 300 records becomes 128.
  std::string list(static_cast<size_t>(allocated) * os::kO4RecordSize, '\0');
  uint32_t listSize = static_cast<uint32_t>(list.size());
  // listSize goes in as the buffer size and comes back as the size the library filled.
  r = lib.Enum(&list, &listSize);
  if (r != 0) {
    LogDebug(kTagNorva4, L"O4Enum list failed ret=%lu (%s)", r, Norva4ErrorText(r));
    return out;
  }
  // Restores the full buffer length in case the library shortened the string, so each substr below
  // reads a whole record.
  list.resize(static_cast<size_t>(allocated) * os::kO4RecordSize, '\0');  // the library's room
  // Only whole records inside both the buffer and the library's answer are read. A reported size
  // that is not a multiple of the record size drops the partial record at the end.
  const uint32_t count = std::min(allocated, listSize / os::kO4RecordSize);
  LogDebug(kTagNorva4, L"detected norva4 count=%lu", count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string record = list.substr(static_cast<size_t>(i) * os::kO4RecordSize, os::kO4RecordSize);
    auto decoded = os::DecodeO4Record(record);
    if (!decoded) continue;
    Norva4LockInfo info;
    info.index = decoded->index;
    info.version = decoded->version;
    info.versionName = Norva4VersionName(decoded->version);
    info.deviceId = HexBytes(decoded->deviceId);
    info.atr = HexBytes(decoded->atr);
    // A lock that will not open is still listed, with its hardware fields and the open error, and
    // its detailed fields are skipped.
    uint32_t openResult = lib.Open(record);
    if (openResult != 0) {
      info.openError = Fmt(L"%s (错误码:%lu)", Norva4ErrorText(openResult), openResult);
      out.push_back(std::move(info));
      continue;
    }
    // Each answer is cut to what the library says it returned, but never beyond the room it was
    // given. A claimed length larger than the buffer cannot reach past it.
    auto query = [&](uint32_t code, size_t room, std::string* answer) {
      std::string buffer(room, '\0');
      uint32_t returned = 0;
      if (lib.Control(record, code, buffer, &returned) != 0) return false;
      buffer.resize(std::min<size_t>(returned, room));
      *answer = std::move(buffer);
      return true;
    };
    std::string a;
    if (query(kO4LockType, 4, &a) && a.size() >= 4) {
      // 0, 1 and 2 choose the three known kinds; any other value is shown as an unknown type.
      uint32_t t = os::ReadU32(a, 0);
      info.lockType = t == 0 ? L"单机版锁" : t == 1 ? L"网络锁-主锁" : t == 2 ? L"网络锁-从锁" : L"未知类型";
    }
    if (query(kO4VmType, 4, &a) && a.size() >= 4) {
      info.vmType = os::ReadU32(a, 0);
      info.vmTypeValid = true;
    }
    if (query(kO4UsableSpace, 4, &a) && a.size() >= 4) {
      info.usableSpace = os::ReadU32(a, 0);
      info.usableSpaceValid = true;
    }
    if (query(kO4Serial, 64, &a)) info.serial = HexBytes(a);
    if (query(kO4CustomerNumber, 32, &a)) info.customerNumber = FieldText(a, true);
    if (info.customerNumber.empty()) info.customerNumber = L"无";
    // Shows the first two bytes as one 16-bit number, then bytes 2 and 3 as single numbers, joined
    // by dashes and without zero padding.
    if (query(kO4ProductionDate, 4, &a) && a.size() >= 4)
      info.productionDate = Fmt(L"%u-%u-%u", os::ReadU16(a, 0), static_cast<unsigned char>(a[2]),
                                static_cast<unsigned char>(a[3]));
    // A failed close is only logged, and the lock's record is kept.
    uint32_t closeResult = lib.Close(record);
    if (closeResult != 0)
      LogDebug(kTagNorva4, L"O4Close index=%lu failed ret=%lu (%s)", info.index, closeResult,
               Norva4ErrorText(closeResult));
    out.push_back(std::move(info));
  }
  return out;
}

// ------------------------------------------------------------------------------ Norva-E
std::vector<NorvaELockInfo> ReadNorvaE(os::NorvaELibrary& lib) {
  std::vector<NorvaELockInfo> out;
  // The context starts empty and is filled by OpenFirstDevice, then advanced by OpenNextDevice.
  // The device handle is valid only between an open and the Close in the same loop pass.
  std::string context = os::EmptyNvaContext();
  uint64_t device = 0;
  uint32_t lastError = 0;
  if (!lib.OpenFirstDevice(context, &device, &lastError)) {
    if (lastError == os::kNvaNoDevice) LogDebug(kTagNorvaE, L"NvaOpenFirstDevice: no device");
    else LogDebug(kTagNorvaE, L"NvaOpenFirstDevice failed ret=0x%08lX (%s)", lastError, NorvaEErrorText(lastError));
    return out;
  }
  for (;;) {
    NorvaELockInfo info;
    // Serial, vendor and developer start from the listing context. A control answer replaces each
    // one only when it is not empty, so a failed query keeps what the context held.
    auto ctx = os::DecodeNvaContext(context);
    std::string serial, vendor, developer;
    if (ctx) {
      info.index = ctx->index;
      serial = ctx->serial;
      vendor = ctx->vendorDescription;
      developer = ctx->developerId;
    }
    auto query = [&](uint32_t code, size_t room, std::string* answer) {
      std::string buffer(room, '\0');
      uint32_t returned = 0, e = 0;
      if (!lib.Control(device, code, buffer, &returned, &e)) return false;
      buffer.resize(std::min<size_t>(returned, room));
      *answer = std::move(buffer);
      return true;
    };
    std::string a;
    if (query(kNvaSerial, 8, &a) && !a.empty()) serial = a;
    if (query(kNvaVendor, 8, &a) && !a.empty()) vendor = a;
    if (query(kNvaDeveloperId, 8, &a) && !a.empty()) developer = a;
    info.serial = HexBytes(serial);
    info.vendorDescription = FieldText(vendor, false);
    info.developerId = HexBytes(developer);
    if (query(kNvaVersion, 4, &a) && a.size() >= 4) {
      uint32_t v = os::ReadU32(a, 0);
      info.version = v;
      // Traced for v = 0x123: (v >> 8) & 0xFF = 1, (v >> 4) & 0xF = 2 and v & 0xF = 3, giving
      // "Norva-E 1.2.3 (0x00000123)".
      info.versionText = Fmt(L"Norva-E %u.%u.%u (0x%08lX)", (v >> 8) & 0xFF, (v >> 4) & 0xF, v & 0xF, v);
    }
    if (query(kNvaFeatures, 4, &a) && a.size() >= 4) {
      uint32_t f = os::ReadU32(a, 0);
      // Each part comes from one bit. For example f = 0x81 gives 网络版/无时钟/控制锁.
      info.features = std::wstring(f & 1 ? L"网络版" : L"单机版") + L"/" + (f & 2 ? L"有时钟(RTC)" : L"无时钟") +
                      L"/" + (f & 0x80 ? L"控制锁" : L"用户锁");
    }
    if (query(kNvaInterface, 4, &a) && a.size() >= 4) {
      uint32_t i = os::ReadU32(a, 0);
      info.interfaceName = i == 0 ? L"USB" : i == 0xAA ? L"HID" : Fmt(L"未知(0x%08lX)", i);
    }
    if (query(kNvaProductionTime, 4, &a) && a.size() >= 4) {
      uint32_t t = os::ReadU32(a, 0);
      // A time of 0 leaves the date empty. Otherwise only the date part of the Beijing time is
      // kept.
      if (t != 0) {
        uint32_t y, mo, d, h, mi, s;
        BeijingTime(t, &y, &mo, &d, &h, &mi, &s);
        info.productionDate = Fmt(L"%04u-%u-%u", y, mo, d);
      }
    }
    out.push_back(info);
    uint32_t closeError = 0;
    if (!lib.Close(device, &closeError))
      LogDebug(kTagNorvaE, L"NvaClose index=%lu failed ret=0x%08lX (%s)", info.index, closeError,
               NorvaEErrorText(closeError));
    // Setting lastError to the no-device code at the cap makes the check after the loop treat the
    // stop as a normal end instead of logging it as a failure.
    if (out.size() >= kMaxNvaDevices) {
      LogDebug(kTagNorvaE, L"stopped after %zu devices", out.size());
      lastError = os::kNvaNoDevice;
      break;
    }
    // Cleared before each call so the check after the loop reads only this call's error.
    lastError = 0;
    if (!lib.OpenNextDevice(context, &device, &lastError)) break;
  }
  if (lastError != os::kNvaNoDevice)
    LogDebug(kTagNorvaE, L"NvaOpenNextDevice failed ret=0x%08lX (%s)", lastError, NorvaEErrorText(lastError));
  LogDebug(kTagNorvaE, L"detected norva-e count=%zu", out.size());
  return out;
}

// ------------------------------------------------------------------------------ Pellin
std::vector<PellinLockInfo> ReadPellin(os::PellinLibrary& lib) {
  std::vector<PellinLockInfo> out;
  // The buffer is sized for kPlRecordLimit records before the call, and the limit is passed in as
  // well.
  std::string records(static_cast<size_t>(os::kPlRecordLimit) * os::kPlRecordSize, '\0');
  uint32_t count = 0;
  uint32_t r = lib.Enum(records, os::kPlRecordLimit, &count);
  if (r != 0) {
    LogDebug(kTagPellin, L"pl_enum failed ret=0x%08X (%s)", r, PellinErrorText(lib, r));
    return out;
  }
  if (count == 0) {
    LogDebug(kTagPellin, L"pl_enum: no device");
    return out;
  }
  // A count larger than the limit is cut to the limit, so indexes never pass the end of the
  // buffer.
  count = std::min(count, os::kPlRecordLimit);
  records.resize(static_cast<size_t>(os::kPlRecordLimit) * os::kPlRecordSize, '\0');
  LogDebug(kTagPellin, L"detected pellin count=%u", count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string record = records.substr(static_cast<size_t>(i) * os::kPlRecordSize, os::kPlRecordSize);
    auto rec = os::DecodePlRecord(record);
    if (!rec) continue;
    PellinLockInfo info;
    // Pellin locks are numbered from 1 in the order the enumeration listed them.
    info.index = i + 1;
    info.productId = rec->productId;
    info.usbPath = FieldText(rec->usbPath, false);
    info.protocolId = rec->protocolId;
    info.locationId = rec->locationId;
    // An all-zero serial in the listed record counts as none, so the serial from the device info
    // below can take its place.
    std::string serial = AllZero(rec->serial) ? std::string() : rec->serial;
    uint64_t handle = 0;
    uint32_t openResult = lib.Open(record, 0, &handle);
    // A zero handle counts as a failed open even when the return code is 0. The open error then
    // shows the return code as it was.
    if (openResult != 0 || handle == 0) {
      info.openError = Fmt(L"%s (0x%08X)", PellinErrorText(lib, openResult), openResult);
      info.serial = HexBytes(serial);
      out.push_back(std::move(info));
      continue;
    }
    std::string device(os::kPlDeviceInfoSize, '\0');
    uint32_t infoResult = lib.GetDeviceInfo(handle, os::kPlDeviceInfoClass, device);
    auto d = infoResult == 0 ? os::DecodePlDeviceInfo(device) : std::nullopt;
    if (!d) {
      if (infoResult == 0) infoResult = 24;  // ERROR_BAD_LENGTH: a short answer
      LogDebug(kTagPellin, L"pl_get_device_info index=%u failed ret=0x%08X (%s)", info.index, infoResult,
               PellinErrorText(lib, infoResult));
    } else {
      info.infoValid = true;
      info.productionTime = d->productionTime;
      info.totalCapacity = d->totalCapacity;
      info.freeCapacity = d->freeCapacity;
      info.version = d->version;
      uint32_t v = d->version;
      // The version is split into its top 16 bits and two bytes. For example 0x00010203 gives
      // "1.2.3 (0x00010203)".
      info.versionText = Fmt(L"%u.%u.%u (0x%08X)", v >> 16, (v >> 8) & 0xFF, v & 0xFF, v);
      info.upgradeCode = d->upgradeCode;
      info.upgradeControl = d->upgradeControl;
      info.statusFlags = d->statusFlags;
      info.statusText = Fmt(L"0x%02X", d->statusFlags);
      if (d->statusFlags & 1) info.statusText += L" [已设置PID]";
      if (d->statusFlags & 2) info.statusText += L" [已修改PIN]";
      // The info serial is used only when the listing's serial was all zeros; on a failed info
      // read the serial stays empty.
      if (serial.empty()) serial = d->serial;
    }
    info.serial = HexBytes(serial);
    uint32_t closeResult = lib.Close(handle);
    if (closeResult != 0)
      LogDebug(kTagPellin, L"pl_close index=%u failed ret=0x%08X (%s)", info.index, closeResult,
               PellinErrorText(lib, closeResult));
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace

// These read from a library the caller supplies. The Enumerate functions below open each family's
// default library themselves.
std::vector<Norva4LockInfo> ReadNorva4Locks(os::Norva4Library& library) {
  return Guarded<Norva4LockInfo>(kTagNorva4, [&] { return ReadNorva4(library); });
}
std::vector<NorvaELockInfo> ReadNorvaELocks(os::NorvaELibrary& library) {
  return Guarded<NorvaELockInfo>(kTagNorvaE, [&] { return ReadNorvaE(library); });
}
std::vector<PellinLockInfo> ReadPellinLocks(os::PellinLibrary& library) {
  return Guarded<PellinLockInfo>(kTagPellin, [&] { return ReadPellin(library); });
}

// Writes two uppercase hex digits per byte with single spaces between them, for example "01 AB
// 7F". An empty input gives an empty text.
std::wstring HexBytes(const std::string& bytes) {
  std::wstring out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += L' ';
    out += Fmt(L"%02X", static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

// Adds eight hours before splitting into days and seconds of the day. For example seconds = 0
// gives day 0 (year 1970, month 1, day 1) and 28800 s, which is 08:00:00. A uint32 count plus the
// offset always fits in int64.
void BeijingTime(uint32_t seconds, uint32_t* y, uint32_t* mo, uint32_t* d, uint32_t* h, uint32_t* mi,
                 uint32_t* s) {
  int64_t t = static_cast<int64_t>(seconds) + 8 * 3600;
  CivilFromDays(t / 86400, y, mo, d);
  uint32_t rest = static_cast<uint32_t>(t % 86400);
  *h = rest / 3600;
  *mi = rest / 60 % 60;
  *s = rest % 60;
}

std::wstring Norva4ErrorText(uint32_t code) {
  // Returns the Chinese text only. ValueEnglish carries the English for each of these texts, so
  // both have to change together.
  switch (code) {
    case 0: return L"成功";
    case 1: return L"设备未上电/未插锁";
    case 2: return L"参数非法";
    case 3: return L"设备通讯失败";
    case 6: return L"锁已拔出";
    case 18: return L"未检测到Norva4加密锁";
    case 0x6983: return L"PIN码锁定";
    case 0x6A82: return L"存储空间不存在";
    case 0x6A84: return L"存储空间不足";
    case 0xFFFFFFFF: return L"未知错误";
    default: return L"未定义错误码";
  }
}

std::wstring NorvaEErrorText(uint32_t code) {
  switch (code) {
    case 0: return L"成功";
    case 1: return L"参数非法";
    case 2: return L"缓冲区不足";
    case 3: return L"内存不足";
    case 4: return L"设备句柄无效";
    case 5: return L"设备通讯失败";
    case 6: return L"共享模式非法";
    case 7: return L"不支持的操作系统";
    case 8: return L"枚举设备失败";
    case 9: return L"未检测到NorvaE加密锁";
    case 103: return L"关闭设备失败";
    case 0x8FFF: return L"未知错误";
    default: return L"未定义错误码";
  }
}

std::wstring Norva4VersionName(uint32_t v) {
  switch (v) {
    case 0x20000: return L"NorvaIV V2.00";
    case 0x20001: return L"NorvaIV V2.01";
    case 0x20002: return L"NorvaIV V2.02";
    case 0x20005: return L"NorvaIV V2.05";
    case 0x20300: return L"NorvaIV V2.30";
    case 0x20400: return L"NorvaIV 2.40";
    case 0x50102: return L"Norva4S V5.12(Norva4S)";
    // Unknown versions keep their number in hex after a prefix that ValueEnglish translates, so
    // the English line still shows the value.
    default: return Fmt(L"未知Norva4硬件版本(0x%lX)", v);
  }
}

std::vector<Norva4LockInfo> EnumerateLocalNorva4Locks() {
  return Guarded<Norva4LockInfo>(kTagNorva4, [] { return ReadNorva4(*OpenNorva4Library().library); });
}
std::vector<NorvaELockInfo> EnumerateLocalNorvaELocks() {
  return Guarded<NorvaELockInfo>(kTagNorvaE, [] { return ReadNorvaE(*OpenNorvaELibrary().library); });
}
std::vector<PellinLockInfo> EnumerateLocalPellinLocks() {
  return Guarded<PellinLockInfo>(kTagPellin, [] { return ReadPellin(*OpenPellinLibrary().library); });
}

namespace {

// The English of the value words the readers put into their records (types, flags, the
// libraries' codes); names and numbers pass unchanged.
std::wstring ValueEnglish(const std::wstring& value) {
  // "无" is translated only as a whole value. Everything else is substring replacement done in
  // table order, which is why longer words come before words they contain: 单机版锁 before 单机版, and
  // 未定义错误码 before 错误码:. For example "设备通讯失败 (错误码:5)" becomes "device communication failed (error
  // code: 5)".
  if (value == L"无") return L"none";
  static const std::pair<const wchar_t*, const wchar_t*> kWords[] = {
      {L"设备未上电/未插锁", L"device not powered or no lock plugged in"},
      {L"未检测到Norva4加密锁", L"no Norva4 lock detected"},
      {L"未检测到NorvaE加密锁", L"no NorvaE lock detected"},
      {L"未知Norva4硬件版本", L"unknown Norva4 hardware version"},
      {L"未定义错误码", L"undefined error code"},
      {L"未知错误", L"unknown error"},
      {L"参数非法", L"invalid parameter"},
      {L"设备通讯失败", L"device communication failed"},
      {L"锁已拔出", L"lock removed"},
      {L"PIN码锁定", L"PIN locked"},
      {L"存储空间不存在", L"storage area does not exist"},
      {L"存储空间不足", L"not enough storage"},
      {L"缓冲区不足", L"buffer too small"},
      {L"内存不足", L"out of memory"},
      {L"设备句柄无效", L"invalid device handle"},
      {L"共享模式非法", L"invalid share mode"},
      {L"不支持的操作系统", L"unsupported operating system"},
      {L"枚举设备失败", L"device enumeration failed"},
      {L"关闭设备失败", L"closing the device failed"},
      {L"单机版锁", L"standalone lock"},
      {L"网络锁-主锁", L"network lock (master)"},
      {L"网络锁-从锁", L"network lock (slave)"},
      {L"未知类型", L"unknown type"},
      {L"网络版", L"network"},
      {L"单机版", L"standalone"},
      {L"有时钟(RTC)", L"with clock (RTC)"},
      {L"无时钟", L"no clock"},
      {L"控制锁", L"control lock"},
      {L"用户锁", L"user lock"},
      {L"[已设置PID]", L"[PID set]"},
      {L"[已修改PIN]", L"[PIN changed]"},
      {L"错误码:", L"error code: "},
      {L"错误码 ", L"error code "},
      {L"未知(", L"unknown ("},
      {L"成功", L"success"},
  };
  std::wstring out = value;
  for (const auto& [zh, en] : kWords) {
    const std::wstring from = zh;
    for (size_t at = out.find(from); at != std::wstring::npos; at = out.find(from, at)) {
      out.replace(at, from.size(), en);
      // Moves past the inserted English, so text that was just replaced is never searched again.
      at += wcslen(en);
    }
  }
  return out;
}

struct PairLines {
  std::vector<TextPair> lines;
  void Add(std::wstring chinese, std::wstring english) {
    lines.push_back({std::move(chinese), std::move(english)});
  }
  // A label and a value the reader found.
  void Field(const wchar_t* chinese, const wchar_t* english, const std::wstring& value) {
    // The Chinese line keeps the value as read, and only the English line passes it through
    // ValueEnglish.
    Add(chinese + value, english + ValueEnglish(value));
  }
  // A text the lock itself holds (a customer number, a vendor's description): shown as it
  // is, quoted in English when it is not plain ASCII.
  void Name(const wchar_t* chinese, const wchar_t* english, const std::wstring& value) {
    // "无" takes the Field path so that it reads "none" in English. Other non-ASCII text is quoted
    // rather than translated, because it is the lock's own data.
    if (value == L"无") return Field(chinese, english, value);
    bool ascii = true;
    for (wchar_t c : value) ascii = ascii && c < 0x80;
    Add(chinese + value, english + (ascii ? value : L"\"" + value + L"\""));
  }
};

// Keeps only the Chinese side, in the same order, for the callers that print Chinese lines alone.
std::vector<std::wstring> ChineseOf(const std::vector<TextPair>& pairs) {
  std::vector<std::wstring> out;
  out.reserve(pairs.size());
  for (const TextPair& p : pairs) out.push_back(p.chinese);
  return out;
}

}  // namespace

std::vector<TextPair> FormatNorva4LockPairs(const std::vector<Norva4LockInfo>& locks,
                                            const TextPair& notInstalled) {
  PairLines l;
  // An empty list can mean no lock, a library that is not installed, or a reader that stopped on
  // an exception. The not-installed pair is added after the general line only when it has text.
  if (locks.empty()) {
    l.Add(L"Ostra4 API：未枚举到本地Norva4锁（可能驱动未就绪或锁被占用）",
          L"Ostra4 API: no local Norva4 lock found (the driver may not be ready or the lock is in use)");
    if (!notInstalled.chinese.empty()) l.lines.push_back(notInstalled);
    return l.lines;
  }
  l.Add(Fmt(L"Ostra4 API：检测到Norva4锁总数 %zu", locks.size()),
        Fmt(L"Ostra4 API: Norva4 locks found: %zu", locks.size()));
  for (size_t n = 0; n < locks.size(); ++n) {
    const Norva4LockInfo& k = locks[n];
    l.Add(Fmt(L"---------- 第%zu把Norva4锁 ----------", n + 1), Fmt(L"---------- Norva4 lock #%zu ----------", n + 1));
    l.Add(Fmt(L"设备索引：%lu", k.index), Fmt(L"Device index: %lu", k.index));
    l.Field(L"硬件版本：", L"Hardware version: ", k.versionName);
    if (!k.deviceId.empty()) l.Field(L"设备ID：", L"Device ID: ", k.deviceId);
    if (!k.atr.empty()) l.Field(L"ATR标识：", L"ATR: ", k.atr);
    // A lock that failed to open shows only the fields read from its listing record. Everything
    // that would have needed the open device is skipped.
    if (!k.openError.empty()) {
      l.Add(L"打开锁失败：" + k.openError + L"，已跳过详细读取",
            L"Opening the lock failed: " + ValueEnglish(k.openError) + L"; details skipped");
      continue;
    }
    if (!k.lockType.empty()) l.Field(L"锁类型：", L"Lock type: ", k.lockType);
    if (k.vmTypeValid) l.Add(Fmt(L"虚拟机类型：%lu", k.vmType), Fmt(L"Virtual machine type: %lu", k.vmType));
    if (k.usableSpaceValid)
      l.Add(Fmt(L"锁可用总空间：%lu 字节", k.usableSpace), Fmt(L"Usable space: %lu bytes", k.usableSpace));
    if (!k.serial.empty()) l.Field(L"设备序列号：", L"Serial number: ", k.serial);
    // The reader already puts "无" in place of an empty customer number. The check here covers
    // records built elsewhere.
    l.Name(L"客户编号：", L"Customer number: ", k.customerNumber.empty() ? std::wstring(L"无") : k.customerNumber);
    if (!k.productionDate.empty()) l.Field(L"生产日期：", L"Production date: ", k.productionDate);
  }
  return l.lines;
}

std::vector<TextPair> FormatNorvaELockPairs(const std::vector<NorvaELockInfo>& locks,
                                            const TextPair& notInstalled) {
  PairLines l;
  if (locks.empty()) {
    l.Add(L"Norvae API：未枚举到本地NorvaE锁（可能驱动未就绪或锁被占用）",
          L"Norvae API: no local NorvaE lock found (the driver may not be ready or the lock is in use)");
    if (!notInstalled.chinese.empty()) l.lines.push_back(notInstalled);
    return l.lines;
  }
  l.Add(Fmt(L"Norvae API：检测到NorvaE锁总数 %zu", locks.size()),
        Fmt(L"Norvae API: NorvaE locks found: %zu", locks.size()));
  for (size_t n = 0; n < locks.size(); ++n) {
    const NorvaELockInfo& k = locks[n];
    l.Add(Fmt(L"---------- 第%zu把NorvaE锁 ----------", n + 1), Fmt(L"---------- NorvaE lock #%zu ----------", n + 1));
    l.Add(Fmt(L"设备索引：%lu", k.index), Fmt(L"Device index: %lu", k.index));
    if (!k.versionText.empty()) l.Field(L"硬件版本：", L"Hardware version: ", k.versionText);
    if (!k.features.empty()) l.Field(L"锁类型：", L"Lock type: ", k.features);
    if (!k.interfaceName.empty()) l.Field(L"通讯模式：", L"Interface: ", k.interfaceName);
    if (!k.serial.empty()) l.Field(L"设备序列号：", L"Serial number: ", k.serial);
    l.Name(L"厂商描述：", L"Vendor description: ",
            k.vendorDescription.empty() ? std::wstring(L"无") : k.vendorDescription);
    if (!k.developerId.empty()) l.Field(L"开发商编号：", L"Developer ID: ", k.developerId);
    if (!k.productionDate.empty()) l.Field(L"生产日期：", L"Production date: ", k.productionDate);
  }
  return l.lines;
}

std::vector<TextPair> FormatPellinLockPairs(const std::vector<PellinLockInfo>& locks,
                                            const TextPair& notInstalled) {
  PairLines l;
  if (locks.empty()) {
    l.Add(L"Pellin API：未枚举到本地Pellin锁（可能驱动未就绪或锁被占用）",
          L"Pellin API: no local Pellin lock found (the driver may not be ready or the lock is in use)");
    if (!notInstalled.chinese.empty()) l.lines.push_back(notInstalled);
    return l.lines;
  }
  l.Add(Fmt(L"Pellin API：检测到Pellin锁总数 %zu", locks.size()),
        Fmt(L"Pellin API: Pellin locks found: %zu", locks.size()));
  for (size_t n = 0; n < locks.size(); ++n) {
    const PellinLockInfo& k = locks[n];
    l.Add(Fmt(L"---------- 第%zu把Pellin锁 ----------", n + 1), Fmt(L"---------- Pellin lock #%zu ----------", n + 1));
    // These fields come from the listing record, so they are printed even when the lock later
    // failed to open.
    l.Add(Fmt(L"设备PID：0x%08X", k.productId), Fmt(L"Device PID: 0x%08X", k.productId));
    if (!k.serial.empty()) l.Field(L"硬件SN序列号：", L"Hardware serial number: ", k.serial);
    if (!k.usbPath.empty()) l.Field(L"USB设备路径：", L"USB device path: ", k.usbPath);
    l.Add(Fmt(L"通讯协议ID：%u", k.protocolId), Fmt(L"Protocol ID: %u", k.protocolId));
    l.Add(Fmt(L"Mac LocationID：%u", k.locationId), Fmt(L"Mac LocationID: %u", k.locationId));
    if (!k.openError.empty()) {
      l.Add(L"打开锁失败：" + k.openError + L"，已跳过详细读取",
            L"Opening the lock failed: " + ValueEnglish(k.openError) + L"; details skipped");
      continue;
    }
    // Opened, but the device info could not be read or decoded, so the firmware and storage block
    // is replaced by a single line.
    if (!k.infoValid) {
      l.Add(L"固件 & 存储信息：读取失败", L"Firmware & storage: reading failed");
      continue;
    }
    l.Add(L"---- 固件 & 存储信息 ----", L"---- Firmware & storage ----");
    std::wstring when, whenEnglish;
    // A time stamp of 0 is shown as invalid instead of being converted.
    if (k.productionTime == 0) {
      when = L"无效时间戳";
      whenEnglish = L"invalid time stamp";
    } else {
      uint32_t y, mo, d, h, mi, s;
      BeijingTime(k.productionTime, &y, &mo, &d, &h, &mi, &s);
      when = Fmt(L"%04u-%02u-%02u %02u:%02u:%02u 北京时间", y, mo, d, h, mi, s);
      whenEnglish = Fmt(L"%04u-%02u-%02u %02u:%02u:%02u Beijing time", y, mo, d, h, mi, s);
    }
    l.Add(Fmt(L"生产时间戳：%u（%s）", k.productionTime, when),
          Fmt(L"Production time stamp: %u (%s)", k.productionTime, whenEnglish));
    l.Add(Fmt(L"总容量(字节)：%u", k.totalCapacity), Fmt(L"Total capacity (bytes): %u", k.totalCapacity));
    l.Add(Fmt(L"剩余可用容量：%u", k.freeCapacity), Fmt(L"Free capacity: %u", k.freeCapacity));
    if (!k.versionText.empty()) l.Field(L"固件版本：", L"Firmware version: ", k.versionText);
    l.Add(Fmt(L"远程升级码：%u", k.upgradeCode), Fmt(L"Remote upgrade code: %u", k.upgradeCode));
    l.Add(Fmt(L"升级控制标识：0x%02X", k.upgradeControl), Fmt(L"Upgrade control: 0x%02X", k.upgradeControl));
    if (!k.statusText.empty()) l.Field(L"设备状态标记：", L"Device status flags: ", k.statusText);
  }
  return l.lines;
}

std::vector<std::wstring> FormatNorva4LockLines(const std::vector<Norva4LockInfo>& locks,
                                                const std::wstring& notInstalled) {
  // The Chinese text becomes the not-installed pair with an empty English side. Only the Chinese
  // side is read afterwards.
  return ChineseOf(FormatNorva4LockPairs(locks, {notInstalled, L""}));
}

std::vector<std::wstring> FormatNorvaELockLines(const std::vector<NorvaELockInfo>& locks,
                                                const std::wstring& notInstalled) {
  return ChineseOf(FormatNorvaELockPairs(locks, {notInstalled, L""}));
}

std::vector<std::wstring> FormatPellinLockLines(const std::vector<PellinLockInfo>& locks,
                                                const std::wstring& notInstalled) {
  return ChineseOf(FormatPellinLockPairs(locks, {notInstalled, L""}));
}

std::vector<TextPair> ListNorva4LockPairs() {
  // The library choice is kept beyond the read, because its installed flag and reason decide the
  // not-installed line.
  auto choice = OpenNorva4Library();
  auto locks = Guarded<Norva4LockInfo>(kTagNorva4, [&] { return ReadNorva4(*choice.library); });
  return FormatNorva4LockPairs(locks, NotInstalledPair(L"Ostra4 API", choice.installed, choice.reason,
                                                       choice.reasonEnglish));
}

std::vector<TextPair> ListNorvaELockPairs() {
  auto choice = OpenNorvaELibrary();
  auto locks = Guarded<NorvaELockInfo>(kTagNorvaE, [&] { return ReadNorvaE(*choice.library); });
  return FormatNorvaELockPairs(locks, NotInstalledPair(L"Norvae API", choice.installed, choice.reason,
                                                       choice.reasonEnglish));
}

std::vector<TextPair> ListPellinLockPairs() {
  auto choice = OpenPellinLibrary();
  auto locks = Guarded<PellinLockInfo>(kTagPellin, [&] { return ReadPellin(*choice.library); });
  return FormatPellinLockPairs(locks, NotInstalledPair(L"Pellin API", choice.installed, choice.reason,
                                                       choice.reasonEnglish));
}

std::vector<std::wstring> ListNorva4LockLines() { return ChineseOf(ListNorva4LockPairs()); }
std::vector<std::wstring> ListNorvaELockLines() { return ChineseOf(ListNorvaELockPairs()); }
std::vector<std::wstring> ListPellinLockLines() { return ChineseOf(ListPellinLockPairs()); }

// Decides only from the global DOS device table. These functions never load or call a vendor
// library.
bool HasNorvaEDongle() { return HasNorvaEDongleIn(GetGlobalDosDevices()); }
bool HasPellinDongle() { return HasPellinDongleIn(GetGlobalDosDevices()); }

bool HasNorvaEDongleIn(const std::vector<DongleDeviceEntry>& entries) {
  // A match on either the device name or the VID and PID text in the DOS path is enough; the first
  // matching entry ends the search.
  for (const DongleDeviceEntry& e : entries)
    if (Has(e.dogName, "NorvaE") || Has(e.dogName, "Norva-E") || Has(e.dos, "VID_2E7B&PID_8013") ||
        Has(e.dos, "VID_2E7B&PID_0013"))
      return true;
  return false;
}

bool HasPellinDongleIn(const std::vector<DongleDeviceEntry>& entries) {
  for (const DongleDeviceEntry& e : entries)
    if (Has(e.dogName, "Pellin") || Has(e.dos, "VID_2E7B&PID_0071")) return true;
  return false;
}

}  // namespace mendaro
