// HTTPS on both backends: a local server under Wine (tests/contract/wine/http.sh), the
// simulated hosts natively (tests/contract/sim_http.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "net/http_client.h"
#include "os/Os.h"
#include "os/text.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {
std::wstring Target(const wchar_t* name) { return contract::Scratch() + L"\\" + name; }
bool Exists(const std::wstring& path) { return os::os().files().Exists(path); }
}  // namespace

TEST(ContractHttp, GetFromATrustedServer) {
  std::string body;
  uint32_t error = 1, status = 0;
  std::wstring call = L"x";
  ASSERT_TRUE(HttpsGet(L"localhost", L"/hello.txt", body, 10000, &error, &call, &status))
      << text::ToUtf8(call) << " " << error;
  EXPECT_EQ(body, "hello from the test server\n");
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(call, L"");
}

TEST(ContractHttp, NotFoundPageIsFetchedButNeverDownloaded) {
  EXPECT_EQ(FetchPage(L"localhost", L"/no-such-page"),
            "<html><body><h1>404 Not Found</h1></body></html>");
  const std::wstring target = Target(L"from404.exe");
  EXPECT_FALSE(DownloadFileByUrl(L"https://localhost/no-such-page", target, kInstallerDownload));
  EXPECT_FALSE(Exists(target));
  EXPECT_FALSE(Exists(target + L".part"));
}

TEST(ContractHttp, DownloadIsCompleteOrNothing) {
  const std::wstring target = Target(L"file.bin");
  ASSERT_TRUE(DownloadFileByUrl(L"https://localhost/file.bin", target, kInstallerDownload));
  uint32_t e = 0;
  auto bytes = os::os().files().ReadAll(target, &e);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 100000u);
  for (size_t i = 0; i < bytes->size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>((*bytes)[i]), i % 251) << i;

  // Content-Length promises 5000 bytes, 100 arrive: the earlier file stays, nothing else.
  EXPECT_FALSE(DownloadFileByUrl(L"https://localhost/truncated.bin", target, kInstallerDownload));
  EXPECT_EQ(os::os().files().Size(target), 100000u);
  EXPECT_FALSE(Exists(target + L".part"));
}

TEST(ContractHttp, ServerThatNeverAnswersTimesOut) {
  std::string body;
  uint32_t error = 0;
  std::wstring call;
  EXPECT_FALSE(HttpsGet(L"localhost", L"/hang", body, 2000, &error, &call));
  EXPECT_EQ(call, L"WinHttpReceiveResponse");
  EXPECT_EQ(error, 12002u);  // ERROR_WINHTTP_TIMEOUT
}

TEST(ContractHttp, UntrustedCertificateFailsAtSend) {
  // The server's own address, whose name its certificate (for "localhost") cannot match, is
  // always there; a second loopback name served with a certificate of an untrusted issuer
  // only where the machine's name lookup gives it 127.0.0.1.
  std::vector<std::wstring> hosts = {L"127.0.0.1"};
  std::wstring untrusted = os::os().system().Environment(L"MENDARO_UNTRUSTED_HOST").value_or(L"");
  if (!untrusted.empty()) hosts.push_back(untrusted);
  for (const std::wstring& host : hosts) {
    SCOPED_TRACE(text::ToUtf8(host));
    std::string body;
    uint32_t error = 0;
    std::wstring call;
    EXPECT_FALSE(HttpsGet(host, L"/hello.txt", body, 10000, &error, &call));
    EXPECT_EQ(call, L"WinHttpSendRequest");
    // ERROR_WINHTTP_SECURE_FAILURE on Windows; Wine reports ERROR_WINHTTP_SECURE_CHANNEL_ERROR
    // or, for a name that does not match, ERROR_WINHTTP_SECURE_CERT_CN_INVALID.
    EXPECT_TRUE(error == 12175u || (!contract::Simulated() && (error == 12157u || error == 12038u)))
        << error;
    EXPECT_TRUE(body.empty());
    EXPECT_FALSE(DownloadFileByUrl(L"https://" + host + L"/hello.txt", Target(L"untrusted.txt"), kInstallerDownload));
    EXPECT_FALSE(Exists(Target(L"untrusted.txt")));
  }
}
