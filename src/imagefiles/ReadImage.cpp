// Format recognition: the whole file is read into memory and handed to the
// reader that its first bytes name.
#include <algorithm>
#include <cstdio>
#include <new>

#include "base/Platform.h"
#include "imagefiles/ImageFiles.h"
#include "imagefiles/ReaderHelpers.h"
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
// The PNG signature with one byte changed (a transfer that altered a line end, say).
bool IsDamagedPngSignature(const std::vector<unsigned char>& File) {
  static const unsigned char Png[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
  if (File.size() < sizeof Png) return false;
  int differ = 0;
  for (size_t i = 0; i < sizeof Png; ++i) differ += File[i] != Png[i];
  return differ == 1;
}

uint32_t Le32At(const std::vector<unsigned char>& File, size_t At) {
  ByteReader In(File.data(), File.size(), At);
  return In.u32le();
}
uint16_t Le16At(const std::vector<unsigned char>& File, size_t At) {
  ByteReader In(File.data(), File.size(), At);
  return In.u16le();
}

// A Windows icon (kind 1) or cursor (kind 2): a reserved 0, the kind, a count of
// images, and directory entries of 16 bytes whose first names data inside the file.
int WindowsIconKind(const std::vector<unsigned char>& File) {
  constexpr size_t DirectoryStart = 6, EntryBytes = 16;
  const uint16_t kind = Le16At(File, 2), count = Le16At(File, 4);
  if (Le16At(File, 0) != 0 || (kind != 1 && kind != 2) || count == 0) return 0;
  if (File.size() < DirectoryStart + EntryBytes * count) return 0;
  const size_t entry = DirectoryStart;
  const uint32_t bytes = Le32At(File, entry + 8), at = Le32At(File, entry + 12);
  if (File[entry + 3] != 0 || bytes == 0 || at < DirectoryStart + EntryBytes * count || at > File.size() ||
      bytes > File.size() - at)
    return 0;
  if (kind == 1) {  // planes and bits per pixel (a cursor holds its hot spot there)
    const uint16_t planes = Le16At(File, entry + 4), bits = Le16At(File, entry + 6);
    if (planes > 1 || (bits != 0 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16 && bits != 24 &&
                       bits != 32))
      return 0;
  }
  return kind;
}

// A BMP info header at the start of the file: the file header is missing.
bool IsHeaderlessBitmap(const std::vector<unsigned char>& File) {
  const uint32_t size = Le32At(File, 0);
  const bool core = size == 12;
  if (!core && size != 40 && size != 52 && size != 56 && size != 108 && size != 124) return false;
  const uint16_t planes = Le16At(File, core ? 8 : 12), bits = Le16At(File, core ? 10 : 14);
  return planes == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
}

bool ReportOtherSignature(const std::vector<unsigned char>& File) {
  if (std::equal(File.begin() + 1, File.begin() + 4, "PNG") || IsDamagedPngSignature(File)) {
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
  if (const int kind = WindowsIconKind(File)) {
    LogPrintf(" Input file is a Windows %s, not a supported image. ", kind == 1 ? "icon" : "cursor");
    return true;
  }
  if (IsHeaderlessBitmap(File)) {
    LogPrintf(" Input file is a BMP without its file header, not a supported image. ");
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
  if (ReadFromCaller) {
    InputPaletteSize = 0;
    std::vector<Pixel32>().swap(Bit32Map);
    ReleaseScaled();
    return ReadFromCaller(*this) ? 1 : 0;
  }
  std::vector<Pixel32>().swap(MapBeforeRead);
  const FileStartPeek Peek = LargePngPeek();
  const FileReadStatus Read = ReadWholeFile(InFileName, FileData, &Peek);
  if (Read != FileReadStatus::Ok) std::vector<Pixel32>().swap(MapBeforeRead);
  switch (Read) {
    case FileReadStatus::Ok:
      break;
    case FileReadStatus::NotFound:
      LogPrintf(" Input file [%s] not found. ", EscapeControls(InFileName, false).c_str());
      return 0;
    case FileReadStatus::NotAFile:
      LogPrintf(" Input file [%s] is not a regular file. ", EscapeControls(InFileName, false).c_str());
      return 0;
    case FileReadStatus::TooLarge:
      LogPrintf(" Input file [%s] is too large. ", EscapeControls(InFileName, false).c_str());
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
  std::vector<Pixel32>().swap(MapBeforeRead);
  if (!result) {
    std::vector<Pixel32>().swap(Bit32Map);
    std::vector<unsigned char>().swap(Input8BitField);
    if (MakeStream) std::vector<unsigned char>().swap(StreamMap);
    InputPaletteSize = 0;
  }
  return result;
}
