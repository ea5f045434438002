#include "strategies/ImageContext.h"

#include "base/Settings.h"

SampleDepths SampleDepths::RunWide() {
  return SampleDepths{::DepthRed, ::DepthGreen, ::DepthBlue, ::DepthAlpha};
}

SampleDepths SampleDepths::PreSample() {
  return SampleDepths{PreSampleDepthRed, PreSampleDepthGreen, PreSampleDepthBlue,
                      PreSampleDepthAlpha};
}

ImageContext::ImageContext(LogMode Mode)
    : Depths(SampleDepths::RunWide()), MipsLimit(::MipsLimit), Log(Mode) {}

void ImageContext::StartSamplingPass() {
  SetupSampleDepth(Bins, Depths.DepthRed, Depths.DepthGreen, Depths.DepthBlue, Depths.DepthAlpha,
                   ColorSpace);
  SetupStatistics(Bins);
}
