// The bit-run copiers and their self-test: a one-bit-at-a-time reference, a fast
// copier on 32-bit words and byte shifts, and a check of one against the other.
#include "driver/BitCopy.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <vector>

#include "base/ProgramSettings.h"

namespace {

// One word of a buffer, little-endian, assembled byte by byte so that neither
// the alignment nor the machine's byte order matters.
uint32_t LoadWord(const unsigned char* Buffer, size_t Word) {
  const unsigned char* p = Buffer + 4 * Word;
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void StoreWord(unsigned char* Buffer, size_t Word, uint32_t Value) {
  unsigned char* p = Buffer + 4 * Word;
  p[0] = static_cast<unsigned char>(Value);
  p[1] = static_cast<unsigned char>(Value >> 8);
  p[2] = static_cast<unsigned char>(Value >> 16);
  p[3] = static_cast<unsigned char>(Value >> 24);
}

// Runs below 32 bits: at most two source words and two destination words.
void CopyShortRun(unsigned char* Dest, int DestBit, const unsigned char* Src, int SrcBit, int BitCount) {
  const int d = DestBit % 32;
  const int s = SrcBit % 32;
  const int End = DestBit + BitCount;
  const size_t FirstSrc = size_t(SrcBit) / 32;
  const size_t LastSrc = size_t(SrcBit + BitCount) / 32;
  uint32_t v = LoadWord(Src, FirstSrc) >> s;
  if (s != 0 && FirstSrc != LastSrc) v |= LoadWord(Src, LastSrc) << (32 - s);

  const size_t FirstDest = size_t(DestBit) / 32;
  const size_t LastDest = size_t(End) / 32;
  const int e = End % 32;
  if (FirstDest == LastDest) {
    const uint32_t Run = ((uint32_t(1) << BitCount) - 1) << d;
    const uint32_t w = LoadWord(Dest, FirstDest);
    StoreWord(Dest, FirstDest, (w & ~Run) | ((v << d) & Run));
    return;
  }
  // The run crosses a word boundary, so d is above 0 here.
  const uint32_t Keep0 = (uint32_t(1) << d) - 1;
  StoreWord(Dest, FirstDest, (LoadWord(Dest, FirstDest) & Keep0) | (v << d));
  const uint32_t High = ~uint32_t(0) << e;
  const uint32_t w = LoadWord(Dest, LastDest);
  StoreWord(Dest, LastDest, (w & High) | ((v >> (32 - d)) & ~High));
}

void CopyWordRun(unsigned char* Dest, int DestBit, const unsigned char* Src, int SrcBit) {
  const int d = DestBit % 32;
  const int s = SrcBit % 32;
  const size_t w = size_t(SrcBit) / 32;
  uint32_t v = LoadWord(Src, w);
  if (s != 0) v = (LoadWord(Src, w + 1) << (32 - s)) | (v >> s);
  const size_t k = size_t(DestBit) / 32;
  if (d == 0) {
    StoreWord(Dest, k, v);
    return;
  }
  const uint32_t Low = (uint32_t(1) << d) - 1;
  StoreWord(Dest, k, (LoadWord(Dest, k) & Low) | (v << d));
  StoreWord(Dest, k + 1, (LoadWord(Dest, k + 1) & ~Low) | (v >> (32 - d)));
}

// Runs above 32 bits: source bytes are shifted through an accumulator so that
// every destination byte costs one shift and one add.
void CopyLongRun(unsigned char* Dest, int DestBit, const unsigned char* Src, int SrcBit, int BitCount) {
  const int End = DestBit + BitCount;
  const uint32_t FirstMask = (0xFFu << (DestBit % 8)) & 0xFFu;
  const uint32_t LastMask = (0xFFu << (End % 8)) & 0xFFu;
  const int diff = DestBit % 8 - SrcBit % 8;
  const int DestSpan = End / 8 - DestBit / 8;
  const int SrcSpan = (SrcBit + BitCount) / 8 - SrcBit / 8;
  size_t i = size_t(SrcBit) / 8;
  size_t j = size_t(DestBit) / 8;

  int Count;
  int Shift;
  uint32_t Acc;
  if (diff >= 0) {
    Count = DestSpan > SrcSpan ? DestSpan : SrcSpan;
    Shift = diff + 8;
    Acc = uint32_t(Src[i]) << diff;
  } else {
    Count = DestSpan > SrcSpan - 1 ? DestSpan : SrcSpan - 1;
    Shift = diff + 16;
    Acc = ((uint32_t(Src[i + 1]) << (diff + 16)) + (uint32_t(Src[i]) << (diff + 8))) >> 8;
    ++i;
  }
  Dest[j] = static_cast<unsigned char>((Dest[j] & ~FirstMask) | (Acc & FirstMask));
  ++i;
  ++j;
  for (int n = 1; n < Count; ++n) {
    Acc = ((uint32_t(Src[i]) << Shift) + Acc) >> 8;
    Dest[j] = static_cast<unsigned char>(Acc);
    ++i;
    ++j;
  }
  if (End % 8 != 0) {
    const uint32_t New = ((uint32_t(Src[i]) << Shift) + Acc) >> 8;
    Dest[j] = static_cast<unsigned char>((Dest[j] & LastMask) | (New & ~LastMask & 0xFFu));
  }
}

double Now() { return static_cast<double>(std::time(nullptr)); }

// Extra bytes behind every self-test buffer, so that appBitsCpy2's whole-word
// reads and write-backs past a run that ends near the buffer's end stay inside it.
constexpr size_t SelfTestSlack = 8;
constexpr int RandomPasses = 1000;
constexpr int CopiesPerPass = 10;
constexpr int TimingBufferBytes = 256000;
constexpr int TimingPasses = 4000;
constexpr int TimingLoops = 2;
constexpr int TimingCallsPerLoop = 10240;
constexpr int TimingRunBits = 5;
constexpr unsigned TimingSeed = 12345;

struct CopyBuffers {
  std::vector<unsigned char> Source1, Source2, Dest1, Dest2;
};

// Equal random bytes in both sources and, drawn in between, in both destinations.
void FillBuffers(CopyBuffers& b, int Bytes) {
  const size_t Size = size_t(Bytes) + SelfTestSlack;
  b.Source1.assign(Size, 0);
  b.Source2.assign(Size, 0);
  b.Dest1.assign(Size, 0);
  b.Dest2.assign(Size, 0);
  for (int k = 0; k < Bytes; ++k) {
    b.Source1[k] = b.Source2[k] = static_cast<unsigned char>(Random(256));
    b.Dest1[k] = b.Dest2[k] = static_cast<unsigned char>(Random(256));
  }
}

int CountDifferences(const CopyBuffers& b) {
  int n = 0;
  for (size_t k = 0; k < b.Dest1.size(); ++k) n += b.Dest1[k] != b.Dest2[k];
  return n;
}

// One copy by both copiers at the same positions; returns the bytes that differ.
int CompareOneCopy(CopyBuffers& b, int BufferSize) {
  const int DestStart = Random(BufferSize);
  const int SrcStart = Random(BufferSize);
  int Size = Random(9);
  if (BufferSize - DestStart < Size) Size = BufferSize - DestStart;
  if (BufferSize - SrcStart < Size) Size = BufferSize - SrcStart;
  appBitsCpy1(b.Dest1.data(), DestStart, b.Source1.data(), SrcStart, Size);
  appBitsCpy2(b.Dest2.data(), DestStart, b.Source2.data(), SrcStart, Size);
  int Differing = 0;
  for (size_t k = 0; k < b.Dest1.size(); ++k) {
    if (b.Dest1[k] == b.Dest2[k]) continue;
    ++Differing;
    std::printf(
        " Error in byte %i,  after copy session destbit %i, srcbit %i,size %i, startdestbyte %i enddestbyte %i "
        "SrcAlign %i DestAlign %i \n",
        static_cast<int>(k), DestStart, SrcStart, Size, DestStart / 8, (DestStart + Size) / 8, SrcStart % 8,
        DestStart % 8);
  }
  if (Differing > 0) b.Dest2 = b.Dest1;
  return Differing;
}

// Copies of TimingRunBits bits at positions drawn from the generator seeded with
// TimingSeed; returns the seconds taken.
int TimeCopier(void (*Copier)(unsigned char*, int, unsigned char*, int, int), CopyBuffers& b) {
  std::srand(TimingSeed);
  const std::time_t Start = std::time(nullptr);
  for (int pass = 0; pass < TimingPasses; ++pass) {
    const int DestStart = Random(TimingBufferBytes);
    const int SrcStart = Random(TimingBufferBytes);
    int Size = TimingRunBits;
    if (TimingBufferBytes - DestStart < Size) Size = TimingBufferBytes - DestStart;
    if (TimingBufferBytes - SrcStart < Size) Size = TimingBufferBytes - SrcStart;
    for (int loop = 0; loop < TimingLoops; ++loop)
      for (int call = 0; call < TimingCallsPerLoop; ++call)
        Copier(b.Dest1.data(), DestStart, b.Source1.data(), SrcStart, Size);
  }
  return static_cast<int>(std::time(nullptr) - Start);
}

}  // namespace

void appBitsCpy1(unsigned char* Dest, int DestBit, unsigned char* Src, int SrcBit, int BitCount) {
  for (int i = 0; i < BitCount; ++i) {
    const int s = SrcBit + i;
    const int d = DestBit + i;
    const unsigned char Bit = static_cast<unsigned char>(1u << (d % 8));
    if (Src[s / 8] & (1u << (s % 8)))
      Dest[d / 8] = static_cast<unsigned char>(Dest[d / 8] | Bit);
    else
      Dest[d / 8] = static_cast<unsigned char>(Dest[d / 8] & ~Bit);
  }
}

void appBitsCpy2(unsigned char* Dest, int DestBit, unsigned char* Src, int SrcBit, int BitCount) {
  if (BitCount <= 0) return;
  if (BitCount < 32)
    CopyShortRun(Dest, DestBit, Src, SrcBit, BitCount);
  else if (BitCount == 32)
    CopyWordRun(Dest, DestBit, Src, SrcBit);
  else
    CopyLongRun(Dest, DestBit, Src, SrcBit, BitCount);
}

size_t BitCopyBufferBytes(int FirstBit, int BitCount) {
  if (BitCount <= 0) return 0;
  const size_t LastWord = (size_t(FirstBit) + size_t(BitCount) - 1) / 32;
  return (LastWord + 2) * 4;
}

int ScaleRandomDraw(int Draw, int Range) {
  // 1/32767 as a float lies a hair below the real value. In double precision
  // the product with 32767 stays below 1, so the result stays below Range; in
  // single precision it would round up to exactly 1.
  const float F = 1.0f / 32767.0f;
  return static_cast<int>(static_cast<double>(Draw) * static_cast<double>(F) * static_cast<double>(Range));
}

int Random(int Range) { return ScaleRandomDraw(std::rand() & 0x7FFF, Range); }

int BitCopyRandomTest(int Passes) {
  int Found = 0;
  CopyBuffers b;
  for (int pass = 0; pass < Passes; ++pass) {
    const int BufferSize = 4 - Random(-8192);
    FillBuffers(b, BufferSize);
    for (int copy = 0; copy < CopiesPerPass; ++copy) Found += CompareOneCopy(b, BufferSize);
    const int Mismatches = CountDifferences(b);
    if (Mismatches != 0)
      std::printf(" @@@@ Mismatches: %i total bufferbytes %i \n", Mismatches, BufferSize);
  }
  return Found;
}

void BitCopySelfTest() {
  std::printf("TESTING bit copy routines.  Initializing...\n");
  std::printf(" Time:  %f \n", Now());
  try {
    // A copier that disagrees with the reference makes the run end with status 1.
    if (BitCopyRandomTest(RandomPasses) > 0) NoteImageFailure();
    std::printf("Random tests done. Time:  %f \n", Now());

    CopyBuffers b;
    std::printf("Initializing... buffer size: %i \n", TimingBufferBytes);
    FillBuffers(b, TimingBufferBytes);

    std::printf("Starting Gruelling test of copier A: Time:  %f \n", Now());
    const int TimeA = TimeCopier(appBitsCpy1, b);
    std::printf("A-Time: %i  \n", TimeA);

    std::printf("Starting Gruelling test of copier B: Time:  %f \n", Now());
    const int TimeB = TimeCopier(appBitsCpy2, b);
    std::printf("B-Time: %i  \n", TimeB);

    const std::time_t Start = std::time(nullptr);
    for (int pass = 0; pass < TimingPasses; ++pass) {
      (void)Random(TimingBufferBytes);
      (void)Random(TimingBufferBytes);
    }
    const int TimeC = static_cast<int>(std::time(nullptr) - Start);
    std::printf("A-Time: %i  B-Time: %i C-Time: %i      xxx  %i \n", TimeA, TimeB, TimeC,
                TimingPasses * TimingLoops * TimingCallsPerLoop);
  } catch (const std::bad_alloc&) {
    std::printf("Out of memory.\n");
  }
}
