// Two images quantized on two threads at once, each with its own context and
// log, give exactly the palettes, indices and lines of doing them one after
// the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/ProgramSettings.h"
#include "strategies/ImageContext.h"
#include "strategies/ImageSteps.h"
#include "base/MessageLog.h"
#include "TestSupport.h"

namespace {

// What one image's steps leave behind.
struct Outcome {
  Palette Colours{};
  int Size = 0;
  std::vector<unsigned char> Indices;
};

bool SameColours(const Palette& x, const Palette& y) {
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i].r != y[i].r || x[i].g != y[i].g || x[i].b != y[i].b || x[i].a != y[i].a) return false;
  return true;
}

// An image of Width x Height pixels drawn from a pool of random colours, the
// first PinkColumns columns pink. The pool holds more colours than the bin
// limit, so the retry loop lowers the depths, and the table stays large enough
// for a reduction that takes a while (and for the parallel partner search).
Texture PooledImage(const char* Name, int Width, int Height, uint32_t Seed, int PinkColumns) {
  uint32_t x = Seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::vector<Pixel32> pool;
  for (int i = 0; i < 2400; ++i) {
    const uint32_t v = next();
    pool.push_back(Pixel32{static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                           static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(160 + (v >> 27))});
  }
  Texture t;
  t.InFileName = Name;
  t.ImageWidth = Width;
  t.ImageHeight = Height;
  for (int y = 0; y < Height; ++y)
    for (int c = 0; c < Width; ++c)
      t.Bit32Map.push_back(c < PinkColumns ? Pixel32{255, 0, 255, 255} : pool[next() % pool.size()]);
  return t;
}

// The default run's steps on one image, after it was read, with a context of
// its own; the image's lines are left in Lines (nothing when passed through).
Outcome Quantize(const Texture& Source, LogMode Mode, MessageLog& Lines) {
  Texture image = Source;
  image.TargetColors = GlobalTargetColors;
  image.BlackForce = GlobalBlackForce;
  ImageContext ctx(ProgramSettings(), Mode);
  ctx.Image = &image;
  {
    const LogScope scope(ctx.Log);
    image.ShowStats();
    QuantizeAndRemapOwnPalette(ctx);
  }
  Lines = std::move(ctx.Log);
  return Outcome{image.FinalPalette, image.FinalPaletteSize, image.Bit8Map};
}

TEST(Reentrancy, TwoImagesOnTwoThreadsMatchTheSerialRun) {
  // A bin limit below the images' colours makes the retry loop move the depths;
  // a scale that would enlarge prints the once-per-run warning; the mask is looked for.
  testsupport::ParseLine({"in.tga", "-bins", "1500", "-scale", "2", "2", "-pinkscreen"});
  const std::vector<Texture> Images{PooledImage("masked.tga", 192, 160, 12345, 50),
                                    PooledImage("plain.tga", 180, 180, 777, 0)};

  // The serial run, straight to standard output as the program prints it.
  ProgramRunLines().Reset();
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  std::vector<Outcome> serial;
  for (const Texture& t : Images) {
    MessageLog unused;
    serial.push_back(Quantize(t, LogMode::PassThrough, unused));
  }
  std::fflush(stdout);
  const std::string serialLines = testing::internal::GetCapturedStdout();
  ProgramRunLines().Reset();
  // The case is worth running: the images retry, one is masked, they differ.
  ASSERT_NE(serialLines.find("Reverting to lower sampling depth"), std::string::npos);
  ASSERT_NE(serialLines.find("Quantizing with special mask color."), std::string::npos);
  ASSERT_NE(serialLines.find(" Warning: output sizes"), std::string::npos);
  ASSERT_NE(serial[0].Indices, serial[1].Indices);

  constexpr int Rounds = 16;
  for (int round = 0; round < Rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<Outcome> got(Images.size());
    std::vector<MessageLog> logs(Images.size());
    std::latch start(static_cast<std::ptrdiff_t>(Images.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < Images.size(); ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();  // both images are worked on at the same time
        got[i] = Quantize(Images[i], LogMode::Collect, logs[i]);
      });
    for (std::thread& t : threads) t.join();
    // The lines in queue order, as a batch prints its images' logs.
    RunOnceLines run;
    std::string lines;
    for (MessageLog& log : logs) lines += log.TakeText(run);
    EXPECT_EQ(lines, serialLines);
    for (size_t i = 0; i < Images.size(); ++i) {
      SCOPED_TRACE(Images[i].InFileName);
      EXPECT_EQ(got[i].Size, serial[i].Size);
      EXPECT_TRUE(SameColours(got[i].Colours, serial[i].Colours));
      EXPECT_TRUE(got[i].Indices == serial[i].Indices);
    }
  }
}

}  // namespace
