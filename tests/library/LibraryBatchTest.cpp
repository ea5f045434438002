// Batches through the library against the program's -common and -autocommon
// runs on the same images, and the batch's refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LibraryFixtures.h"
#include "TestSupport.h"
#include "tintform.h"

namespace {

using namespace libraryfixtures;
using testsupport::TempDir;

struct Image {
  int Kind, W, H;
};

// Images of several kinds and sizes, so that clusters form among them.
const std::vector<Image>& BatchImages() {
  static const std::vector<Image> images = {{0, 30, 24}, {1, 28, 28}, {2, 32, 20}, {0, 20, 30},
                                            {3, 26, 26}, {1, 40, 16}, {2, 24, 24}};
  return images;
}

struct Output {
  std::vector<unsigned char> Palette, Indices;
  int W = 0, H = 0;
};

TEST(LibraryBatch, SameAsTheProgramsCommonAndClusteredRuns) {
  struct Case {
    const char* Name;
    int Palettes;
    std::vector<std::string> RunSwitches;  // the program's run
    std::vector<std::string> Switches;     // settings of both
  };
  const std::vector<Case> cases = {
      {"common", 1, {"-commoncolors"}, {}},
      {"common, 32 colours, masked", 1, {"-commoncolors"}, {"-colors", "32", "-pinkscreen"}},
      {"common, refined and dithered", 1, {"-commoncolors"}, {"-colors", "24", "-refine", "2", "-dither", "30"}},
      {"three clusters", 3, {"-autocommon", "3"}, {}},
      {"three clusters, 16 colours in RGB", 3, {"-autocommon", "3"}, {"-colors", "16", "-rgb"}},
      {"two clusters with mip levels", 2, {"-autocommon", "2"}, {"-mips", "-colors", "40"}},
  };
  const std::vector<Image>& images = BatchImages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir dir;
    std::filesystem::create_directory(dir.File("out"));
    for (size_t i = 0; i < images.size(); ++i)
      testsupport::WriteTestTGA32(dir.File("in" + std::to_string(i) + ".tga"), images[i].W, images[i].H,
                                  MakeTexture(images[i].Kind, images[i].W, images[i].H));
    std::vector<std::string> args{"in*.tga", "out/"};
    args.insert(args.end(), c.RunSwitches.begin(), c.RunSwitches.end());
    args.insert(args.end(), c.Switches.begin(), c.Switches.end());
    const testsupport::RunResult run = testsupport::RunProgram(TINTFORM_BINARY, dir.Path(), args);
    ASSERT_EQ(run.status, 0) << run.output;

    int Code = -1;
    tintform_options* o = OptionsOf(c.Switches, &Code);
    ASSERT_EQ(Code, 0);
    tintform_batch* b = tintform_batch_new(o);
    tintform_options_free(o);
    ASSERT_NE(b, nullptr);
    for (const Image& im : images) {
      const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(im.Kind, im.W, im.H));
      ASSERT_EQ(tintform_batch_add(b, rgba.data(), im.W, im.H, 4 * static_cast<size_t>(im.W), TINTFORM_RGBA), 0);
    }
    ASSERT_EQ(tintform_batch_run(b, c.Palettes), 0);
    EXPECT_EQ(tintform_batch_images(b), static_cast<int>(images.size()));
    EXPECT_EQ(tintform_batch_palettes(b), c.Palettes);
    std::vector<int> members(static_cast<size_t>(c.Palettes), 0);
    for (size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(i);
      const tintform_result* r = tintform_batch_result(b, static_cast<int>(i));
      ASSERT_NE(r, nullptr);
      unsigned char pal[1024], own[1024];
      const int n = tintform_result_palette(r, pal);
      // The image's palette is the batch's palette it was given.
      const int k = tintform_batch_palette_of(b, static_cast<int>(i));
      ASSERT_GE(k, 0);
      ASSERT_LT(k, c.Palettes);
      ++members[static_cast<size_t>(k)];
      EXPECT_EQ(tintform_batch_palette(b, k, own), n);
      EXPECT_EQ(std::vector<unsigned char>(pal, pal + 4 * n), std::vector<unsigned char>(own, own + 4 * n));

      Output prog;
      ReadProgramOutput(dir.File("out/in" + std::to_string(i) + ".bmp"), n, prog.Palette, prog.Indices, prog.W,
                        prog.H);
      int w = 0, h = 0;
      const unsigned char* idx = tintform_result_indices(r, &w, &h);
      EXPECT_EQ(w, prog.W);
      EXPECT_EQ(h, prog.H);
      EXPECT_EQ(std::vector<unsigned char>(pal, pal + 4 * n), prog.Palette);
      EXPECT_EQ(std::vector<unsigned char>(idx, idx + w * h), prog.Indices);
    }
    for (int m : members) EXPECT_GT(m, 0);  // every palette serves an image
    // The run's lines are the program's, but for the names.
    const std::string log = tintform_batch_log(b);
    EXPECT_NE(log.find(c.Palettes == 1 ? "Cumulative color bins:" : "Merging suitable palettes..."), std::string::npos)
        << log;
    tintform_batch_free(b);
  }
}

TEST(LibraryBatch, RefusalsAndOneRunPerBatch) {
  tintform_options* o = tintform_options_new();
  tintform_batch* b = tintform_batch_new(o);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(tintform_batch_new(nullptr), nullptr);
  EXPECT_EQ(tintform_batch_run(b, 1), TINTFORM_E_ARGUMENT);  // no image
  const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(1, 8, 8));
  EXPECT_EQ(tintform_batch_add(b, nullptr, 8, 8, 32, TINTFORM_RGBA), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_add(b, rgba.data(), 8, 8, 31, TINTFORM_RGBA), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_add(b, rgba.data(), 0, 8, 32, TINTFORM_RGBA), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_add(nullptr, rgba.data(), 8, 8, 32, TINTFORM_RGBA), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_add_borrowed(nullptr, rgba.data(), 8, 8, 32, TINTFORM_RGBA), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_images(b), 0);
  ASSERT_EQ(tintform_batch_add(b, rgba.data(), 8, 8, 32, TINTFORM_RGBA), 0);
  ASSERT_EQ(tintform_batch_add(b, rgba.data(), 4, 4, 64, TINTFORM_RGBA), 0);  // every other row of half of it
  EXPECT_EQ(tintform_batch_run(b, 0), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_result(b, 0), nullptr);
  EXPECT_EQ(tintform_batch_palettes(b), 0);
  // More palettes asked for than images: each image its own.
  ASSERT_EQ(tintform_batch_run(b, 5), 0);
  EXPECT_EQ(tintform_batch_palettes(b), 2);
  EXPECT_NE(tintform_batch_palette_of(b, 0), tintform_batch_palette_of(b, 1));
  EXPECT_EQ(tintform_batch_run(b, 1), TINTFORM_E_ARGUMENT);  // once per batch
  EXPECT_EQ(tintform_batch_add(b, rgba.data(), 8, 8, 32, TINTFORM_RGBA), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_add_borrowed(b, rgba.data(), 8, 8, 32, TINTFORM_RGBA), TINTFORM_E_ARGUMENT);
  EXPECT_EQ(tintform_batch_result(b, 2), nullptr);
  EXPECT_EQ(tintform_batch_palette_of(b, -1), -1);
  unsigned char pal[1024];
  EXPECT_EQ(tintform_batch_palette(b, 2, pal), 0);
  tintform_batch_free(b);
  tintform_options_free(o);
}

}  // namespace

namespace {

// Every image's palette and indices of a batch run.
std::vector<std::vector<unsigned char>> RunBatch(const std::vector<std::string>& Switches, int Palettes) {
  tintform_options* o = OptionsOf(Switches);
  tintform_batch* b = tintform_batch_new(o);
  tintform_options_free(o);
  for (const Image& im : BatchImages()) {
    const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(im.Kind, im.W, im.H));
    tintform_batch_add(b, rgba.data(), im.W, im.H, 4 * static_cast<size_t>(im.W), TINTFORM_RGBA);
  }
  std::vector<std::vector<unsigned char>> out;
  if (tintform_batch_run(b, Palettes) == 0)
    for (int i = 0; i < tintform_batch_images(b); ++i) {
      const tintform_result* r = tintform_batch_result(b, i);
      unsigned char pal[1024];
      const int n = tintform_result_palette(r, pal);
      int w = 0, h = 0;
      const unsigned char* idx = tintform_result_indices(r, &w, &h);
      std::vector<unsigned char> both(pal, pal + 4 * n);
      both.insert(both.end(), idx, idx + w * h);
      out.push_back(std::move(both));
    }
  tintform_batch_free(b);
  return out;
}

// Batches and single images with options of their own on threads at once:
// each gets what it gets alone.
TEST(LibraryBatch, ThreadsAtOnceGetWhatEachGetsAlone) {
  struct Job {
    std::vector<std::string> Switches;
    int Palettes;  // 0: single images
    std::vector<std::vector<unsigned char>> Alone;
  };
  std::vector<Job> jobs = {{{}, 1, {}}, {{"-colors", "20"}, 3, {}}, {{"-rgb"}, 2, {}}, {{"-colors", "9"}, 0, {}}};
  const std::vector<unsigned char> single = ToRGBA(MakeTexture(1, 30, 30));
  auto work = [&](const Job& j) {
    if (j.Palettes > 0) return RunBatch(j.Switches, j.Palettes);
    const LibraryOutput r = Quantize(j.Switches, single, 30, 30);
    std::vector<unsigned char> both = r.Palette;
    both.insert(both.end(), r.Indices.begin(), r.Indices.end());
    return std::vector<std::vector<unsigned char>>{both};
  };
  for (Job& j : jobs) {
    j.Alone = work(j);
    ASSERT_FALSE(j.Alone.empty());
  }
  std::vector<int> mismatches(jobs.size(), 0);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < jobs.size(); ++k)
    threads.emplace_back([&, k] {
      for (int round = 0; round < 4; ++round)
        if (work(jobs[k]) != jobs[k].Alone) ++mismatches[k];
    });
  for (std::thread& t : threads) t.join();
  for (size_t k = 0; k < jobs.size(); ++k) EXPECT_EQ(mismatches[k], 0) << "job " << k;
}

// Two batch runs meet in their progress callbacks, at the first share past 0
// (the common palette made, or the first cluster's): each waits there until
// the other has arrived too. A wait that never ends (a run held back until the
// other is done) gives up after a minute and fails the test rather than hanging it.
struct BatchMeeting {
  std::mutex Lock;
  std::condition_variable Changed;
  int Arrived = 0;
  int Missed = 0;
};

struct MeetingPoint {
  BatchMeeting* Meeting;
  bool Met = false;

  static int UnderWay(int Percent, void* User);
};

int MeetingPoint::UnderWay(int Percent, void* User) {
  MeetingPoint& p = *static_cast<MeetingPoint*>(User);
  if (Percent == 0 || p.Met) return 0;
  p.Met = true;
  BatchMeeting& m = *p.Meeting;
  std::unique_lock<std::mutex> Hold(m.Lock);
  ++m.Arrived;
  m.Changed.notify_all();
  if (!m.Changed.wait_for(Hold, std::chrono::minutes(1), [&m] { return m.Arrived >= 2; })) ++m.Missed;
  return 0;
}

// A batch run's every palette, index and line, watched by Progress (if any).
struct BatchOutput {
  int Code = -1;
  std::vector<std::vector<unsigned char>> Images;
  std::string Log;
  bool operator==(const BatchOutput&) const = default;
};

BatchOutput RunWatchedBatch(const std::vector<std::string>& Switches, int Palettes, MeetingPoint* Point) {
  tintform_options* o = OptionsOf(Switches);
  if (Point) tintform_options_set_progress(o, MeetingPoint::UnderWay, Point);
  tintform_batch* b = tintform_batch_new(o);
  tintform_options_free(o);
  for (const Image& im : BatchImages()) {
    const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(im.Kind, im.W, im.H));
    tintform_batch_add(b, rgba.data(), im.W, im.H, 4 * static_cast<size_t>(im.W), TINTFORM_RGBA);
  }
  BatchOutput out;
  out.Code = tintform_batch_run(b, Palettes);
  for (int i = 0; i < tintform_batch_images(b); ++i) {
    const tintform_result* r = tintform_batch_result(b, i);
    if (!r) continue;
    unsigned char pal[1024];
    const int n = tintform_result_palette(r, pal);
    int w = 0, h = 0;
    const unsigned char* idx = tintform_result_indices(r, &w, &h);
    std::vector<unsigned char> both(pal, pal + 4 * n);
    both.insert(both.end(), idx, idx + w * h);
    out.Images.push_back(std::move(both));
  }
  out.Log = tintform_batch_log(b);
  tintform_batch_free(b);
  return out;
}

// Two batches with different options (a common palette in RGB with few
// colours, clustered palettes of a pink-screened run) are inside
// tintform_batch_run at the same moment, each past its first palette, and each
// still gets exactly what it gets alone.
TEST(LibraryBatch, BatchesWithDifferentOptionsRunAtTheSameMoment) {
  const std::vector<std::string> First{"-colors", "16", "-rgb"}, Second{"-pinkscreen", "-colors", "40"};
  const BatchOutput FirstAlone = RunWatchedBatch(First, 1, nullptr);
  const BatchOutput SecondAlone = RunWatchedBatch(Second, 3, nullptr);
  ASSERT_EQ(FirstAlone.Code, 0);
  ASSERT_EQ(SecondAlone.Code, 0);
  ASSERT_EQ(FirstAlone.Images.size(), BatchImages().size());
  ASSERT_NE(FirstAlone, SecondAlone);

  BatchMeeting m;
  MeetingPoint FirstPoint{&m}, SecondPoint{&m};
  BatchOutput FirstMet, SecondMet;
  std::thread a([&] { FirstMet = RunWatchedBatch(First, 1, &FirstPoint); });
  std::thread b([&] { SecondMet = RunWatchedBatch(Second, 3, &SecondPoint); });
  a.join();
  b.join();
  EXPECT_EQ(m.Arrived, 2);
  EXPECT_EQ(m.Missed, 0) << "a batch waited for the other to finish";
  EXPECT_TRUE(FirstMet == FirstAlone);
  EXPECT_TRUE(SecondMet == SecondAlone);
}

}  // namespace

namespace {

// What a watcher saw, and the call at which it asks to stop (-1: never).
struct Watch {
  std::vector<int> Seen;
  int StopAt = -1;
};

int Watcher(int Percent, void* User) {
  Watch& w = *static_cast<Watch*>(User);
  w.Seen.push_back(Percent);
  return static_cast<int>(w.Seen.size()) - 1 == w.StopAt ? 1 : 0;
}

// The options' progress watches a batch from 0 to 100, rising; a stop at any
// of its calls gives no palettes and no results.
TEST(LibraryBatch, ProgressWatchesAndStops) {
  for (int palettes : {1, 3}) {
    SCOPED_TRACE(palettes);
    Watch all;
    {
      tintform_options* o = tintform_options_new();
      tintform_options_set_progress(o, Watcher, &all);
      tintform_batch* b = tintform_batch_new(o);
      tintform_options_free(o);
      for (const Image& im : BatchImages()) {
        const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(im.Kind, im.W, im.H));
        ASSERT_EQ(tintform_batch_add(b, rgba.data(), im.W, im.H, 4 * static_cast<size_t>(im.W), TINTFORM_RGBA), 0);
      }
      ASSERT_EQ(tintform_batch_run(b, palettes), 0);
      tintform_batch_free(b);
    }
    ASSERT_GE(all.Seen.size(), 3u);
    EXPECT_EQ(all.Seen.front(), 0);
    EXPECT_EQ(all.Seen.back(), 100);
    for (size_t i = 1; i < all.Seen.size(); ++i) EXPECT_LT(all.Seen[i - 1], all.Seen[i]);
    for (int stop = 0; stop < static_cast<int>(all.Seen.size()); ++stop) {
      SCOPED_TRACE(stop);
      Watch w;
      w.StopAt = stop;
      tintform_options* o = tintform_options_new();
      tintform_options_set_progress(o, Watcher, &w);
      tintform_batch* b = tintform_batch_new(o);
      tintform_options_free(o);
      for (const Image& im : BatchImages()) {
        const std::vector<unsigned char> rgba = ToRGBA(MakeTexture(im.Kind, im.W, im.H));
        tintform_batch_add(b, rgba.data(), im.W, im.H, 4 * static_cast<size_t>(im.W), TINTFORM_RGBA);
      }
      EXPECT_EQ(tintform_batch_run(b, palettes), TINTFORM_E_ABORTED);
      EXPECT_EQ(w.Seen.size(), static_cast<size_t>(stop + 1));  // no call after the stop
      EXPECT_EQ(tintform_batch_palettes(b), 0);
      EXPECT_EQ(tintform_batch_result(b, 0), nullptr);
      tintform_batch_free(b);
    }
  }
}

}  // namespace

namespace {

// A batch's run: its palettes, each image's palette number, every level's
// indices of each image, and the lines.
struct BatchOutcome {
  int Code = -1;
  std::vector<std::vector<unsigned char>> Palettes;
  std::vector<int> PaletteOf;
  std::vector<std::vector<unsigned char>> Levels;
  std::string Log;
};

// The images in Rows (packed RGBA, sized as BatchImages) added copied or
// borrowed; Change, when given, runs between the adds and the run.
BatchOutcome RunAdded(const std::vector<std::string>& Switches, int Palettes, bool Borrowed,
                      std::vector<std::vector<unsigned char>>& Rows, void (*Change)(std::vector<unsigned char>&) = nullptr) {
  BatchOutcome out;
  tintform_options* o = OptionsOf(Switches);
  tintform_batch* b = tintform_batch_new(o);
  tintform_options_free(o);
  const std::vector<Image>& images = BatchImages();
  for (size_t i = 0; i < images.size(); ++i) {
    const size_t stride = 4 * static_cast<size_t>(images[i].W);
    const int added = Borrowed ? tintform_batch_add_borrowed(b, Rows[i].data(), images[i].W, images[i].H, stride, TINTFORM_RGBA)
                               : tintform_batch_add(b, Rows[i].data(), images[i].W, images[i].H, stride, TINTFORM_RGBA);
    EXPECT_EQ(added, 0);
  }
  if (Change)
    for (std::vector<unsigned char>& r : Rows) Change(r);
  out.Code = tintform_batch_run(b, Palettes);
  for (int k = 0; k < tintform_batch_palettes(b); ++k) {
    unsigned char pal[1024];
    const int n = tintform_batch_palette(b, k, pal);
    out.Palettes.emplace_back(pal, pal + 4 * n);
  }
  for (int i = 0; i < tintform_batch_images(b); ++i) {
    out.PaletteOf.push_back(tintform_batch_palette_of(b, i));
    const tintform_result* r = tintform_batch_result(b, i);
    for (int level = 0; r && level < tintform_result_levels(r); ++level) {
      int w = 0, h = 0;
      const unsigned char* idx = tintform_result_level(r, level, &w, &h);
      out.Levels.emplace_back(idx, idx + static_cast<size_t>(w) * h);
    }
  }
  out.Log = tintform_batch_log(b);
  tintform_batch_free(b);
  return out;
}

std::vector<std::vector<unsigned char>> BatchRows() {
  std::vector<std::vector<unsigned char>> rows;
  for (const Image& im : BatchImages()) rows.push_back(ToRGBA(MakeTexture(im.Kind, im.W, im.H)));
  return rows;
}

// Every red component made its complement.
void InvertRed(std::vector<unsigned char>& Rgba) {
  for (size_t i = 0; i < Rgba.size(); i += 4) Rgba[i] = static_cast<unsigned char>(255 - Rgba[i]);
}

// Borrowed rows, read at each pass and released after it, give what copied
// images give: the same palettes, members, every level's indices and lines.
TEST(LibraryBatch, BorrowedRowsGiveWhatCopiedImagesGive) {
  struct Case {
    const char* Name;
    int Palettes;
    std::vector<std::string> Switches;
  };
  const std::vector<Case> cases = {
      {"common", 1, {}},
      {"common, masked, refined and dithered", 1, {"-colors", "24", "-pinkscreen", "-refine", "2", "-dither", "30"}},
      {"three clusters", 3, {}},
      {"two clusters with mip levels, halved", 2, {"-mips", "-colors", "40", "-scale", "0.5", "0.5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::vector<unsigned char>> copied = BatchRows(), borrowed = BatchRows();
    const BatchOutcome whole = RunAdded(c.Switches, c.Palettes, false, copied);
    const BatchOutcome lent = RunAdded(c.Switches, c.Palettes, true, borrowed);
    ASSERT_EQ(whole.Code, 0);
    ASSERT_EQ(lent.Code, 0);
    EXPECT_EQ(lent.Palettes.size(), static_cast<size_t>(c.Palettes));
    EXPECT_EQ(lent.Palettes, whole.Palettes);
    EXPECT_EQ(lent.PaletteOf, whole.PaletteOf);
    EXPECT_EQ(lent.Levels.size(), whole.Levels.size());
    EXPECT_EQ(lent.Levels, whole.Levels);
    EXPECT_EQ(lent.Log, whole.Log);
  }
  // The rows are read at the run, not at the add: rows changed in between
  // give what the changed images added then give.
  std::vector<std::vector<unsigned char>> changed = BatchRows(), lentRows = BatchRows();
  for (std::vector<unsigned char>& r : changed) InvertRed(r);
  const BatchOutcome want = RunAdded({}, 3, false, changed);
  const BatchOutcome got = RunAdded({}, 3, true, lentRows, InvertRed);
  ASSERT_EQ(got.Code, 0);
  EXPECT_EQ(got.Palettes, want.Palettes);
  EXPECT_EQ(got.Levels, want.Levels);
}

}  // namespace
