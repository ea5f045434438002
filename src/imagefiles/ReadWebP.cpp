// WebP reading through libwebp: lossy and lossless files, with or without
// alpha, and the first frame of an animation as it shows on the canvas.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/Settings.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

const char* StatusReason(VP8StatusCode Status) {
  switch (Status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "damaged data";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "file ends early";
    default: return "error";
  }
}

void ReportUnreadable(const char* Reason) { LogPrintf(" Input file is not a readable WebP file (%s). ", Reason); }

// A cut file is reported as truncated, like the other readers' cut files.
void ReportStatus(VP8StatusCode Status) {
  if (Status == VP8_STATUS_NOT_ENOUGH_DATA) {
    ReportTruncated();
  } else if (Status == VP8_STATUS_OUT_OF_MEMORY) {
    ReportOutOfMemory();
  } else {
    ReportUnreadable(StatusReason(Status));
  }
}

// The first frame, composited on a transparent canvas of the animation's size.
bool ReadFirstFrame(const WebPData& Data, uint32_t Width, uint32_t Height, Pixel32* Out) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) {
    ReportUnreadable("library version mismatch");
    return false;
  }
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;  // the worker pool runs images side by side
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&Data, &options);
  if (!decoder) {
    ReportUnreadable("damaged animation");
    return false;
  }
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  const bool ok = WebPAnimDecoderGetNext(decoder, &canvas, &timestamp) && canvas;
  if (ok) std::memcpy(Out, canvas, size_t(Width) * Height * 4);
  WebPAnimDecoderDelete(decoder);
  if (!ok) ReportUnreadable("damaged first frame");
  return ok;
}

}  // namespace

int Texture::ReadWebPFile() {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    ReportUnreadable("library version mismatch");
    return 0;
  }
  VP8StatusCode status = WebPGetFeatures(FileData.data(), FileData.size(), &config.input);
  if (status != VP8_STATUS_OK) {
    ReportStatus(status);
    return 0;
  }
  // The container's size: an animation's canvas, which may be larger than any frame.
  const uint32_t width = uint32_t(config.input.width), height = uint32_t(config.input.height);
  const WebPData data = {FileData.data(), FileData.size()};
  if (!CheckImageSize(width, height)) return 0;
  ImageWidth = int(width);
  ImageHeight = int(height);
  if (!AllocateMap(Bit32Map, size_t(width) * height)) {
    ReportOutOfMemory();
    return 0;
  }
  if (config.input.has_animation) return ReadFirstFrame(data, width, height, Bit32Map.data()) ? 1 : 0;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(Bit32Map.data());
  config.output.u.RGBA.stride = int(width) * 4;
  config.output.u.RGBA.size = size_t(width) * height * 4;
  status = WebPDecode(FileData.data(), FileData.size(), &config);
  WebPFreeDecBuffer(&config.output);
  if (status != VP8_STATUS_OK) {
    ReportStatus(status);
    return 0;
  }
  return 1;
}
