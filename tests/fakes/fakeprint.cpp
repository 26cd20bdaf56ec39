// fakeprint <bytes> [exit code]: writes <bytes> of output (lines of 63 'x' and CR LF) and
// exits with the given code. Stands in for a chatty command-line program.
#include <windows.h>

#include <cstdlib>
#include <string>

int wmain(int argc, wchar_t** argv) {
  size_t bytes = argc > 1 ? wcstoul(argv[1], nullptr, 10) : 0;
  unsigned code = argc > 2 ? wcstoul(argv[2], nullptr, 10) : 0;
  std::string out;
  while (out.size() < bytes) out += std::string(63, 'x') + "\r\n";
  out.resize(bytes);
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  size_t done = 0;
  while (done < out.size()) {
    DWORD n = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(512, out.size() - done));
    if (!WriteFile(h, out.data() + done, chunk, &n, nullptr) || n == 0) break;
    done += n;
  }
  return static_cast<int>(code);
}
