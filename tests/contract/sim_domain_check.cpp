// The simulated twin of the cloud-endpoint listeners of tests/contract/wine/http_server.py.
#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

// delayMs defaults to 0, so a reply comes at once unless a delay is given.
sim::SimHttpReply Reply(uint32_t status, std::string body, uint32_t delayMs = 0) {
  sim::SimHttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.delayMs = delayMs;
  return r;
}

contract::SimSetupStep domainCheck([](sim::SimPc& pc) {
  auto& net = pc.net();
  // One endpoint per port. Ports 8441 to 8447 and 8449 are served: success JSON, a 300-byte body,
  // an HTTP 500, a receive failure, a non-ASCII body, a large body and a 200 ms delay.
  net.ServeHost(L"localhost:8441", Reply(200, "{\"code\":0,\"msg\":\"SUCCESS\"}"));
  net.ServeHost(L"localhost:8442", Reply(200, std::string(300, 'n')));
  net.ServeHost(L"localhost:8443", Reply(500, "Internal Server Error"));
  sim::SimHttpReply silent;
  // Port 8444 fails at WinHttpReceiveResponse with 12002, the receive time-out noted in
  // sim_http.cpp.
  silent.failAt = "WinHttpReceiveResponse";
  silent.failError = 12002;
  net.ServeHost(L"localhost:8444", silent);
  net.ServeHost(L"localhost:8445", Reply(200, "\xB7\xFE\xCE\xF1\xC6\xF7\xC3\xA6"));
  // 10u << 20 is 10,485,760 bytes of 'a'.
  net.ServeHost(L"localhost:8446", Reply(200, std::string(10u << 20, 'a')));
  net.ServeHost(L"localhost:8447", Reply(200, "success", 200));
  sim::SimHttpReply closed;
  // Port 8449 fails at the send step with error 12029, before any response arrives.
  closed.failAt = "WinHttpSendRequest";
  closed.failError = 12029;
  net.ServeHost(L"localhost:8449", closed);
});

}  // namespace
