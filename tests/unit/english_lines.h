// Lines a test reports itself (sample text for the line plumbing) are not the program's and
// are left out of the suite-wide check of the English of reported lines; engine lines that
// come with them (the log's refusal notice) are still checked.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

namespace mendaro::testing {

class TestTextLines {
 public:
  TestTextLines(std::initializer_list<const wchar_t*> texts);
  ~TestTextLines();
  TestTextLines(const TestTextLines&) = delete;
  TestTextLines& operator=(const TestTextLines&) = delete;

 private:
  std::vector<std::wstring> texts_;
};

}  // namespace mendaro::testing
