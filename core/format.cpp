/*
 * Expands a printf-style wide format string against already-typed Arg values in one left-to-right
 * pass. Each % directive is read as flags, width, precision and length letters, then a conversion
 * letter. The length letters are skipped because every Arg already carries its kind. The
 * conversion letter decides how the next argument becomes text: Digits makes the magnitude and Pad
 * applies width and fill. Arguments are used in order; extra ones are never printed, and a
 * directive with none left prints "(missing)".
 */
#include "core/format.h"

#include <cstdio>
#include <vector>

namespace fmt {

namespace {

// Never truncates: a width of zero or less, or a body already that wide, comes back unchanged.
// Zero fill goes after a leading sign, so "-42" at width 5 becomes "-0042"; blank fill goes before
// the sign.
std::wstring Pad(std::wstring body, int width, bool left, wchar_t fill) {
  if (width <= 0 || static_cast<int>(body.size()) >= width) return body;
  size_t n = static_cast<size_t>(width) - body.size();
  if (left) return body + std::wstring(n, L' ');
  if (fill == L'0' && !body.empty() && (body[0] == L'-' || body[0] == L'+'))
    return body.substr(0, 1) + std::wstring(n, L'0') + body.substr(1);
  return std::wstring(n, fill) + body;
}

// Prepends each remainder, so the most significant digit ends up first: 255 in base 16 gives "ff",
// or "FF" when upper. The table has sixteen symbols, so base must be 16 or less. Zero is handled
// first because the loop would produce nothing for it.
std::wstring Digits(uint64_t v, int base, bool upper) {
  if (v == 0) return L"0";
  const wchar_t* d = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring r;
  while (v) {
    r.insert(r.begin(), d[v % base]);
    v /= base;
  }
  return r;
}

}  // namespace

std::wstring FormatArgs(std::wstring_view f, std::initializer_list<Arg> list) {
  // Holds pointers into the initializer list so arguments can be taken by position; the list lives
  // until the call returns.
  std::vector<const Arg*> args;
  for (const Arg& a : list) args.push_back(&a);
  size_t next = 0;
  std::wstring out;
  out.reserve(f.size() + 32);
  for (size_t i = 0; i < f.size(); ++i) {
    wchar_t c = f[i];
    if (c != L'%') {
      out += c;
      continue;
    }
    // "%%" writes one percent sign and consumes no argument.
    if (i + 1 < f.size() && f[i + 1] == L'%') {
      out += L'%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool left = false, plus = false;
    wchar_t fill = L' ';
    for (; j < f.size(); ++j) {
      if (f[j] == L'-') left = true;
      else if (f[j] == L'0') fill = L'0';
      else if (f[j] == L'+') plus = true;
      else if (f[j] == L' ' || f[j] == L'#') {}
      else break;
    }
    int width = 0;
    while (j < f.size() && f[j] >= L'0' && f[j] <= L'9') width = width * 10 + (f[j++] - L'0');
    int precision = -1;
    if (j < f.size() && f[j] == L'.') {
      precision = 0;
      ++j;
      while (j < f.size() && f[j] >= L'0' && f[j] <= L'9') precision = precision * 10 + (f[j++] - L'0');
    }
    // Length letters, including the 6 and 4 of I64, are skipped; the Arg's own kind decides how
    // the value is read.
    while (j < f.size() && (f[j] == L'l' || f[j] == L'h' || f[j] == L'z' || f[j] == L'I' ||
                            f[j] == L'j' || f[j] == L't' || f[j] == L'L' || f[j] == L'w' ||
                            f[j] == L'6' || f[j] == L'4'))
      ++j;
    // A format that ends inside a directive keeps that tail as written: "rate %5" outputs "rate
    // %5".
    if (j >= f.size()) {
      out.append(f.substr(i));
      break;
    }
    wchar_t conv = f[j];
    i = j;
    // i already points at the conversion letter, so the directive is consumed even without an
    // argument.
    if (next >= args.size()) {
      out += L"(missing)";
      continue;
    }
    const Arg& a = *args[next++];
    std::wstring body;
    switch (conv) {
      case L's':
      case L'S':
        if (a.kind() == Arg::Kind::Str) {
          body.assign(a.str());
          // Precision cuts only strings; a number given to %s prints in full in decimal.
          if (precision >= 0 && body.size() > static_cast<size_t>(precision)) body.resize(precision);
        } else if (a.kind() == Arg::Kind::Int) {
          body = std::to_wstring(a.asInt());
        } else {
          body = std::to_wstring(a.asUInt());
        }
        body = Pad(body, width, left, L' ');
        break;
      case L'd':
      case L'i': {
        if (a.kind() == Arg::Kind::Str) { body.assign(a.str()); break; }
        int64_t v = a.asInt();
        // Negating in unsigned arithmetic gives the magnitude of INT64_MIN without signed
        // overflow.
        std::wstring digits = Digits(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), 10, false);
        if (precision >= 0) digits = Pad(digits, precision, false, L'0');
        body = (v < 0 ? L"-" : (plus ? L"+" : L"")) + digits;
        // When a precision is given, the zeros come from the precision and the width is padded
        // with blanks: %6.3d of 5 gives "   005".
        body = Pad(body, width, left, precision >= 0 ? L' ' : fill);
        break;
      }
      case L'u':
      case L'x':
      case L'X':
      case L'o': {
        if (a.kind() == Arg::Kind::Str) { body.assign(a.str()); break; }
        uint64_t v = a.asUInt();
        // A negative int printed with %lu or %X: keep the 32-bit reading printf would give.
        if (a.kind() == Arg::Kind::Int && a.asInt() < 0 && a.asInt() >= INT32_MIN) v &= 0xFFFFFFFFu;
        int base = conv == L'u' ? 10 : conv == L'o' ? 8 : 16;
        std::wstring digits = Digits(v, base, conv == L'X');
        if (precision >= 0) digits = Pad(digits, precision, false, L'0');
        body = Pad(digits, width, left, precision >= 0 ? L' ' : fill);
        break;
      }
      case L'c':
        if (a.kind() == Arg::Kind::Str) body.assign(a.str());
        else body = std::wstring(1, static_cast<wchar_t>(a.asUInt()));
        body = Pad(body, width, left, L' ');
        break;
      case L'f':
      case L'g':
      case L'e': {
        if (a.kind() == Arg::Kind::Str) { body.assign(a.str()); break; }
        char spec[32];
        // Rebuilds the directive as a narrow spec and lets snprintf format the value: width 8,
        // zero fill and precision 2 for f give "%08.2f". Precision defaults to 6.
        std::snprintf(spec, sizeof spec, "%%%s%s%s%d.%d%c", left ? "-" : "", plus ? "+" : "",
                      fill == L'0' ? "0" : "", width, precision < 0 ? 6 : precision,
                      static_cast<char>(conv));
        char buf[128];
        std::snprintf(buf, sizeof buf, spec, a.asDouble());
        // Each byte is widened on its own, which is correct only for ASCII output such as digits,
        // signs and exponents.
        for (const char* p = buf; *p; ++p) body += static_cast<wchar_t>(*p);
        break;
      }
      default:
        // An unknown conversion letter prints as itself, and its argument is still consumed.
        body.assign(f.substr(i, 1));
        break;
    }
    out += body;
  }
  return out;
}

}  // namespace fmt
