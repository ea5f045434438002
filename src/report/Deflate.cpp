#include "report/Deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <cstdint>

#include "report/KeptRoom.h"

namespace report {

namespace {

constexpr int LiteralLengthSymbols = 286;
constexpr int EndOfBlock = 256;
constexpr int FirstLengthSymbol = 257;
constexpr int DistanceSymbols = 2;  // only distance 1 is used; two codes keep the code complete
constexpr int CodeLengthSymbols = 19;
constexpr int MaxCodeBits = 15;
constexpr int MaxCodeLengthBits = 7;
constexpr size_t MinRun = 3;
constexpr size_t MaxRun = 258;
constexpr uint32_t AdlerStart = 1;

// The order in which a block header lists the code-length code's lengths.
constexpr std::array<int, CodeLengthSymbols> CodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                                11, 4, 12, 3, 13, 2, 14, 1, 15};

struct LengthCode {
  uint16_t Symbol;
  uint8_t ExtraBits;
  uint16_t Extra;
};

// Each run length's symbol and extra bits.
std::array<LengthCode, MaxRun + 1> MakeLengthCodes() {
  static constexpr std::array<int, 29> Base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static constexpr std::array<int, 29> ExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::array<LengthCode, MaxRun + 1> codes{};
  for (size_t c = 0; c < Base.size(); ++c)
    for (int k = 0; k < 1 << ExtraBits[c] && size_t(Base[c] + k) <= MaxRun; ++k)
      codes[size_t(Base[c] + k)] = {uint16_t(FirstLengthSymbol + int(c)), uint8_t(ExtraBits[c]), uint16_t(k)};
  return codes;  // 258 ends with its own symbol, 285, which comes last
}

const std::array<LengthCode, MaxRun + 1> LengthCodes = MakeLengthCodes();

constexpr size_t RunToken = 256;  // a run's token is this plus its length

// The tokens of the data being encoded, kept by each thread from one
// thumbnail to the next (see KeptRoom.h).
thread_local std::vector<uint16_t> Tokens;

// Whether some byte of V is 0.
bool HasZeroByte(uint64_t V) {
  constexpr uint64_t Ones = 0x0101010101010101u, Highs = 0x8080808080808080u;
  return ((V - Ones) & ~V & Highs) != 0;
}

// Calls Literal(byte) and Run(length) for the data as literals and runs of
// the byte before (at least MinRun long).
template <class OnLiteral, class OnRun>
void ForEachToken(const unsigned char* Data, size_t Size, OnLiteral&& Literal, OnRun&& Run) {
  size_t i = 0;
  while (i < Size) {
    // Eight bytes none of which is like the one before it are eight literals.
    if (i > 0 && i + 8 <= Size) {
      uint64_t here, before;
      std::memcpy(&here, Data + i, 8);
      std::memcpy(&before, Data + i - 1, 8);
      if (!HasZeroByte(here ^ before)) {
        for (size_t k = 0; k < 8; ++k) Literal(Data[i + k]);
        i += 8;
        continue;
      }
    }
    if (i > 0 && Data[i] == Data[i - 1]) {
      const unsigned char v = Data[i];
      const size_t limit = std::min(Size, i + MaxRun);
      size_t j = i + 1;
      while (j < limit && Data[j] == v) ++j;
      if (j - i >= MinRun) {
        Run(j - i);
        i = j;
        continue;
      }
    }
    Literal(Data[i]);
    ++i;
  }
}

// Huffman code lengths for the frequencies, none above Limit: while the tree
// is deeper, the frequencies are halved (rounded up), which flattens it. At
// least two symbols get a code, so that every code is complete.
void BuildCodeLengths(std::vector<uint32_t> Freq, int Limit, uint8_t* Lengths) {
  int used = int(std::count_if(Freq.begin(), Freq.end(), [](uint32_t f) { return f > 0; }));
  for (size_t s = 0; used < 2 && s < Freq.size(); ++s)
    if (Freq[s] == 0) {
      Freq[s] = 1;
      ++used;
    }
  std::vector<int> leaves;
  for (size_t s = 0; s < Freq.size(); ++s)
    if (Freq[s] > 0) leaves.push_back(int(s));
  const int m = int(leaves.size());
  std::vector<uint64_t> weight(size_t(2 * m - 1));
  std::vector<int> parent(size_t(2 * m - 1)), depth(size_t(2 * m - 1));
  for (;;) {
    std::stable_sort(leaves.begin(), leaves.end(), [&Freq](int a, int b) { return Freq[size_t(a)] < Freq[size_t(b)]; });
    for (int i = 0; i < m; ++i) weight[size_t(i)] = Freq[size_t(leaves[size_t(i)])];
    // Two queues: the sorted leaves and the inner nodes, which are made in
    // order of weight; each step joins the two lightest of either.
    int nextLeaf = 0, nextNode = m;
    for (int k = m; k < 2 * m - 1; ++k) {
      const auto lightest = [&] {
        if (nextLeaf < m && (nextNode >= k || weight[size_t(nextLeaf)] <= weight[size_t(nextNode)])) return nextLeaf++;
        return nextNode++;
      };
      const int a = lightest(), b = lightest();
      weight[size_t(k)] = weight[size_t(a)] + weight[size_t(b)];
      parent[size_t(a)] = parent[size_t(b)] = k;
    }
    depth[size_t(2 * m - 2)] = 0;
    int deepest = 0;
    for (int k = 2 * m - 3; k >= 0; --k) {
      depth[size_t(k)] = depth[size_t(parent[size_t(k)])] + 1;
      deepest = std::max(deepest, depth[size_t(k)]);
    }
    if (deepest <= Limit) break;
    for (uint32_t& f : Freq)
      if (f > 0) f = (f + 1) / 2;
  }
  std::fill(Lengths, Lengths + Freq.size(), uint8_t(0));
  for (int i = 0; i < m; ++i) Lengths[leaves[size_t(i)]] = uint8_t(depth[size_t(i)]);
}

uint32_t ReverseBits(uint32_t Code, int Bits) {
  uint32_t r = 0;
  for (int b = 0; b < Bits; ++b, Code >>= 1) r = r << 1 | (Code & 1);
  return r;
}

// The canonical codes of the lengths, bit-reversed: deflate sends a code's
// first bit first, and the writer fills bytes from their lowest bit.
void CanonicalCodes(const uint8_t* Lengths, int Count, uint16_t* Codes) {
  std::array<int, MaxCodeBits + 1> perLength{};
  for (int s = 0; s < Count; ++s) ++perLength[Lengths[s]];
  perLength[0] = 0;
  std::array<uint32_t, MaxCodeBits + 1> next{};
  uint32_t code = 0;
  for (int bits = 1; bits <= MaxCodeBits; ++bits) {
    code = (code + uint32_t(perLength[size_t(bits - 1)])) << 1;
    next[size_t(bits)] = code;
  }
  for (int s = 0; s < Count; ++s)
    Codes[s] = Lengths[s] ? uint16_t(ReverseBits(next[Lengths[s]]++, Lengths[s])) : uint16_t(0);
}

// Bits packed from the lowest bit of each byte, into room made beforehand
// with BitWriterSlack bytes to spare: each put stores eight bytes at once and
// moves on by the whole bytes filled.
constexpr size_t BitWriterSlack = 8;

class BitWriter {
 public:
  explicit BitWriter(unsigned char* Out) : Start(Out), At(Out) {}
  void Put(uint32_t Bits, int Count) {  // Count <= 32
    Pending |= uint64_t(Bits) << Filled;
    Filled += Count;
    uint64_t bytesInOrder = Pending;  // the lowest byte first, whatever the machine's order
    if constexpr (std::endian::native == std::endian::big) bytesInOrder = __builtin_bswap64(bytesInOrder);
    std::memcpy(At, &bytesInOrder, sizeof bytesInOrder);
    const int bytes = Filled >> 3;  // at most 4: the shift stays below 64
    At += bytes;
    Pending >>= 8 * bytes;
    Filled &= 7;
  }
  // Pads the last byte with zero bits; the count of bytes written.
  size_t Finish() {
    if (Filled > 0) *At++ = static_cast<unsigned char>(Pending);
    Pending = 0;
    Filled = 0;
    return size_t(At - Start);
  }

 private:
  unsigned char* Start;
  unsigned char* At;
  uint64_t Pending = 0;
  int Filled = 0;  // bits of Pending not yet moved past, below 8 between puts
};

struct CodeLengthToken {
  uint8_t Symbol;
  uint8_t Extra;
};

// The lengths of both codes as the block header sends them: repeats of the
// length before (16) and runs of zeros (17, 18) shorten them.
std::vector<CodeLengthToken> CodeLengthTokens(const std::vector<uint8_t>& Lengths) {
  std::vector<CodeLengthToken> out;
  for (size_t i = 0; i < Lengths.size();) {
    const uint8_t v = Lengths[i];
    size_t run = 1;
    while (i + run < Lengths.size() && Lengths[i + run] == v) ++run;
    i += run;
    if (v == 0) {
      for (; run >= 11; run -= std::min<size_t>(run, 138)) out.push_back({18, uint8_t(std::min<size_t>(run, 138) - 11)});
      if (run >= 3) out.push_back({17, uint8_t(run - 3)});
      else
        for (; run > 0; --run) out.push_back({0, 0});
      continue;
    }
    out.push_back({v, 0});
    for (--run; run >= 3; run -= std::min<size_t>(run, 6)) out.push_back({16, uint8_t(std::min<size_t>(run, 6) - 3)});
    for (; run > 0; --run) out.push_back({v, 0});
  }
  return out;
}

constexpr std::array<int, CodeLengthSymbols> CodeLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                    0, 0, 0, 0, 0, 0, 2, 3, 7};

}  // namespace

void AppendZlibRuns(const unsigned char* Data, size_t Size, std::vector<unsigned char>& Out) {
  // The data as tokens: a byte, or RunToken + the length of a run.
  std::vector<uint16_t>& tokenRoom = Tokens;
  tokenRoom.resize(Size);
  uint16_t* const tokens = tokenRoom.data();
  uint16_t* next = tokens;
  std::vector<uint32_t> literalFreq(LiteralLengthSymbols, 0);
  uint32_t* const freq = literalFreq.data();
  uint32_t runs = 0;
  size_t extraBits = 0;
  ForEachToken(
      Data, Size,
      [&](unsigned char b) {
        ++freq[b];
        *next++ = b;
      },
      [&](size_t length) {
        ++freq[LengthCodes[length].Symbol];
        ++runs;
        extraBits += LengthCodes[length].ExtraBits;
        *next++ = uint16_t(RunToken + length);
      });
  const uint16_t* const end = next;
  literalFreq[EndOfBlock] = 1;

  std::array<uint8_t, LiteralLengthSymbols> literalLengths{};
  std::array<uint8_t, DistanceSymbols> distanceLengths{};
  BuildCodeLengths(literalFreq, MaxCodeBits, literalLengths.data());
  BuildCodeLengths({runs, 0}, MaxCodeBits, distanceLengths.data());
  std::array<uint16_t, LiteralLengthSymbols> literalCodes{};
  std::array<uint16_t, DistanceSymbols> distanceCodes{};
  CanonicalCodes(literalLengths.data(), LiteralLengthSymbols, literalCodes.data());
  CanonicalCodes(distanceLengths.data(), DistanceSymbols, distanceCodes.data());

  int literalCount = LiteralLengthSymbols;
  while (literalCount > FirstLengthSymbol && literalLengths[size_t(literalCount - 1)] == 0) --literalCount;
  std::vector<uint8_t> allLengths(literalLengths.begin(), literalLengths.begin() + literalCount);
  allLengths.insert(allLengths.end(), distanceLengths.begin(), distanceLengths.end());
  const std::vector<CodeLengthToken> header = CodeLengthTokens(allLengths);
  std::vector<uint32_t> headerFreq(CodeLengthSymbols, 0);
  for (const CodeLengthToken& t : header) ++headerFreq[t.Symbol];
  std::array<uint8_t, CodeLengthSymbols> headerLengths{};
  std::array<uint16_t, CodeLengthSymbols> headerCodes{};
  BuildCodeLengths(headerFreq, MaxCodeLengthBits, headerLengths.data());
  CanonicalCodes(headerLengths.data(), CodeLengthSymbols, headerCodes.data());
  int headerCount = CodeLengthSymbols;
  while (headerCount > 4 && headerLengths[size_t(CodeLengthOrder[size_t(headerCount - 1)])] == 0) --headerCount;

  // The room the stream takes, to the bit: the block header, the tokens and the end.
  size_t streamBits = 3 + 5 + 5 + 4 + 3 * size_t(headerCount);
  for (const CodeLengthToken& t : header) streamBits += headerLengths[t.Symbol] + CodeLengthExtraBits[t.Symbol];
  for (int sym = 0; sym < LiteralLengthSymbols; ++sym) streamBits += size_t(literalFreq[size_t(sym)]) * literalLengths[size_t(sym)];
  streamBits += extraBits + size_t(runs) * distanceLengths[0];
  const size_t start = Out.size();
  Out.resize(start + 2 + (streamBits + 7) / 8 + BitWriterSlack + 4);
  unsigned char* at = Out.data() + start;
  at[0] = 0x78;  // deflate with a 32 KiB window
  at[1] = 0x01;  // the fastest level; 0x7801 is a multiple of 31, as the header check asks
  BitWriter bits(at + 2);
  bits.Put(1, 1);  // the last block
  bits.Put(2, 2);  // with dynamic codes
  bits.Put(uint32_t(literalCount - FirstLengthSymbol), 5);
  bits.Put(uint32_t(DistanceSymbols - 1), 5);
  bits.Put(uint32_t(headerCount - 4), 4);
  for (int k = 0; k < headerCount; ++k) bits.Put(headerLengths[size_t(CodeLengthOrder[size_t(k)])], 3);
  for (const CodeLengthToken& t : header) {
    bits.Put(headerCodes[t.Symbol], headerLengths[t.Symbol]);
    if (CodeLengthExtraBits[t.Symbol]) bits.Put(t.Extra, CodeLengthExtraBits[t.Symbol]);
  }
  // Each token's whole code: a byte's, or a run's length code, extra bits and distance.
  std::array<uint32_t, RunToken + MaxRun + 1> tokenCodes{};
  std::array<uint8_t, RunToken + MaxRun + 1> tokenBits{};
  for (int b = 0; b < 256; ++b) {
    tokenCodes[size_t(b)] = literalCodes[size_t(b)];
    tokenBits[size_t(b)] = literalLengths[size_t(b)];
  }
  for (size_t length = MinRun; length <= MaxRun; ++length) {
    const LengthCode& c = LengthCodes[length];
    const int codeBits = literalLengths[c.Symbol];
    tokenCodes[RunToken + length] = literalCodes[c.Symbol] | uint32_t(c.Extra) << codeBits |
                                    uint32_t(distanceCodes[0]) << (codeBits + c.ExtraBits);
    tokenBits[RunToken + length] = uint8_t(codeBits + c.ExtraBits + distanceLengths[0]);
  }
  for (const uint16_t* t = tokens; t != end; ++t) bits.Put(tokenCodes[*t], tokenBits[*t]);
  bits.Put(literalCodes[EndOfBlock], literalLengths[EndOfBlock]);
  size_t n = 2 + bits.Finish();
  GiveBackIfLarge(tokenRoom);
  uLong adler = AdlerStart;
  for (size_t done = 0; done < Size;) {  // adler32 takes at most a uInt at a time
    const size_t piece = std::min<size_t>(Size - done, size_t(1) << 30);
    adler = adler32(adler, Data + done, uInt(piece));
    done += piece;
  }
  for (int k = 3; k >= 0; --k) at[n++] = static_cast<unsigned char>(adler >> (8 * k));
  Out.resize(start + n);
}

}  // namespace report
