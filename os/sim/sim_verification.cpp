/*
 * Computes SHA-1 and SHA-256 digests as lowercase hex over byte strings, and uses them in a
 * simulated file verifier. Tests register signatures by path or by file content. Verify opens the
 * file with a deny-write hold that it returns to the caller, hashes the contents unless a hash
 * failure is injected, and fills in signature details. A signature registered for the path takes
 * precedence over one matched by content hash.
 */
#include <array>
#include <cstring>

#include "os/sim/SimPc.h"
#include "os/text.h"

namespace sim {

namespace {
using Guard = std::lock_guard<std::recursive_mutex>;

// Shift counts must lie between 1 and 31, because a shift of 32 is undefined; the callers use only
// counts in that range.
uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The message padded to whole 64-byte blocks with its bit length, big-endian.
std::string Padded(const std::string& bytes) {
  std::string m = bytes;
  uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  m += '\x80';
  while (m.size() % 64 != 56) m += '\0';
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (i * 8)) & 0xFF);
  return m;
}

// Reads four bytes as a big-endian word, matching the byte order the padding uses.
uint32_t Word(const std::string& m, size_t at) {
  return (uint32_t(uint8_t(m[at])) << 24) | (uint32_t(uint8_t(m[at + 1])) << 16) |
         (uint32_t(uint8_t(m[at + 2])) << 8) | uint32_t(uint8_t(m[at + 3]));
}

template <size_t N>
std::string Hex(const std::array<uint32_t, N>& words) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint32_t w : words)
    for (int i = 28; i >= 0; i -= 4) out += digits[(w >> i) & 15];
  return out;
}
}  // namespace

std::string Sha1Hex(const std::string& bytes) {
  std::array<uint32_t, 5> h{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::string m = Padded(bytes);
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i) w[i] = Word(m, block + i * 4);
    // Expands the 16 message words into 80, each new word being a one-bit left rotation of an XOR
    // of four earlier words.
    for (int i = 16; i < 80; ++i) w[i] = Rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
      uint32_t f, k;
      // The 80 rounds fall into four stages of 20, each with its own mixing function and constant.
      if (i < 20) f = (b & c) | (~b & d), k = 0x5A827999;
      else if (i < 40) f = b ^ c ^ d, k = 0x6ED9EBA1;
      else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8F1BBCDC;
      else f = b ^ c ^ d, k = 0xCA62C1D6;
      uint32_t t = Rotl(a, 5) + f + e + k + w[i];
      e = d, d = c, c = Rotl(b, 30), b = a, a = t;
    }
    // Each block's result is added into the running state, so the blocks chain in order.
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e;
  }
  return Hex(h);
}

std::string Sha256Hex(const std::string& bytes) {
  static const uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  std::array<uint32_t, 8> h{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                            0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m = Padded(bytes);
  for (size_t block = 0; block < m.size(); block += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) w[i] = Word(m, block + i * 4);
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      // Each new schedule word mixes four earlier ones, two of them through rotate-and-shift
      // functions.
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t S1 = Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = hh + S1 + ch + k[i] + w[i];
      uint32_t S0 = Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22);
      uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      uint32_t t2 = S0 + maj;
      // All working variables shift down one place, with t1 entering at e and t1 + t2 entering at
      // a.
      hh = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  return Hex(h);
}

void SimVerification::SignPath(const std::wstring& path, SimSignature signature) {
  Guard g(pc_.lock());
  // A later signature for the same path replaces the earlier one.
  byPath_[SimFiles::Key(path)] = std::move(signature);
}

void SimVerification::SignContent(const std::string& bytes, SimSignature signature) {
  Guard g(pc_.lock());
  // Content signatures are keyed by the SHA-256 of the bytes, so any file with identical contents
  // matches.
  bySha256_[Sha256Hex(bytes)] = std::move(signature);
}

os::VerifiedFile SimVerification::Verify(const std::wstring& path, bool checkSignature) {
  Guard g(pc_.lock());
  os::VerifiedFile out;
  // Every call is recorded, including ones whose open fails.
  verified.push_back(path);
  uint32_t error = 0;
  // The deny-write hold is returned inside the result, so the file cannot be rewritten while the
  // caller still holds it.
  out.hold = pc_.streams().Open(path, os::StreamMode::ReadDenyWrite, &error);
  if (!out.hold) {
    out.result.openError = error;
    return out;
  }
  out.result.opened = true;
  // Contents are read from the file system directly rather than through the stream just opened.
  std::string bytes = pc_.fs().Contents(path);
  if (hashFailure) {
    out.result.hashError = *hashFailure;
  } else {
    out.result.hashed = true;
    out.result.size = bytes.size();
    out.result.sha1 = Sha1Hex(bytes);
    out.result.sha256 = Sha256Hex(bytes);
  }
  SimSignature answer;
  auto p = byPath_.find(SimFiles::Key(path));
  if (p != byPath_.end()) {
    answer = p->second;
  } else {
    // The content hash is computed even when hashFailure is set, so content matching still works.
    auto c = bySha256_.find(Sha256Hex(bytes));
    if (c != bySha256_.end()) answer = c->second;
  }
  // Trust and signer are reported only when asked for; version details are always copied, and both
  // default when no signature matched.
  if (checkSignature) {
    out.result.trustResult = answer.trustResult;
    out.result.signerSubject = answer.signerSubject;
  }
  out.result.productName = answer.productName;
  out.result.originalFilename = answer.originalFilename;
  out.result.fileVersion = answer.fileVersion;
  return out;
}

}  // namespace sim
