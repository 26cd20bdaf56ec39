#include <windows.h>
#include <bcrypt.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <vector>

#include "os/win32/Win32Os.h"
#include "os/win32/win32_streams.h"

namespace win32 {

namespace {

constexpr size_t kChunk = 256 * 1024;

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
  explicit Digest(LPCWSTR algorithm) {
    status_ = BCryptOpenAlgorithmProvider(&alg_, algorithm, nullptr, 0);
    if (status_ < 0) return;
    DWORD objectSize = 0, got = 0;
    status_ = BCryptGetProperty(alg_, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectSize),
                                sizeof objectSize, &got, 0);
    if (status_ < 0) return;
    status_ = BCryptGetProperty(alg_, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length_),
                                sizeof length_, &got, 0);
    if (status_ < 0) return;
    // Windows 7 wants the caller's buffer for the hash object.
    object_.resize(objectSize);
    status_ = BCryptCreateHash(alg_, &hash_, object_.data(), objectSize, nullptr, 0, 0);
  }
  ~Digest() {
    if (hash_) BCryptDestroyHash(hash_);
    if (alg_) BCryptCloseAlgorithmProvider(alg_, 0);
  }
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  bool ok() const { return status_ >= 0; }
  uint32_t status() const { return static_cast<uint32_t>(status_); }
  bool Add(const char* data, size_t size) {
    if (ok()) status_ = BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data)),
                                       static_cast<ULONG>(size), 0);
    return ok();
  }
  std::optional<std::string> Finish() {
    if (!ok()) return std::nullopt;
    std::vector<unsigned char> out(length_);
    status_ = BCryptFinishHash(hash_, out.data(), length_, 0);
    if (!ok()) return std::nullopt;
    return Hex(out);
  }

 private:
  BCRYPT_ALG_HANDLE alg_ = nullptr;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
  std::vector<unsigned char> object_;
  DWORD length_ = 0;
  NTSTATUS status_ = 0;
};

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

std::wstring SignerSubject(HANDLE stateData) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(stateData);
  if (!provider) return L"";
  CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (!signer || signer->csCertChain == 0 || !signer->pasCertChain ||
      !signer->pasCertChain[0].pCert)
    return L"";
  PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
  DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (n <= 1) return L"";
  std::wstring name(n, L'\0');
  CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
  name.resize(n - 1);
  return name;
}

void CheckSignature(const std::wstring& path, HANDLE file, os::FileVerification& r) {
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
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN | WTD_SAFER_FLAG;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  r.trustResult = static_cast<uint32_t>(result);
  if (data.hWVTStateData) r.signerSubject = SignerSubject(data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
}

}  // namespace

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
  if (checkSignature) CheckSignature(path, stream->handle(), out.result);
  // The holder may read the file itself: start it at the beginning again.
  stream->Seek(0, os::SeekFrom::Begin, nullptr, nullptr);
  out.hold = std::move(stream);
  return out;
}

}  // namespace win32
