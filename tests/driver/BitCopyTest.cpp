/*
 * Checks the bit copiers against hand-worked results and against each other, then the buffer size
 * they need and the scaling of random draws. appBitsCpy1 serves as the plain reference for the
 * fast appBitsCpy2, and bits outside the copied run are also held against the original bytes. The
 * size cases matter to the exhaustive comparison, which cuts its buffers to what
 * BitCopyBufferBytes returns. The tests that draw through the program's own functions seed
 * std::rand first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "driver/BitCopy.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Copier = void (*)(unsigned char*, int, unsigned char*, int, int);

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform and a
// failing alignment can be repeated. The cast keeps the low 8 bits of each draw.
Bytes RandomBytes(size_t Count, unsigned Seed) {
  std::mt19937 gen(Seed);
  Bytes b(Count);
  for (unsigned char& c : b) c = static_cast<unsigned char>(gen());
  return b;
}

// Hand-worked copies, run through both copiers.
TEST(BitCopy, KnownCopies) {
  // Bits are counted from the lowest bit of byte 0. In "ten ones across bytes" the run starts at
  // source bit 9, which is bit 1 of 0xFE: seven ones there and three from 0x07. They land on bits
  // 3 to 12, giving 0xF8 and 0x1F.
  struct Case {
    const char* name;
    int DestBit, SrcBit, BitCount;
    Bytes Src, Dest, Expected;
  };
  // Nonzero destination bytes show that neighbours survive: four zeros at bit 30 clear the top two
  // bits of byte 3 (0x3F) and the low two of byte 4 (0xFC).
  const std::vector<Case> cases = {
      {"whole byte", 0, 0, 8, {0xA5}, {0x00}, {0xA5}},
      {"low nibble into high nibble", 4, 0, 4, {0x0F}, {0x00}, {0xF0}},
      {"ten ones across bytes", 3, 9, 10, {0x00, 0xFE, 0x07}, {0x00, 0x00, 0x00}, {0xF8, 0x1F, 0x00}},
      {"zeros across a word boundary", 30, 0, 4, {0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0x3F, 0xFC}},
      {"aligned word replaces the word", 32, 0, 32, {0x11, 0x22, 0x33, 0x44},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       {0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"short run ending on a word boundary", 24, 0, 8, {0x5A}, {0x00, 0x00, 0x00, 0x00, 0xC3, 0xC3, 0xC3, 0xC3},
       {0x00, 0x00, 0x00, 0x5A, 0xC3, 0xC3, 0xC3, 0xC3}},
      {"long run shifted down", 0, 4, 40, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA}, {0, 0, 0, 0, 0, 0xF0},
       {0x21, 0x43, 0x65, 0x87, 0xA9, 0xF0}},
      {"long run shifted up", 4, 0, 40, {0x21, 0x43, 0x65, 0x87, 0xA9}, {0x0E, 0, 0, 0, 0, 0xE0},
       {0x1E, 0x32, 0x54, 0x76, 0x98, 0xEA}},
      {"zero count", 5, 3, 0, {0xFF}, {0x00}, {0x00}},
      {"negative count", 5, 3, -7, {0xFF}, {0x00}, {0x00}},
  };
  const std::vector<std::pair<const char*, Copier>> copiers = {{"appBitsCpy1", appBitsCpy1},
                                                               {"appBitsCpy2", appBitsCpy2}};
  for (const Case& c : cases) {
    for (const auto& [name, copy] : copiers) {
      SCOPED_TRACE(std::string(c.name) + " / " + name);
      // Room behind both buffers for the fast copier's whole-word access.
      Bytes src = c.Src, dest = c.Dest;
      src.resize(src.size() + 8, 0);
      dest.resize(dest.size() + 8, 0);
      copy(dest.data(), c.DestBit, src.data(), c.SrcBit, c.BitCount);
      EXPECT_EQ(Bytes(dest.begin(), dest.begin() + c.Expected.size()), c.Expected);
      // Expected is as long as Dest in each case, so what remains is the 8 bytes of padding, which
      // must still be zero after the copy.
      EXPECT_EQ(Bytes(dest.begin() + c.Expected.size(), dest.end()), Bytes(8, 0));
    }
  }
}

// Every alignment of source and destination and every count up to 200, in
// buffers cut to exactly the documented size, so that an access beyond it shows
// under AddressSanitizer.
TEST(BitCopy, FastCopierMatchesReferenceEverywhere) {
  // Two seeds make source and destination differ, so that a missed or stray bit shows. 64 bytes
  // are enough, since the largest run, 200 bits from bit 63, needs 40.
  const Bytes Source = RandomBytes(64, 1);
  const Bytes Original = RandomBytes(64, 2);
  // All three loops stop at ten failures; a broken copier could otherwise report up to 64 * 64 *
  // 201 = 823296 cases.
  int Failures = 0;
  for (int DestBit = 0; DestBit < 64 && Failures < 10; ++DestBit) {
    for (int SrcBit = 0; SrcBit < 64 && Failures < 10; ++SrcBit) {
      for (int Count = 0; Count <= 200 && Failures < 10; ++Count) {
        // A count of 0 can need 0 bytes, and data() of an empty vector may be null; one byte keeps
        // the pointers valid.
        const size_t SrcBytes = std::max<size_t>(1, BitCopyBufferBytes(SrcBit, Count));
        const size_t DestBytes = std::max<size_t>(1, BitCopyBufferBytes(DestBit, Count));
        Bytes src(Source.begin(), Source.begin() + SrcBytes);
        Bytes fast(Original.begin(), Original.begin() + DestBytes);
        Bytes plain = fast;
        appBitsCpy2(fast.data(), DestBit, src.data(), SrcBit, Count);
        appBitsCpy1(plain.data(), DestBit, src.data(), SrcBit, Count);
        // The source is passed as a non-const pointer, so it is also checked to be unchanged.
        bool Ok = fast == plain && std::equal(src.begin(), src.end(), Source.begin());
        // Bits outside the run keep their value, whatever the reference does.
        for (int bit = 0; bit < int(DestBytes) * 8 && Ok; ++bit) {
          // Bits inside the run were already compared with the reference copy above.
          if (bit >= DestBit && bit < DestBit + Count) continue;
          const int mask = 1 << (bit % 8);
          Ok = (fast[bit / 8] & mask) == (Original[bit / 8] & mask);
        }
        if (!Ok) {
          ++Failures;
          ADD_FAILURE() << "DestBit " << DestBit << " SrcBit " << SrcBit << " BitCount " << Count;
        }
      }
    }
  }
}

TEST(BitCopy, BufferBytesReachTheWordAfterTheLastBit) {
  struct Case {
    int FirstBit, Count;
    size_t Bytes;
  };
  // The size is in whole 32-bit words, up to and including the one after the last bit's. For 200
  // bits from bit 63 the last bit is 262, in word 8, so words 0 to 9 make 40 bytes. An empty run
  // needs none.
  const std::vector<Case> cases = {{0, 0, 0}, {0, 1, 8}, {31, 1, 8}, {32, 1, 12}, {0, 32, 8}, {1, 32, 12}, {63, 200, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.FirstBit) + "+" + std::to_string(c.Count));
    EXPECT_EQ(BitCopyBufferBytes(c.FirstBit, c.Count), c.Bytes);
  }
}

TEST(BitCopy, RandomTestFindsNoDifferences) {
  std::srand(7);
  // Output is captured because a run without differences must also print nothing.
  testing::internal::CaptureStdout();
  const int Found = BitCopyRandomTest(20);
  const std::string Out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Found, 0);
  EXPECT_EQ(Out, "");
}

// Every 15-bit draw, for small, typical and extreme ranges of both signs.
TEST(Random, EveryDrawStaysInsideTheRange) {
  for (int Range : {1, 2, 9, 256, 8192, 256000, INT_MAX, -1, -9, -8192}) {
    SCOPED_TRACE(Range);
    // A negative range runs from 0 downwards: -9 allows -8 to 0, just as 9 allows 0 to 8.
    const int Low = Range > 0 ? 0 : Range + 1;
    const int High = Range > 0 ? Range - 1 : 0;
    int Previous = 0;
    for (int Draw = 0; Draw <= 32767; ++Draw) {
      const int v = ScaleRandomDraw(Draw, Range);
      ASSERT_GE(v, Low) << "draw " << Draw;
      ASSERT_LE(v, High) << "draw " << Draw;
      // Larger draws must never step back towards 0. Equal neighbours are allowed, since a small
      // range maps many draws to one value; range 1 gives 0 for all of them.
      if (Range > 0) {
        ASSERT_GE(v, Previous) << "draw " << Draw;
      } else {
        ASSERT_LE(v, Previous) << "draw " << Draw;
      }
      Previous = v;
    }
    EXPECT_EQ(ScaleRandomDraw(0, Range), 0);
    // The top draw reaches the last value for every range the program draws from.
    if (std::abs(Range) <= 256000) {
      // Of the ranges listed, INT_MAX alone skips this check and is tested only for its bounds,
      // its order and its zero draw.
      EXPECT_EQ(ScaleRandomDraw(32767, Range), Range > 0 ? Range - 1 : Range + 1);
    }
  }
}

TEST(Random, DrawsCoverTheRange) {
  std::srand(3);
  std::vector<int> Seen(9, 0);
  // About 2222 draws fall on each of the nine values if they are spread evenly, so one never seen
  // points to the scaling rather than to chance.
  for (int k = 0; k < 20000; ++k) {
    const int v = Random(9);
    // These must stop the test, not just note a failure, because v is used as an index into Seen
    // next.
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 9);
    ++Seen[v];
  }
  for (int v = 0; v < 9; ++v) EXPECT_GT(Seen[v], 0) << v;
}

}  // namespace
