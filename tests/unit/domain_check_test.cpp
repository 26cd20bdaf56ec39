// The cloud-endpoint check and the online verdict against scripted hosts.
#include <gtest/gtest.h>

#include "core/endpoints.h"
#include "net/domain_check.h"
#include "os/sim/SimPc.h"
#include "tests/unit/collected_lines.h"

using namespace mendaro;

namespace {

// These are the six checked endpoints in table order. SetUp serves endpoint i at ep<i+1>.test, so
// kSix[2] is ep3.test.
const Endpoint kSix[] = {Endpoint::CloudLogin, Endpoint::CloudLock,    Endpoint::SoftLock,
                         Endpoint::UpdateService, Endpoint::ClockSync, Endpoint::HardwareLock};

// Body gives a reply with a status and a body; Failing makes the named WinHTTP call fail with the
// given error.
sim::SimHttpReply Body(uint32_t status, std::string body) {
  sim::SimHttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
sim::SimHttpReply Failing(const char* call, uint32_t error) {
  sim::SimHttpReply r;
  r.failAt = call;
  r.failError = error;
  return r;
}

class DomainCheckTest : public ::testing::Test {
 protected:
  // Every endpoint answers with a SUCCESS body by default, so each test only sets up the failures
  // it checks. The public sites get hosts but no replies here.
  void SetUp() override {
    for (int i = 0; i < 6; ++i) {
      const std::wstring host = L"ep" + std::to_wstring(i + 1) + L".test";
      SetEndpointHostForTest(kSix[i], host);
      Serve(i, Body(200, "{\"result\":\"SUCCESS\"}"));
    }
    SetEndpointHostForTest(Endpoint::PublicSite1, L"public1.test");
    SetEndpointHostForTest(Endpoint::PublicSite2, L"public2.test");
  }
  // The host overrides are set through a free function, not through pc, so they are reset here
  // after every test.
  void TearDown() override {
    for (Endpoint e : kSix) SetEndpointHostForTest(e, L"");
    SetEndpointHostForTest(Endpoint::PublicSite1, L"");
    SetEndpointHostForTest(Endpoint::PublicSite2, L"");
  }
  void Serve(int index, sim::SimHttpReply reply) {
    pc.net().Serve(L"ep" + std::to_wstring(index + 1) + L".test", L"/ping.do", std::move(reply));
  }
  // pc is declared before use, so the ScopedOs binds the simulated PC after pc exists and is
  // destroyed before it.
  sim::SimPc pc;
  os::ScopedOs use{pc};
  CollectedLines lines;
};

}  // namespace

TEST_F(DomainCheckTest, AllWellInBriefAndFullMode) {
  NetworkCheckResult r = N5ProCheckKorvelnetDomains(&lines, true);
  EXPECT_TRUE(r.allOk);
  ASSERT_EQ(r.results.size(), 6u);
  EXPECT_EQ(r.results[0].label, L"账号登录");
  EXPECT_EQ(r.results[5].label, L"硬件锁");
  EXPECT_EQ(r.results[2].url, L"https://ep3.test/ping.do");
  EXPECT_EQ(r.results[2].detail, L"正常");
  // In brief mode, an all-good check prints no per-endpoint lines, only the closing line.
  EXPECT_FALSE(lines.HasPrefix(L"[域名检查]"));
  EXPECT_TRUE(lines.Has(L"域名检查完成：全部正常"));

  CollectedLines full;
  r = N5ProCheckKorvelnetDomains(&full, false);
  EXPECT_TRUE(full.Has(L"[域名检查] 账号登录 (ep1.test) 正常"));
  EXPECT_TRUE(full.Has(L"[域名检查] 硬件锁 (ep6.test) 正常"));
  EXPECT_TRUE(full.Has(L"域名检查完成：全部正常"));
  // The endpoint lines come in table order whatever order the answers arrive in.
  std::vector<std::wstring> order;
  for (const auto& l : full.detail)
    if (l.rfind(L"[域名检查]", 0) == 0) order.push_back(l.substr(7, 2));
  EXPECT_EQ(order, (std::vector<std::wstring>{L"账号", L"云锁", L"软锁", L"更新", L"时钟", L"硬件"}));
}

TEST_F(DomainCheckTest, DetailTextsOfEveryFailure) {
  std::string longBody(200, 'x');
  Serve(0, Body(200, longBody));
  Serve(1, Body(500, "Internal error"));
  Serve(2, Failing("WinHttpSendRequest", 12175));
  Serve(3, Failing("WinHttpReceiveResponse", 12002));
  Serve(4, Body(200, ""));
  Serve(5, Failing("WinHttpConnect", 12029));
  NetworkCheckResult r = N5ProCheckKorvelnetDomains(&lines, true);
  EXPECT_FALSE(r.allOk);
  // The 200-character body is cut to 120 characters followed by "..." in the detail.
  EXPECT_EQ(r.results[0].detail, L"未返回 success，响应: " + std::wstring(120, L'x') +
                                     L"...；URL=https://ep1.test/ping.do");
  EXPECT_EQ(r.results[1].detail, L"未返回 success，响应: Internal error；URL=https://ep2.test/ping.do");
  // The send failure with 12175 gets the HTTPS channel text, while the receive and connect
  // failures name the call and the win32 code.
  EXPECT_EQ(r.results[2].detail,
            L"无法访问（HTTPS 安全通道失败 win32=12175，常见于 Win7 未启用 TLS1.2/证书链过旧；已尝试启用系统 TLS1.2，若仍失败请重启后再试）；URL=https://ep3.test/ping.do");
  EXPECT_EQ(r.results[3].detail, L"无法访问（WinHttpReceiveResponse 失败，win32=12002）；URL=https://ep4.test/ping.do");
  // An empty 200 body leaves no response part in the detail.
  EXPECT_EQ(r.results[4].detail, L"未返回 success；URL=https://ep5.test/ping.do");
  EXPECT_EQ(r.results[5].detail, L"无法访问（WinHttpConnect 失败，win32=12029）；URL=https://ep6.test/ping.do");
  for (const auto& e : r.results) EXPECT_FALSE(e.ok);
  // Brief mode shows every endpoint once anything fails.
  EXPECT_TRUE(lines.Has(L"[域名检查] 账号登录 (ep1.test) 异常：" + r.results[0].detail));
  EXPECT_TRUE(lines.Has(L"域名检查完成：共 6 项，6 项异常"));
}

TEST_F(DomainCheckTest, BodiesAreDecodedAndCut) {
  Serve(0, Body(200, "\xB7\xFE\xCE\xF1\xC6\xF7\xC3\xA6"));  // "服务器忙" in GBK
  Serve(1, Body(200, "\xE6\x9C\x8D\xE5\x8A\xA1"));            // "服务" in UTF-8
  // A long body is searched to its end, within the page-body cap of the HTTP client.
  Serve(2, Body(200, std::string((3u << 20) + 12345, 'a') + "success"));
  // The success match ignores letter case and surrounding markup.
  Serve(3, Body(200, "<b>SuCcEsS</b>"));
  NetworkCheckResult r = N5ProCheckKorvelnetDomains(&lines, false);
  EXPECT_EQ(r.results[0].detail, L"未返回 success，响应: 服务器忙；URL=https://ep1.test/ping.do");
  EXPECT_EQ(r.results[1].detail, L"未返回 success，响应: 服务；URL=https://ep2.test/ping.do");
  EXPECT_TRUE(r.results[2].ok);
  EXPECT_TRUE(r.results[3].ok);
  EXPECT_TRUE(lines.Has(L"域名检查完成：共 6 项，2 项异常"));
}

TEST_F(DomainCheckTest, BytesToText) {
  EXPECT_EQ(BytesToText(""), L"");
  EXPECT_EQ(BytesToText("plain"), L"plain");
  EXPECT_EQ(BytesToText("\xE4\xB8\xAD"), L"中");
  EXPECT_EQ(BytesToText("\xD6\xD0"), L"中");  // GBK on a code page 936 PC
  // With code page 1252, bytes that are not UTF-8 are decoded through that page instead.
  pc.sys().codePage = 1252;
  EXPECT_EQ(BytesToText("caf\xE9"), L"café");
}

TEST_F(DomainCheckTest, OnlineVerdict) {
  // All well: no public probe.
  NetworkCheckResult r = CheckNetwork(&lines, true);
  EXPECT_TRUE(r.online);
  EXPECT_FALSE(r.offline);
  EXPECT_FALSE(r.publicProbeDone);
  // No request went to a public site, because every endpoint answered.
  const auto asked = pc.net().requests;
  for (const auto& q : asked) EXPECT_EQ(q.find(L"public"), std::wstring::npos);

  // Endpoints down, the second public site up.
  for (int i = 0; i < 6; ++i) Serve(i, Failing("WinHttpSendRequest", 12007));
  // Any HTTP answer from a public site, even a 404, counts as online.
  pc.net().ServeHost(L"public2.test", Body(404, "not here"));
  CollectedLines l2;
  r = CheckNetwork(&l2, true);
  EXPECT_TRUE(r.publicProbeDone);
  EXPECT_TRUE(r.online);
  EXPECT_FALSE(r.offline);
  EXPECT_TRUE(l2.Has(L"公网连通正常，Korvel域名访问异常"));

  // Everything down: offline.
  sim::SimPc other;
  os::ScopedOs use2(other);
  CollectedLines l3;
  r = CheckNetwork(&l3, false);
  EXPECT_FALSE(r.online);
  EXPECT_TRUE(r.offline);
  EXPECT_TRUE(l3.Has(L"公网连通性检测失败，当前判断为离线状态"));
  EXPECT_TRUE(l3.Has(L"域名检查完成：共 6 项，6 项异常"));
}

TEST_F(DomainCheckTest, EndpointHostWithAPort) {
  SetEndpointHostForTest(Endpoint::CloudLogin, L"localhost:8441");
  // A host with a port is used as given, in both the URL and the line.
  pc.net().Serve(L"localhost:8441", L"/ping.do", Body(200, "success"));
  NetworkCheckResult r = N5ProCheckKorvelnetDomains(&lines, false);
  EXPECT_TRUE(r.results[0].ok);
  EXPECT_EQ(r.results[0].url, L"https://localhost:8441/ping.do");
  EXPECT_TRUE(lines.Has(L"[域名检查] 账号登录 (localhost:8441) 正常"));
}

TEST_F(DomainCheckTest, ARequestThatThrowsIsAFailedEndpointNotAnEndedProcess) {
  sim::SimHttpReply faulty = Body(200, "{\"result\":\"SUCCESS\"}");
  faulty.throws = true;
  Serve(2, faulty);
  // Both modes are run, and lines collects the output of both runs.
  for (bool brief : {true, false}) {
    NetworkCheckResult r = N5ProCheckKorvelnetDomains(&lines, brief);
    EXPECT_FALSE(r.allOk);
    EXPECT_FALSE(r.results[2].ok);
    // A thrown request becomes a failure detail naming HttpsGet with win32=0, while the other
    // endpoints still succeed.
    EXPECT_EQ(r.results[2].detail, L"无法访问（HttpsGet 失败，win32=0）；URL=https://ep3.test/ping.do");
    EXPECT_TRUE(r.results[1].ok);
    EXPECT_TRUE(lines.Has(L"域名检查完成：共 6 项，1 项异常"));
  }
  // The fault is also written to the repair log's error text.
  EXPECT_NE(pc.RepairLogText(L"error").find(L"simulated fault inside the HTTP request"), std::wstring::npos);
}
