/*
 * Copies the run's depths and mip limit into a context, where a retry loop can change them without
 * touching the shared settings.
 */
#include "strategies/ImageContext.h"

#include "base/Settings.h"

SampleDepths SampleDepths::RunWide(const RunSettings& Run) {
  return SampleDepths{Run.DepthRed, Run.DepthGreen, Run.DepthBlue, Run.DepthAlpha};
}

SampleDepths SampleDepths::PreSample(const RunSettings& Run) {
  return SampleDepths{Run.PreSampleDepthRed, Run.PreSampleDepthGreen, Run.PreSampleDepthBlue,
                      Run.PreSampleDepthAlpha};
}

ImageContext::ImageContext(const RunSettings& Run, LogMode Mode)
    : Settings(&Run), Depths(SampleDepths::RunWide(Run)), MipsLimit(Run.MipsLimit), Log(Mode) {
  Reduction.DebugLines = Run.DebugInfo != 0;
}

// Takes the working Depths, not the run's, so a depth changed between passes takes effect only
// once this is called again.
void ImageContext::StartSamplingPass() {
  SetupSampleDepth(Bins, Depths.DepthRed, Depths.DepthGreen, Depths.DepthBlue, Depths.DepthAlpha,
                   Settings->ColorSpace);
  SetupStatistics(Bins);
  Bins.DebugLines = Settings->DebugInfo != 0;
}
