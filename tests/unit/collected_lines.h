// A ProgressSink that keeps every detail and summary line, for scenario tests.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/progress.h"

// Keeps lines through sink. The sink's userData points back at this object, so a copy's sink still
// feeds the original's vectors.
struct CollectedLines {
  std::vector<std::wstring> detail, summary;
  mendaro::ProgressSink sink;
  CollectedLines() {
    sink.userData = this;
    sink.onDetailLine = [](const wchar_t* l, void* u) { static_cast<CollectedLines*>(u)->detail.push_back(l); };
    sink.onSummaryLine = [](const wchar_t* l, void* u) { static_cast<CollectedLines*>(u)->summary.push_back(l); };
  }
  // Unary & is overloaded so that &lines yields the sink, letting tests pass a CollectedLines
  // where a const ProgressSink* is expected.
  const mendaro::ProgressSink* operator&() const { return &sink; }
  // Has and HasPrefix search the detail lines only, never the summary.
  bool Has(const std::wstring& line) const {
    return std::find(detail.begin(), detail.end(), line) != detail.end();
  }
  bool HasPrefix(const std::wstring& prefix) const {
    return std::any_of(detail.begin(), detail.end(),
                       [&](const std::wstring& l) { return l.rfind(prefix, 0) == 0; });
  }
};
