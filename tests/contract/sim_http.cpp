// The simulated twin of tests/contract/wine/http.sh and http_server.py: the same host names,
// paths, answers and failures.
#include "os/sim/SimPc.h"
#include "tests/contract/sim_setup.h"

namespace {

sim::SimHttpReply Reply(uint32_t status, std::string body) {
  sim::SimHttpReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

contract::SimSetupStep http([](sim::SimPc& pc) {
  auto& net = pc.net();
  net.ServeHost(L"localhost", Reply(404, "<html><body><h1>404 Not Found</h1></body></html>"));
  net.Serve(L"localhost", L"/hello.txt", Reply(200, "hello from the test server\n"));
  std::string file;
  for (int i = 0; i < 100000; ++i) file += static_cast<char>(i % 251);
  net.Serve(L"localhost", L"/file.bin", Reply(200, file));
  sim::SimHttpReply cut = Reply(200, std::string(100, 'M'));
  cut.contentLengthOverride = 5000;
  net.Serve(L"localhost", L"/truncated.bin", cut);
  sim::SimHttpReply hang;
  hang.failAt = "WinHttpReceiveResponse";
  hang.failError = 12002;  // the receive time-out
  net.Serve(L"localhost", L"/hang", hang);

  pc.sys().environment[L"MENDARO_UNTRUSTED_HOST"] = L"untrusted.test";
  sim::SimHttpReply untrusted;
  untrusted.failAt = "WinHttpSendRequest";
  untrusted.failError = 12175;  // ERROR_WINHTTP_SECURE_FAILURE
  net.ServeHost(L"untrusted.test", untrusted);
  // The server's address: its certificate is for "localhost".
  net.ServeHost(L"127.0.0.1", untrusted);
});

}  // namespace
