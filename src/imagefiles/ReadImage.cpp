// Format recognition: the whole file is read into memory and handed to the
// reader that its first bytes name.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
#include "driver/Settings.h"

using namespace imagereading;

int Texture::ReadTextureFile() {
  ImageWidth = 0;
  ImageHeight = 0;
  switch (ReadWholeFile(InFileName, FileData)) {
    case FileReadStatus::Ok:
      break;
    case FileReadStatus::NotFound:
      std::printf(" Input file [%s] not found. ", InFileName.c_str());
      return 0;
    case FileReadStatus::NotAFile:
      std::printf(" Input file [%s] is not a regular file. ", InFileName.c_str());
      return 0;
    case FileReadStatus::TooLarge:
      std::printf(" Input file [%s] is too large. ", InFileName.c_str());
      return 0;
    case FileReadStatus::OutOfMemory:
      ReportOutOfMemory();
      return 0;
    case FileReadStatus::ReadFailed:
      std::vector<unsigned char>().swap(FileData);
      std::printf(" Couldn't read from input file. ");
      return 0;
  }
  return ReadTextureData(FileData.data(), FileData.size());
}

int Texture::ReadTextureData(const unsigned char* Data, size_t Size) {
  ImageWidth = 0;
  ImageHeight = 0;
  InputPaletteSize = 0;  // above 0 only when this read fills InputPalette
  std::vector<Pixel32>().swap(Bit32Map);
  std::vector<unsigned char>().swap(Input8BitField);
  if (MakeStream) std::vector<unsigned char>().swap(StreamMap);
  int result = 0;
  try {
    if (Size > 0 && Data != FileData.data()) FileData.assign(Data, Data + Size);
    if (IsPNGSignature(FileData.data(), FileData.size())) {
      result = ReadPNGFile();
    } else {
      ByteReader In(FileData.data(), FileData.size());
      FBitmapFileHeader H;
      DecodeHeader(In, H);
      if (In.failed) {
        std::printf(" Couldn't read from input file. ");
      } else if (H.bfType == BitmapSignature) {
        result = ReadBMPFile();
      } else if (H.bfFirstByte() == 10 && H.bfThirdByte() < 2) {
        result = ReadPCXFile();
      } else {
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
