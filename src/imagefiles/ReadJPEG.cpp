// JPEG reading through libjpeg: baseline, progressive and arithmetic-coded
// files, grey, colour and CMYK, turned the way their EXIF orientation says.
// The libjpeg calls live in plain functions whose frames hold no objects with
// destructors, since errors come back by longjmp to the setjmp of the
// function that made the call.
#include <cstdio>
// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstring>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

// A Huffman-coded 8 x 8 block costs at least one bit in the scan that first
// codes it, so a complete file holds at most 512 pixels a byte; a header that
// claims more than that is of a file cut short (checked before any pixel memory).
constexpr uint64_t JpegHuffmanLargestRatio = 512;
// Progressive files with more scans than this are refused: each scan runs
// over the whole image, so a small file of many scans costs minutes.
constexpr int JpegLargestScans = 1000;
constexpr unsigned JpegExifMarker = JPEG_APP0 + 1;
constexpr size_t JpegLargestMarker = 65533;  // the data a marker segment can hold

struct JpegErrors {
  jpeg_error_mgr Pub;  // first: libjpeg hands back a pointer to it
  jmp_buf Jump;
  char Message[JMSG_LENGTH_MAX];
  bool Truncated;
};

// Plain data only: it lives across setjmp.
struct JpegReadState {
  jpeg_decompress_struct Info;
  JpegErrors Errors;
  jpeg_progress_mgr Progress;
  unsigned Width, Height;
  bool Cmyk;        // four-channel ink values (CMYK or YCCK in the file)
  bool Inverted;    // an Adobe marker: ink values stored inverted, as most writers store them
  bool Arithmetic;  // arithmetic coding: no bound on pixels a byte
  unsigned char Exif[JpegLargestMarker];
  size_t ExifSize;
};

void JpegErrorExit(j_common_ptr Info) {
  auto* errors = reinterpret_cast<JpegErrors*>(Info->err);
  Info->err->format_message(Info, errors->Message);
  std::longjmp(errors->Jump, 1);
}

// Warnings are passed over as decoders do, but the end of the data before the
// end of the image is refused as a cut file (libjpeg would fill the rest grey).
void JpegEmitMessage(j_common_ptr Info, int Level) {
  auto* errors = reinterpret_cast<JpegErrors*>(Info->err);
  if (Level == -1 && Info->err->msg_code == JWRN_JPEG_EOF) {
    errors->Truncated = true;
    std::longjmp(errors->Jump, 1);
  }
}

void JpegProgress(j_common_ptr Info) {
  auto* d = reinterpret_cast<j_decompress_ptr>(Info);
  if (d->input_scan_number > JpegLargestScans) {
    auto* errors = reinterpret_cast<JpegErrors*>(Info->err);
    std::snprintf(errors->Message, sizeof errors->Message, "more than %d scans", JpegLargestScans);
    std::longjmp(errors->Jump, 1);
  }
}

bool JpegReadHeader(JpegReadState* S, const unsigned char* Data, size_t Size) {
  S->Info.err = jpeg_std_error(&S->Errors.Pub);
  S->Errors.Pub.error_exit = JpegErrorExit;
  S->Errors.Pub.emit_message = JpegEmitMessage;
  if (setjmp(S->Errors.Jump)) return false;
  jpeg_create_decompress(&S->Info);
  S->Progress.progress_monitor = JpegProgress;
  S->Info.progress = &S->Progress;
  jpeg_mem_src(&S->Info, Data, static_cast<unsigned long>(Size));
  jpeg_save_markers(&S->Info, JpegExifMarker, JpegLargestMarker);
  if (jpeg_read_header(&S->Info, TRUE) != JPEG_HEADER_OK) {
    std::snprintf(S->Errors.Message, sizeof S->Errors.Message, "no image");
    return false;
  }
  S->Width = S->Info.image_width;
  S->Height = S->Info.image_height;
  S->Cmyk = S->Info.jpeg_color_space == JCS_CMYK || S->Info.jpeg_color_space == JCS_YCCK;
  S->Inverted = S->Info.saw_Adobe_marker;
  S->Arithmetic = S->Info.arith_code;
  for (jpeg_saved_marker_ptr m = S->Info.marker_list; m; m = m->next) {
    if (m->marker == JpegExifMarker && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      S->ExifSize = m->data_length;
      std::memcpy(S->Exif, m->data, m->data_length);
      break;
    }
  }
  return true;
}

// Rows of four bytes a pixel: RGBA, or the ink values of CMYK files.
bool JpegReadPixels(JpegReadState* S, unsigned char* Pixels) {
  if (setjmp(S->Errors.Jump)) return false;
  S->Info.out_color_space = S->Cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&S->Info);
  if (S->Info.output_width != S->Width || S->Info.output_height != S->Height ||
      S->Info.output_components != 4) {
    std::snprintf(S->Errors.Message, sizeof S->Errors.Message, "unexpected output layout");
    return false;
  }
  const size_t rowBytes = size_t(S->Width) * 4;
  while (S->Info.output_scanline < S->Height) {
    JSAMPROW row = Pixels + size_t(S->Info.output_scanline) * rowBytes;
    jpeg_read_scanlines(&S->Info, &row, 1);
  }
  return true;
}

void JpegReadDestroy(JpegReadState* S) { jpeg_destroy_decompress(&S->Info); }

// The EXIF orientation (1 to 8) of IFD0, 1 when there is none or it cannot be read.
int ExifOrientation(const unsigned char* Exif, size_t Size) {
  constexpr size_t TiffStart = 6;  // after "Exif\0\0"
  constexpr uint16_t OrientationTag = 0x0112;
  constexpr uint16_t ShortType = 3;
  if (Size < TiffStart + 8) return 1;
  const unsigned char* t = Exif + TiffStart;
  const size_t n = Size - TiffStart;
  const bool little = t[0] == 'I' && t[1] == 'I';
  if (!little && !(t[0] == 'M' && t[1] == 'M')) return 1;
  auto u16 = [&](size_t At) -> uint16_t {
    return little ? uint16_t(t[At] | (t[At + 1] << 8)) : uint16_t((t[At] << 8) | t[At + 1]);
  };
  auto u32 = [&](size_t At) -> uint32_t {
    return little ? uint32_t(u16(At)) | (uint32_t(u16(At + 2)) << 16) : (uint32_t(u16(At)) << 16) | u16(At + 2);
  };
  if (u16(2) != 42) return 1;
  const uint64_t ifd = u32(4);
  if (ifd + 2 > n) return 1;
  const unsigned count = u16(size_t(ifd));
  for (unsigned i = 0; i < count; ++i) {
    const uint64_t at = ifd + 2 + uint64_t(i) * 12;
    if (at + 12 > n) return 1;
    if (u16(size_t(at)) != OrientationTag) continue;
    if (u16(size_t(at) + 2) != ShortType || u32(size_t(at) + 4) != 1) return 1;
    const unsigned v = u16(size_t(at) + 8);
    return v >= 1 && v <= 8 ? int(v) : 1;
  }
  return 1;
}

// Ink values to colours as decoders show them: each channel (255 - ink) scaled
// by (255 - black), rounded; inverted files hold 255 - ink.
void InkToColours(std::vector<Pixel32>& Map, bool Inverted) {
  auto muldiv255 = [](unsigned a, unsigned b) {
    unsigned t = a * b + 128;
    return ((t >> 8) + t) >> 8;
  };
  for (Pixel32& p : Map) {
    unsigned c = p.r, m = p.g, y = p.b, k = p.a;
    if (Inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    const unsigned nk = 255 - k;
    p = Pixel32{static_cast<unsigned char>(nk - muldiv255(c, nk)), static_cast<unsigned char>(nk - muldiv255(m, nk)),
                static_cast<unsigned char>(nk - muldiv255(y, nk)), OpaqueAlpha};
  }
}

// Turns the image as orientation 2 to 8 asks: mirrored, turned by 180 degrees,
// or (5 to 8) with width and height exchanged. False: out of memory.
bool ApplyOrientation(Texture& T, int Orientation) {
  if (Orientation < 2 || Orientation > 8) return true;
  const size_t w = size_t(T.ImageWidth), h = size_t(T.ImageHeight);
  const bool swap = Orientation >= 5;
  const size_t ow = swap ? h : w, oh = swap ? w : h;
  std::vector<Pixel32> out;
  if (!AllocateMap(out, w * h)) return false;
  for (size_t y = 0; y < oh; ++y) {
    for (size_t x = 0; x < ow; ++x) {
      size_t sx = x, sy = y;  // where the output pixel (x, y) comes from
      switch (Orientation) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      out[y * ow + x] = T.Bit32Map[sy * w + sx];
    }
  }
  T.Bit32Map.swap(out);
  T.ImageWidth = int(ow);
  T.ImageHeight = int(oh);
  return true;
}

}  // namespace

int Texture::ReadJPEGFile() {
  // The state holds a whole marker's data: too large for the stack of a worker.
  std::vector<JpegReadState> holder(1);
  JpegReadState* state = holder.data();
  bool ok = JpegReadHeader(state, FileData.data(), FileData.size());
  if (ok) {
    if (!CheckImageSize(state->Width, state->Height)) {
      JpegReadDestroy(state);
      return 0;
    }
    if (!state->Arithmetic &&
        uint64_t(state->Width) * state->Height / JpegHuffmanLargestRatio > FileData.size()) {
      JpegReadDestroy(state);
      ReportTruncated();
      return 0;
    }
    ImageWidth = int(state->Width);
    ImageHeight = int(state->Height);
    if (!AllocateMap(Bit32Map, size_t(state->Width) * state->Height)) {
      JpegReadDestroy(state);
      ReportOutOfMemory();
      return 0;
    }
    ok = JpegReadPixels(state, reinterpret_cast<unsigned char*>(Bit32Map.data()));
  }
  JpegReadDestroy(state);
  if (!ok) {
    if (state->Errors.Truncated) {
      ReportTruncated();
    } else {
      LogPrintf(" Input file is not a readable JPEG file (%s). ", state->Errors.Message);
    }
    return 0;
  }
  if (state->Cmyk) InkToColours(Bit32Map, state->Inverted);
  if (!ApplyOrientation(*this, ExifOrientation(state->Exif, state->ExifSize))) {
    ReportOutOfMemory();
    return 0;
  }
  return 1;
}
