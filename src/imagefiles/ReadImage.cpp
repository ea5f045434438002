// Format recognition: the whole file is read into memory and handed to the
// reader that its first bytes name.
#include <algorithm>
#include <cstdio>
#include <new>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "base/ProgramSettings.h"
#include "base/MessageLog.h"

using namespace imagereading;

namespace {

// First bytes of files that are no Targa, though the readers do not take them.
struct Signature {
  const char* Bytes;
  size_t Size;
  const char* Format;
};
constexpr Signature OtherFormats[] = {
    {"II*\0", 4, "TIFF"},
    {"MM\0*", 4, "TIFF"},
};
constexpr unsigned char JpegSignature[] = {0xFF, 0xD8, 0xFF};
constexpr size_t WebPFormAt = 8;  // "RIFF", the chunk's size, then the form "WEBP"
constexpr uint16_t BitmapArraySignature = 0x4142;  // "BA": a list of bitmaps
constexpr unsigned char PCXManufacturer = 10;
constexpr unsigned char PCXLastVersion = 5;

bool StartsWith(const std::vector<unsigned char>& File, const char* Bytes, size_t Size) {
  return File.size() >= Size && std::equal(Bytes, Bytes + Size, File.begin(),
                                           [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

bool IsWebP(const std::vector<unsigned char>& File) {
  return StartsWith(File, "RIFF", 4) && File.size() >= WebPFormAt + 4 &&
         std::equal(File.begin() + WebPFormAt, File.begin() + WebPFormAt + 4, "WEBP");
}

// A file that its first bytes name, but that no reader takes, gets a message of
// its own here (true); all that matches no signature is tried as a Targa file.
// A Targa file's second byte, its colour-map type, is 0 or 1, which none of these has.
bool ReportOtherSignature(const std::vector<unsigned char>& File) {
  if (std::equal(File.begin() + 1, File.begin() + 4, "PNG")) {
    LogPrintf(" Input file is not a readable PNG file (damaged signature). ");
    return true;
  }
  if ((unsigned(File[0]) | (unsigned(File[1]) << 8)) == BitmapArraySignature) {
    LogPrintf(" BMP bitmap arrays are not supported. ");
    return true;
  }
  if (File[0] == PCXManufacturer && File[1] >= 2 && File[1] <= PCXLastVersion) {
    LogPrintf(" PCX encoding %d is not supported. ", File[2]);
    return true;
  }
  for (const Signature& s : OtherFormats) {
    if (StartsWith(File, s.Bytes, s.Size)) {
      LogPrintf(" Input file is a %s file, which is not supported. ", s.Format);
      return true;
    }
  }
  return false;
}

}  // namespace

int Texture::ReadTextureFile() {
  ImageWidth = 0;
  ImageHeight = 0;
  switch (ReadWholeFile(InFileName, FileData)) {
    case FileReadStatus::Ok:
      break;
    case FileReadStatus::NotFound:
      LogPrintf(" Input file [%s] not found. ", InFileName.c_str());
      return 0;
    case FileReadStatus::NotAFile:
      LogPrintf(" Input file [%s] is not a regular file. ", InFileName.c_str());
      return 0;
    case FileReadStatus::TooLarge:
      LogPrintf(" Input file [%s] is too large. ", InFileName.c_str());
      return 0;
    case FileReadStatus::OutOfMemory:
      ReportOutOfMemory();
      return 0;
    case FileReadStatus::ReadFailed:
      std::vector<unsigned char>().swap(FileData);
      LogPrintf(" Couldn't read from input file. ");
      return 0;
  }
  return ReadTextureData(FileData.data(), FileData.size());
}

int Texture::ReadTextureData(const unsigned char* Data, size_t Size) {
  // A kept image read again starts from nothing, as a released one does.
  if (KeptDecoded) SleepTexture();
  ImageWidth = 0;
  ImageHeight = 0;
  InputPaletteSize = 0;  // above 0 only when this read fills InputPalette
  std::vector<Pixel32>().swap(Bit32Map);
  ReleaseScaled();  // scaled images of the last read are no longer valid
  std::vector<unsigned char>().swap(Input8BitField);
  if (MakeStream) std::vector<unsigned char>().swap(StreamMap);
  int result = 0;
  try {
    if (Size > 0 && Data != FileData.data()) FileData.assign(Data, Data + Size);
    if (IsPNGSignature(FileData.data(), FileData.size())) {
      result = ReadPNGFile();
    } else if (StartsWith(FileData, reinterpret_cast<const char*>(JpegSignature), sizeof JpegSignature)) {
      result = ReadJPEGFile();
    } else if (IsWebP(FileData)) {
      result = ReadWebPFile();
    } else if (StartsWith(FileData, "GIF87a", 6) || StartsWith(FileData, "GIF89a", 6)) {
      result = ReadGIFFile();
    } else {
      ByteReader In(FileData.data(), FileData.size());
      FBitmapFileHeader H;
      DecodeHeader(In, H);
      if (In.failed) {
        LogPrintf(" Couldn't read from input file. ");
      } else if (H.bfType == BitmapSignature) {
        result = ReadBMPFile();
      } else if (H.bfFirstByte() == 10 && H.bfThirdByte() < 2) {
        result = ReadPCXFile();
      } else if (!ReportOtherSignature(FileData)) {
        result = ReadTGAFile();
      }
    }
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
    result = 0;
  }
  std::vector<unsigned char>().swap(FileData);
  if (!result) {
    std::vector<Pixel32>().swap(Bit32Map);
    std::vector<unsigned char>().swap(Input8BitField);
    if (MakeStream) std::vector<unsigned char>().swap(StreamMap);
    InputPaletteSize = 0;
  }
  return result;
}
