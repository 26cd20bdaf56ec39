// The cloud-endpoint check against real answers: the local HTTPS server's extra listeners
// under Wine (tests/contract/wine/http.sh), their simulated twins natively
// (tests/contract/sim_domain_check.cpp).
#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "net/domain_check.h"
#include "os/Os.h"
#include "os/text.h"
#include "tests/contract/machine.h"

using namespace mendaro;

namespace {

const Endpoint kSix[] = {Endpoint::CloudLogin, Endpoint::CloudLock,    Endpoint::SoftLock,
                         Endpoint::UpdateService, Endpoint::ClockSync, Endpoint::HardwareLock};

struct Lines {
  std::vector<std::wstring> all;
  ProgressSink sink;
  Lines() {
    sink.userData = this;
    sink.onDetailLine = [](const wchar_t* l, void* u) { static_cast<Lines*>(u)->all.push_back(l); };
  }
  bool Has(const std::wstring& l) const { return std::find(all.begin(), all.end(), l) != all.end(); }
};

class ContractDomainCheck : public ::testing::Test {
 protected:
  void Point(const std::vector<std::wstring>& hosts) {
    for (size_t i = 0; i < 6; ++i) SetEndpointHostForTest(kSix[i], hosts[i]);
  }
  void TearDown() override {
    for (Endpoint e : kSix) SetEndpointHostForTest(e, L"");
    SetEndpointHostForTest(Endpoint::PublicSite1, L"");
    SetEndpointHostForTest(Endpoint::PublicSite2, L"");
  }
  Lines lines;
};

}  // namespace

TEST_F(ContractDomainCheck, EveryKindOfAnswer) {
  Point({L"localhost:8441", L"localhost:8442", L"localhost:8443", L"localhost:8444",
         L"localhost:8445", L"localhost:8446"});
  NetworkCheckResult r = N5ProCheckKorvelnetDomains(&lines.sink, true);
  ASSERT_EQ(r.results.size(), 6u);
  EXPECT_FALSE(r.allOk);
  EXPECT_TRUE(r.results[0].ok);
  EXPECT_EQ(r.results[0].detail, L"正常");
  EXPECT_EQ(r.results[1].detail, L"未返回 success，响应: " + std::wstring(120, L'n') +
                                     L"...；URL=https://localhost:8442/ping.do");
  EXPECT_EQ(r.results[2].detail,
            L"未返回 success，响应: Internal Server Error；URL=https://localhost:8443/ping.do");
  EXPECT_EQ(r.results[3].detail,
            L"无法访问（WinHttpReceiveResponse 失败，win32=12002）；URL=https://localhost:8444/ping.do");
  // GBK is not UTF-8: the body is read in the machine's ANSI code page, never as U+FFFD.
  const std::wstring gbk = os::os().system().DecodeAnsi("\xB7\xFE\xCE\xF1\xC6\xF7\xC3\xA6");
  EXPECT_EQ(r.results[4].detail, L"未返回 success，响应: " + gbk + L"；URL=https://localhost:8445/ping.do");
  EXPECT_EQ(r.results[4].detail.find(L'\xFFFD'), std::wstring::npos);
  EXPECT_EQ(r.results[5].detail, L"未返回 success，响应: " + std::wstring(120, L'a') +
                                     L"...；URL=https://localhost:8446/ping.do");
  EXPECT_TRUE(lines.Has(L"[域名检查] 账号登录 (localhost:8441) 正常"));
  EXPECT_TRUE(lines.Has(L"[域名检查] 硬件锁 (localhost:8446) 异常：" + r.results[5].detail));
  EXPECT_TRUE(lines.Has(L"域名检查完成：共 6 项，5 项异常"));
}

TEST_F(ContractDomainCheck, AllAnsweringInBriefMode) {
  Point({L"localhost:8441", L"localhost:8447", L"localhost:8441", L"localhost:8447",
         L"localhost:8441", L"localhost:8447"});
  NetworkCheckResult r = CheckNetwork(&lines.sink, true);
  EXPECT_TRUE(r.allOk);
  for (const auto& e : r.results) EXPECT_TRUE(e.ok) << text::ToUtf8(e.url) << ": " << text::ToUtf8(e.detail);
  EXPECT_TRUE(r.online);
  EXPECT_FALSE(r.publicProbeDone);
  EXPECT_TRUE(lines.Has(L"域名检查完成：全部正常"));
  for (const auto& l : lines.all) EXPECT_EQ(l.find(L"[域名检查]"), std::wstring::npos) << text::ToUtf8(l);
}

TEST_F(ContractDomainCheck, UntrustedCertificateGivesTheTlsAdvice) {
  // The server's own address is always there, and its certificate (for "localhost", of the
  // trusted CA, or of the untrusted one for a name it does not know) cannot pass for it; a
  // second loopback name with the untrusted CA's certificate where the machine resolves one.
  std::vector<std::wstring> hosts = {L"127.0.0.1"};
  const std::wstring named = os::os().system().Environment(L"MENDARO_UNTRUSTED_HOST").value_or(L"");
  if (!named.empty()) hosts.push_back(named);
  const std::wstring advice =
      L"无法访问（HTTPS 安全通道失败 win32=12175，常见于 Win7 未启用 TLS1.2/证书链过旧；已尝试启用系统 TLS1.2，若仍失败请重启后再试）；URL=https://";
  for (const std::wstring& host : hosts) {
    SCOPED_TRACE(text::ToUtf8(host));
    Lines got;
    Point({host, L"localhost:8441", L"localhost:8441", L"localhost:8441", L"localhost:8441",
           L"localhost:8441"});
    NetworkCheckResult r = N5ProCheckKorvelnetDomains(&got.sink, false);
    const std::wstring& detail = r.results[0].detail;
    // Wine names a certificate for another name by its own code (12038), which is not the
    // untrusted-chain advice; every other secure failure gets the advice.
    if (!contract::Simulated() && detail.find(L"win32=12038") != std::wstring::npos)
      EXPECT_EQ(detail, L"无法访问（WinHttpSendRequest 失败，win32=12038）；URL=https://" + host + L"/ping.do");
    else
      EXPECT_EQ(detail, advice + host + L"/ping.do");
    EXPECT_FALSE(r.results[0].ok);
    for (size_t i = 1; i < r.results.size(); ++i)
      EXPECT_TRUE(r.results[i].ok) << i << ": " << text::ToUtf8(r.results[i].detail);
    EXPECT_TRUE(got.Has(L"域名检查完成：共 6 项，1 项异常"));
  }
}

TEST_F(ContractDomainCheck, OfflineAndOnlineVerdicts) {
  // Nothing listens on 8449: every request fails at once.
  const std::wstring closed = L"localhost:8449";
  Point({closed, closed, closed, closed, closed, closed});
  SetEndpointHostForTest(Endpoint::PublicSite1, closed);
  SetEndpointHostForTest(Endpoint::PublicSite2, closed);
  NetworkCheckResult r = CheckNetwork(&lines.sink, true);
  EXPECT_TRUE(r.publicProbeDone);
  EXPECT_TRUE(r.offline);
  EXPECT_FALSE(r.online);
  EXPECT_TRUE(lines.Has(L"公网连通性检测失败，当前判断为离线状态"));
  for (const auto& e : r.results) EXPECT_EQ(e.detail.rfind(L"无法访问（", 0), 0u) << text::ToUtf8(e.detail);

  // The second public site answers (an error page still counts as reachable).
  Lines more;
  SetEndpointHostForTest(Endpoint::PublicSite2, L"localhost:8443");
  r = CheckNetwork(&more.sink, true);
  EXPECT_TRUE(r.online);
  EXPECT_FALSE(r.offline);
  EXPECT_TRUE(more.Has(L"公网连通正常，Korvel域名访问异常"));
}
