#include "strategies/ImageContext.h"

#include "base/Settings.h"

SampleDepths SampleDepths::RunWide() {
  return SampleDepths{::DepthRed, ::DepthGreen, ::DepthBlue, ::DepthAlpha};
}

SampleDepths SampleDepths::PreSample() {
  return SampleDepths{PreSampleDepthRed, PreSampleDepthGreen, PreSampleDepthBlue,
                      PreSampleDepthAlpha};
}

ImageContext::ImageContext(LogMode Mode, const RunSettings& Run)
    : Settings(&Run),
      Depths{Run.DepthRed, Run.DepthGreen, Run.DepthBlue, Run.DepthAlpha},
      MipsLimit(Run.MipsLimit),
      Log(Mode) {}

void ImageContext::StartSamplingPass() {
  SetupSampleDepth(Bins, Depths.DepthRed, Depths.DepthGreen, Depths.DepthBlue, Depths.DepthAlpha,
                   Settings->ColorSpace);
  SetupStatistics(Bins);
}
