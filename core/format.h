// Type-safe printf-style formatting of wide text.
//
// Fmt(L"cmd=%s code=%lu", command, code) accepts wide strings, integers and floating-point
// numbers only: passing a narrow string or a pointer is a compile error rather than the
// undefined behaviour of a mismatched printf argument. A conversion that does not fit its
// argument (a %d given a string) prints the argument as it is instead of crashing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace fmt {

class Arg {
 public:
  enum class Kind { Str, Int, UInt, Dbl };

  Arg(const wchar_t* s) : kind_(Kind::Str), str_(s ? s : L"(null)") {}
  Arg(const std::wstring& s) : kind_(Kind::Str), str_(s) {}
  Arg(std::wstring_view s) : kind_(Kind::Str), str_(s) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          std::is_signed_v<T>, int> = 0>
  Arg(T v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          std::is_unsigned_v<T>, int> = 0>
  Arg(T v) : kind_(Kind::UInt), uint_(static_cast<uint64_t>(v)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  Arg(T v) : kind_(Kind::Int), int_(static_cast<int64_t>(v)) {}
  Arg(double v) : kind_(Kind::Dbl), dbl_(v) {}
  Arg(float v) : kind_(Kind::Dbl), dbl_(v) {}

  Arg(const char*) = delete;
  Arg(const std::string&) = delete;
  Arg(bool) = delete;
  Arg(std::nullptr_t) = delete;

  Kind kind() const { return kind_; }
  std::wstring_view str() const { return str_; }
  int64_t asInt() const { return kind_ == Kind::UInt ? static_cast<int64_t>(uint_) : kind_ == Kind::Dbl ? static_cast<int64_t>(dbl_) : int_; }
  uint64_t asUInt() const { return kind_ == Kind::Int ? static_cast<uint64_t>(int_) : kind_ == Kind::Dbl ? static_cast<uint64_t>(dbl_) : uint_; }
  double asDouble() const { return kind_ == Kind::Dbl ? dbl_ : kind_ == Kind::Int ? static_cast<double>(int_) : static_cast<double>(uint_); }

 private:
  Kind kind_;
  std::wstring_view str_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double dbl_ = 0;
};

std::wstring FormatArgs(std::wstring_view format, std::initializer_list<Arg> args);

}  // namespace fmt

template <class... A>
std::wstring Fmt(std::wstring_view format, const A&... args) {
  return fmt::FormatArgs(format, {fmt::Arg(args)...});
}
