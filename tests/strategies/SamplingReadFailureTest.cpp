// The shared-palette runs read every image once per sampling pass and once more
// for remapping. A read that fails in a sampling pass leaves the palette without
// that image's colours, so even when the image is read again for remapping the
// run is not a clean one: it must count for the exit status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureOutput.h"
#include "sampling/ColorBins.h"
#include "base/Platform.h"
#include "base/PlatformFaults.h"
#include "base/ProgramSettings.h"
#include "strategies/Strategies.h"
#include "TestSupport.h"

namespace {

struct SharedRun {
  const char* Name;
  std::vector<std::string> Switches;
  void (*Run)(report::Recorder*);
};

// With "-keepmemory 0" every pass reads its images again; by default they are
// kept decoded after their first read, so only that read can fail.
void Common(report::Recorder* Report) { GlobalPalette(ProgramSettings(), ProgramBatch(), Report); }
void Clustered(report::Recorder* Report) {
  OptimalSharedPalettes(ProgramSettings(), ProgramBatch(), ProgramOutcome(), Report);
}
const SharedRun SharedRuns[] = {
    {"common", {"-commoncolors"}, Common},
    {"common, re-read", {"-commoncolors", "-keepmemory", "0"}, Common},
    {"clustered, re-read", {"-autocommon", "1", "-keepmemory", "0"}, Clustered},
};

// Fresh settings and queue for Files, with the Nth map allocation failing.
void Prepare(const SharedRun& R, const std::vector<std::string>& Files, int FailAt) {
  std::vector<std::string> line = {"in.tga"};
  line.insert(line.end(), R.Switches.begin(), R.Switches.end());
  testsupport::ParseLine(line);
  testsupport::ResetQueue();
  UniqueStatic = 0;
  DepthRed = DepthGreen = DepthBlue = 8;  // full depths: few passes
  for (size_t i = 0; i < Files.size(); ++i) {
    TextureList[i].InFileName = Files[i];
    TextureList[i].TargetColors = GlobalTargetColors;
    TextureList[i].BlackForce = GlobalBlackForce;
  }
  ProgramBatch().MultiFile = static_cast<int>(Files.size());
  PlatformFaults = PlatformFaultPlan{};
  PlatformFaults.FailAllocationAt = FailAt;
}

}  // namespace

TEST(SamplingReadFailure, EveryFailedReadCountsForTheStatus) {
  for (const SharedRun& r : SharedRuns) {
    testsupport::TempDir dir;
    std::vector<std::string> files;
    for (const char* name : {"a.tga", "b.tga"}) {
      files.push_back(dir.File(name));
      testsupport::WriteTestTGA32(files.back(), 4, 4,
                                  testsupport::SolidImage(4, 4, Pixel32{static_cast<unsigned char>(name[0]), 9, 9, 255}));
    }
    bool sawSamplingFailure = false;
    bool completed = false;
    for (int at = 0; at < 200 && !completed; ++at) {
      SCOPED_TRACE(std::string(r.Name) + ", allocation " + std::to_string(at));
      Prepare(r, files, at);
      CaptureOutput out;
      r.Run(nullptr);
      std::string text = out.Text();
      const bool reached = PlatformFaults.AllocationsSeen > at;
      PlatformFaults = PlatformFaultPlan{};
      RemoveUnwrittenProbedFiles();
      if (!reached) {
        completed = true;
        EXPECT_EQ(ProgramOutcome().ImageFailures, 0) << text;
        EXPECT_EQ(ProgramOutcome().RunAborted, 0) << text;
        continue;
      }
      // A sampling read that failed while the same image was remapped afterwards.
      const size_t failed = text.find("Failed loading image file:  ");
      const size_t remapped = text.find("Remapping", failed == std::string::npos ? 0 : failed);
      if (failed != std::string::npos && remapped != std::string::npos &&
          text.find("Sampling file:  ") < failed)
        sawSamplingFailure = true;
      EXPECT_TRUE(ProgramOutcome().ImageFailures > 0 || ProgramOutcome().RunAborted) << text;
      for (const std::string& f : files) ::unlink((f.substr(0, f.size() - 3) + "bmp").c_str());
    }
    EXPECT_TRUE(completed) << r.Name;
    EXPECT_TRUE(sawSamplingFailure) << r.Name << ": no fault hit a sampling pass";
  }
  ResetAllSettings();
}
