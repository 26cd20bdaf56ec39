/*
 * Verifies a file through one handle that stays open with write sharing denied. It hashes the
 * whole content with SHA-1 and SHA-256 through CNG, optionally checks the file's signature through
 * the trust verification API on that same handle, and reads the version resource by path. Digest
 * wraps one CNG hash and carries the first failing status forward, so callers check once at the
 * end. Verify returns the results together with the still-open stream, rewound to its start.
 */
#include <string>
#include <vector>

#include "os/win32/Win32Os.h"
#include "os/win32/crypto_api.h"
#include "os/win32/win32_streams.h"

namespace win32 {

namespace {

// Each read asks for 256 KiB.
constexpr size_t kChunk = 256 * 1024;

// Each byte becomes two lowercase hex digits, high nibble first, so 0x3f gives "3f".
std::string Hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One running digest of the system's crypto API (CNG, Vista and later).
class Digest {
 public:
  // Each step runs only while the previous one succeeded, and status_ keeps the first negative
  // status. A failed load of the crypto API is stored as an HRESULT built from the load error.
  explicit Digest(LPCWSTR algorithm) {
    DWORD loadError = 0;
    api_ = Crypto(&loadError);
    if (!api_) {
      status_ = static_cast<NTSTATUS>(HRESULT_FROM_WIN32(loadError ? loadError : ERROR_MOD_NOT_FOUND));
      return;
    }
    status_ = api_->OpenAlgorithmProvider(&alg_, algorithm, nullptr, 0);
    if (status_ < 0) return;
    DWORD objectSize = 0, got = 0;
    status_ = api_->GetProperty(alg_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                sizeof objectSize, &got, 0);
    if (status_ < 0) return;
    status_ = api_->GetProperty(alg_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length_),
                                sizeof length_, &got, 0);
    if (status_ < 0) return;
    // Windows 7 wants the caller's buffer for the hash object.
    object_.resize(objectSize);
    status_ = api_->CreateHash(alg_, &hash_, object_.data(), objectSize, nullptr, 0, 0);
  }
  // The hash is destroyed before the provider it was created from.
  ~Digest() {
    if (hash_) api_->DestroyHash(hash_);
    if (alg_) api_->CloseAlgorithmProvider(alg_, 0);
  }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  bool ok() const { return status_ >= 0; }
  uint32_t status() const { return static_cast<uint32_t>(status_); }
  // After a failure Add does nothing and keeps returning false, so the first error survives.
  bool Add(const char* data, size_t size) {
    if (ok()) status_ = api_->HashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)),
                                       static_cast<ULONG>(size), 0);
    return ok();
  }
  // Produces length_ bytes of digest: for SHA-256 that is 32 bytes, giving 64 hex characters.
  std::optional<std::string> Finish() {
    if (!ok()) return std::nullopt;
    std::vector<unsigned char> out(length_);
    status_ = api_->FinishHash(hash_, out.data(), length_, 0);
    if (!ok()) return std::nullopt;
    return Hex(out);
  }

 private:
  const CryptoApi* api_ = nullptr;
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  std::vector<unsigned char> object_;
  DWORD length_ = 0;
  NTSTATUS status_ = 0;
};

// Reads the stream from its current position to end of file and feeds each chunk to both digests.
// Size, both hashes and hashed are set only when everything succeeds; otherwise hashError receives
// the first failing status or read error.
void HashStream(Win32FileStream& stream, os::FileVerification& r) {
  Digest sha1(BCRYPT_SHA1_ALGORITHM), sha256(BCRYPT_SHA256_ALGORITHM);
  if (!sha1.ok() || !sha256.ok()) {
    r.hashError = !sha1.ok() ? sha1.status() : sha256.status();
    return;
  }
  std::vector<char> buf(kChunk);
  uint64_t total = 0;
  for (;;) {
    size_t got = 0;
    uint32_t error = 0;
    if (!stream.Read(buf.data(), buf.size(), &got, &error)) {
      r.hashError = error;
      return;
    }
    // A successful read of zero bytes marks end of file.
    if (got == 0) break;
    if (!sha1.Add(buf.data(), got) || !sha256.Add(buf.data(), got)) {
      r.hashError = !sha1.ok() ? sha1.status() : sha256.status();
      return;
    }
    total += got;
  }
  auto h1 = sha1.Finish();
  auto h256 = sha256.Finish();
  if (!h1 || !h256) {
    r.hashError = !h1 ? sha1.status() : sha256.status();
    return;
  }
  r.sha1 = *h1;
  r.sha256 = *h256;
  r.size = total;
  r.hashed = true;
}

std::wstring SignerSubject(const CryptoApi& api, HANDLE stateData) {
  CRYPT_PROVIDER_DATA* provider = api.ProvDataFromStateData(stateData);
  if (!provider) return L"";
  // Takes the first signer; element 0 of its chain is the signing certificate.
  CRYPT_PROVIDER_SGNR* signer = api.GetProvSignerFromChain(provider, 0, FALSE, 0);
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain ||
      !signer->pasCertChain[0].pCert)
    return L"";
  PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
  // The first call only measures. The code treats n as counting the terminating null, so n <= 1
  // means no name and resize(n - 1) drops the null.
  DWORD n = api.GetNameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (n <= 1) return L"";
  std::wstring name(n, L'\0');
  api.GetNameString(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
  name.resize(n - 1);
  return name;
}

void CheckSignature(const std::wstring& path, HANDLE file, os::FileVerification& r) {
  DWORD loadError = 0;
  const CryptoApi* api = Crypto(&loadError);
  if (!api) {
    r.trustResult = static_cast<uint32_t>(HRESULT_FROM_WIN32(loadError ? loadError : ERROR_MOD_NOT_FOUND));
    return;
  }
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = path.c_str();
  fileInfo.hFile = file;  // the held handle: the check reads what will run

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  // VERIFY leaves state data open so the signer can be read from it. The CLOSE call below releases
  // it, using the same data.
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_SAFER_FLAG;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = api->VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  // The raw trust result is stored: zero is success, and any other value is the reason the
  // signature was not trusted.
  r.trustResult = static_cast<uint32_t>(result);
  if (data.hWVTStateData) r.signerSubject = SignerSubject(*api, data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  api->VerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
}

// The version resource, read by path while the deny-write handle is held, so it is the
// resource of the very file that was hashed. version.dll is no KnownDLL: it is loaded from
// the system folder by full path, never from the program's folder.
struct VersionApi {
  DWORD(WINAPI* GetSize)(LPCWSTR, LPDWORD) = nullptr;
  BOOL(WINAPI* GetInfo)(LPCWSTR, DWORD, DWORD, LPVOID) = nullptr;
  BOOL(WINAPI* Query)(LPCVOID, LPCWSTR, LPVOID*, PUINT) = nullptr;
};

const VersionApi* Version() {
  // Initialised once. When the library or any of the three functions is missing, nullptr is cached
  // and later calls do not retry.
  static const VersionApi* api = [] () -> const VersionApi* {
    DWORD e = 0;
    HMODULE m = LoadSystemLibrary(L"version.dll", &e);
    if (!m) return nullptr;
    static VersionApi v;
    v.GetSize = reinterpret_cast<decltype(v.GetSize)>(reinterpret_cast<void*>(GetProcAddress(m, "GetFileVersionInfoSizeW")));
    v.GetInfo = reinterpret_cast<decltype(v.GetInfo)>(reinterpret_cast<void*>(GetProcAddress(m, "GetFileVersionInfoW")));
    v.Query = reinterpret_cast<decltype(v.Query)>(reinterpret_cast<void*>(GetProcAddress(m, "VerQueryValueW")));
    return v.GetSize && v.GetInfo && v.Query ? &v : nullptr;
  }();
  return api;
}

void ReadVersionResource(const std::wstring& path, os::FileVerification& r) {
  const VersionApi* api = Version();
  if (!api) return;
  DWORD ignored = 0;
  const DWORD size = api->GetSize(path.c_str(), &ignored);
  // A file with no resource, or one above 16 MiB, leaves the version fields empty.
  if (size == 0 || size > (16u << 20)) return;
  std::vector<unsigned char> block(size);
  if (!api->GetInfo(path.c_str(), 0, size, block.data())) return;
  void* p = nullptr;
  UINT n = 0;
  // The root query gives the fixed block, which is used only when it is long enough and carries
  // the fixed-info signature.
  if (api->Query(block.data(), L"\\", &p, &n) && p && n >= sizeof(VS_FIXEDFILEINFO)) {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
    if (fixed->dwSignature == 0xFEEF04BD) {
      r.fileVersion = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                      std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                      std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
                      std::to_wstring(LOWORD(fixed->dwFileVersionLS));
    }
  }
  // The strings of the first language the resource lists.
  if (!api->Query(block.data(), L"\\VarFileInfo\\Translation", &p, &n) || !p || n < 4) return;
  // Each entry is a language WORD followed by a code page WORD, so four bytes hold one entry.
  const auto* lang = static_cast<const WORD*>(p);
  auto hex4 = [](WORD w) {
    std::wstring h;
    for (int shift = 12; shift >= 0; shift -= 4) h += L"0123456789abcdef"[(w >> shift) & 15];
    return h;
  };
  // hex4 gives four lowercase digits, so language 0x0409 and code page 0x04b0 make the prefix
  // \StringFileInfo\040904b0\.
  const std::wstring prefix = L"\\StringFileInfo\\" + hex4(lang[0]) + hex4(lang[1]) + L"\\";
  auto value = [&](const wchar_t* name) -> std::wstring {
    void* v = nullptr;
    UINT len = 0;
    const std::wstring key = std::wstring(prefix) + name;
    // A missing or empty value yields an empty string.
    if (!api->Query(block.data(), key.c_str(), &v, &len) || !v || len == 0) return L"";
    std::wstring s(static_cast<const wchar_t*>(v), len);
    while (!s.empty() && s.back() == L'\0') s.pop_back();
    return s;
  };
  r.productName = value(L"ProductName");
  r.originalFilename = value(L"OriginalFilename");
}

}  // namespace

// Opens with ReadDenyWrite so the file cannot change between hashing, the signature check and
// later use by the holder. If the open fails, the result carries only openError.
os::VerifiedFile Win32Verification::Verify(const std::wstring& path, bool checkSignature) {
  os::VerifiedFile out;
  uint32_t error = 0;
  auto stream = OpenFileStream(path, os::StreamMode::ReadDenyWrite, &error);
  if (!stream) {
    out.result.openError = error;
    return out;
  }
  out.result.opened = true;
  HashStream(*stream, out.result);
  // The steps run in this order while the same handle is held; the version resource is read by
  // path last.
  if (checkSignature) CheckSignature(path, stream->handle(), out.result);
  ReadVersionResource(path, out.result);
  // The holder may read the file itself: start it at the beginning again.
  stream->Seek(0, os::SeekFrom::Begin, nullptr, nullptr);
  // The caller now owns the stream, and the write-deny hold lasts until the caller closes it.
  out.hold = std::move(stream);
  return out;
}

}  // namespace win32
