#include "report/Deflate.h"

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
// Literal and length codes are kept one bit shorter than deflate allows, so
// that four literals go out in one put.
constexpr int MaxLiteralBits = 14;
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

// A run of the byte before: where it starts and how long it is.
struct Run {
  size_t At;
  size_t Length;
};

// The runs of the data being encoded, kept by each thread from one thumbnail
// to the next (see KeptRoom.h).
thread_local std::vector<Run> Runs;

// The bytes in memory order, the first one lowest, whatever the machine's order.
uint64_t LoadBytes(const unsigned char* At) {
  uint64_t v;
  std::memcpy(&v, At, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The zero bytes of V marked by their high bit.
uint64_t ZeroBytes(uint64_t V) {
  constexpr uint64_t Lows = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((V & Lows) + Lows) | V | Lows);
}

constexpr uint64_t EveryByte = 0x0101010101010101u;

// How far the bytes from At on (up to Limit) stay V.
size_t RunEnd(const unsigned char* Data, size_t At, size_t Limit, unsigned char V) {
  const uint64_t same = EveryByte * V;
  while (At + 8 <= Limit) {
    const uint64_t other = LoadBytes(Data + At) ^ same;
    if (other != 0) return At + size_t(std::countr_zero(other)) / 8;
    At += 8;
  }
  while (At < Limit && Data[At] == V) ++At;
  return At;
}

constexpr uint32_t AdlerModulus = 65521;
constexpr size_t AdlerBlock = 4096;  // bytes summed before the sums are reduced: they stay far below 2^64

// The Adler-32 sums of eight bytes at once: S1 gains their sum; S2 gains
// eight times S1 and each byte once for itself and once for every byte after
// it among the eight.
void AddToAdler(uint64_t Bytes, uint64_t& S1, uint64_t& S2) {
  constexpr uint64_t Lanes = 0x00FF00FF00FF00FFu;
  constexpr uint64_t EachOnce = 0x0001000100010001u;
  constexpr uint64_t EvenWeights = 2 | 4ull << 16 | 6ull << 32 | 8ull << 48;  // bytes 0, 2, 4, 6: 8, 6, 4, 2
  constexpr uint64_t OddWeights = 1 | 3ull << 16 | 5ull << 32 | 7ull << 48;   // bytes 1, 3, 5, 7: 7, 5, 3, 1
  const uint64_t even = Bytes & Lanes, odd = (Bytes >> 8) & Lanes;
  S2 += 8 * S1 + ((even * EvenWeights) >> 48) + ((odd * OddWeights) >> 48);
  S1 += ((even + odd) * EachOnce) >> 48;
}

// Counts every byte of the data in Freq (four tables in turn, so that equal
// bytes in a row do not wait for each other's counts); the data's Adler-32.
uint32_t CountBytes(const unsigned char* Data, size_t Size, uint32_t* Freq) {
  std::array<std::array<uint32_t, 256>, 4> counts{};
  uint64_t s1 = AdlerStart, s2 = 0;
  size_t i = 0;
  while (i + 8 <= Size) {
    const size_t blockEnd = std::min(Size, i + AdlerBlock);
    for (; i + 8 <= blockEnd; i += 8) {
      const unsigned char* b = Data + i;
      ++counts[0][b[0]], ++counts[1][b[1]], ++counts[2][b[2]], ++counts[3][b[3]];
      ++counts[0][b[4]], ++counts[1][b[5]], ++counts[2][b[6]], ++counts[3][b[7]];
      AddToAdler(LoadBytes(b), s1, s2);
    }
    s1 %= AdlerModulus;
    s2 %= AdlerModulus;
  }
  for (; i < Size; ++i) {
    ++counts[0][Data[i]];
    s1 += Data[i];
    s2 += s1;
  }
  for (int b = 0; b < 256; ++b)
    Freq[b] = counts[0][size_t(b)] + counts[1][size_t(b)] + counts[2][size_t(b)] + counts[3][size_t(b)];
  return uint32_t((s2 % AdlerModulus) << 16 | (s1 % AdlerModulus));
}

// The runs of the byte before (at least MinRun, at most MaxRun long) in Found,
// their bytes taken off the literal counts in Freq: every byte outside a run
// is a literal. A run starts where a byte is the byte before for the first
// of MinRun bytes in a row.
void FindRuns(const unsigned char* Data, size_t Size, uint32_t* Freq, std::vector<Run>& Found) {
  static_assert(MinRun == 3, "a window's starts are those whose two bytes after it are in it too");
  constexpr size_t Window = 8, Starts = Window - (MinRun - 1);
  size_t i = 1;
  while (i < Size) {
    size_t start;
    if (i + Window <= Size) {
      // Byte k of the window marked when it and the two after it repeat the byte before.
      const uint64_t equal = ZeroBytes(LoadBytes(Data + i) ^ LoadBytes(Data + i - 1));
      const uint64_t threes = equal & equal >> 8 & equal >> 16;
      if (threes == 0) {
        i += Starts;
        continue;
      }
      start = i + size_t(std::countr_zero(threes)) / 8;
    } else {
      if (i + MinRun > Size || Data[i] != Data[i - 1] || Data[i + 1] != Data[i] || Data[i + 2] != Data[i]) {
        ++i;
        continue;
      }
      start = i;
    }
    const unsigned char v = Data[start];
    const size_t end = RunEnd(Data, start + MinRun, std::min(Size, start + MaxRun), v);
    Found.push_back({start, end - start});
    Freq[v] -= uint32_t(end - start);
    i = end;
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
constexpr int PutBitsLimit = 56;  // with up to 7 bits pending, a put fills at most 63

class BitWriter {
 public:
  explicit BitWriter(unsigned char* Out) : Start(Out), At(Out) {}
  void Put(uint64_t Bits, int Count) {  // Count <= PutBitsLimit
    Pending |= Bits << Filled;
    Filled += Count;
    uint64_t bytesInOrder = Pending;  // the lowest byte first, whatever the machine's order
    if constexpr (std::endian::native == std::endian::big) bytesInOrder = __builtin_bswap64(bytesInOrder);
    std::memcpy(At, &bytesInOrder, sizeof bytesInOrder);
    const int bytes = Filled >> 3;  // at most 7: the shift stays below 64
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

// Count bytes as their literal codes, four at a time.
void PutLiterals(BitWriter& Bits, const unsigned char* Bytes, size_t Count, const uint16_t* Codes,
                 const uint8_t* Lengths) {
  static_assert(4 * MaxLiteralBits <= PutBitsLimit, "four literal codes fit one put");
  size_t k = 0;
  for (; k + 4 <= Count; k += 4) {
    const int l0 = Lengths[Bytes[k]], l1 = Lengths[Bytes[k + 1]], l2 = Lengths[Bytes[k + 2]], l3 = Lengths[Bytes[k + 3]];
    const uint64_t low = Codes[Bytes[k]] | uint64_t(Codes[Bytes[k + 1]]) << l0;
    const uint64_t high = Codes[Bytes[k + 2]] | uint64_t(Codes[Bytes[k + 3]]) << l2;
    Bits.Put(low | high << (l0 + l1), l0 + l1 + l2 + l3);
  }
  for (; k < Count; ++k) Bits.Put(Codes[Bytes[k]], Lengths[Bytes[k]]);
}

}  // namespace

void AppendZlibRuns(const unsigned char* Data, size_t Size, std::vector<unsigned char>& Out) {
  std::vector<uint32_t> literalFreq(LiteralLengthSymbols, 0);
  std::vector<Run>& runs = Runs;
  runs.clear();
  const uint32_t adler = CountBytes(Data, Size, literalFreq.data());
  FindRuns(Data, Size, literalFreq.data(), runs);
  size_t extraBits = 0;
  for (const Run& r : runs) {
    ++literalFreq[LengthCodes[r.Length].Symbol];
    extraBits += LengthCodes[r.Length].ExtraBits;
  }
  const uint32_t runCount = uint32_t(runs.size());
  literalFreq[EndOfBlock] = 1;

  std::array<uint8_t, LiteralLengthSymbols> literalLengths{};
  std::array<uint8_t, DistanceSymbols> distanceLengths{};
  BuildCodeLengths(literalFreq, MaxLiteralBits, literalLengths.data());
  BuildCodeLengths({runCount, 0}, MaxCodeBits, distanceLengths.data());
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
  streamBits += extraBits + size_t(runCount) * distanceLengths[0];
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
  // A run's whole code: its length code, extra bits and distance.
  std::array<uint32_t, MaxRun + 1> runCodes{};
  std::array<uint8_t, MaxRun + 1> runBits{};
  for (size_t length = MinRun; length <= MaxRun; ++length) {
    const LengthCode& c = LengthCodes[length];
    const int codeBits = literalLengths[c.Symbol];
    runCodes[length] = literalCodes[c.Symbol] | uint32_t(c.Extra) << codeBits |
                       uint32_t(distanceCodes[0]) << (codeBits + c.ExtraBits);
    runBits[length] = uint8_t(codeBits + c.ExtraBits + distanceLengths[0]);
  }
  size_t done = 0;
  for (const Run& r : runs) {
    PutLiterals(bits, Data + done, r.At - done, literalCodes.data(), literalLengths.data());
    bits.Put(runCodes[r.Length], runBits[r.Length]);
    done = r.At + r.Length;
  }
  PutLiterals(bits, Data + done, Size - done, literalCodes.data(), literalLengths.data());
  bits.Put(literalCodes[EndOfBlock], literalLengths[EndOfBlock]);
  size_t n = 2 + bits.Finish();
  GiveBackIfLarge(runs);
  for (int k = 3; k >= 0; --k) at[n++] = static_cast<unsigned char>(adler >> (8 * k));
  Out.resize(start + n);
}

}  // namespace report
