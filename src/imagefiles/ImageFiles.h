// Image file header records, the bounded byte reader, the buffered writer and
// the writers' shared pieces.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/Platform.h"
#include "TextureClass/TextureClass.h"

// Largest map a reader accepts: bigger images are refused before any allocation.
constexpr uint64_t MaxImagePixels = uint64_t(1) << 28;

// Size of FastFileClass's write buffer.
constexpr int FastFileBufferSize = 8192;

constexpr size_t BitmapFileHeaderSize = 14;
constexpr size_t BitmapInfoHeaderSize = 40;
constexpr size_t BitmapV4HeaderSize = 108;
constexpr size_t BitmapLargestInfoHeader = 124;
constexpr size_t PCXHeaderSize = 128;
constexpr size_t PCXPaletteSize = 768;
constexpr size_t TGAHeaderSize = 18;

constexpr uint16_t BitmapSignature = 0x4D42;  // "BM"
constexpr uint32_t BitmapRGB = 0;             // uncompressed
constexpr uint32_t BitmapBitfields = 3;       // uncompressed with channel masks

// Reads little-endian values from a byte range; past the end it gives 0 and sets failed.
class ByteReader {
 public:
  ByteReader(const unsigned char* Data, size_t Size, size_t Start = 0)
      : Data(Data), Size(Size), Pos(Start) {
    if (Start > Size) failed = true;
  }
  unsigned char u8() {
    if (Pos >= Size) {
      failed = true;
      return 0;
    }
    return Data[Pos++];
  }
  uint16_t u16le() {
    uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  uint32_t u32le() {
    uint32_t lo = u16le();
    return lo | (uint32_t(u16le()) << 16);
  }
  void skip(size_t Count) {
    if (Count > Size - std::min(Pos, Size)) {
      Pos = Size;
      failed = true;
    } else {
      Pos += Count;
    }
  }
  size_t pos() const { return Pos; }
  size_t left() const { return Pos < Size ? Size - Pos : 0; }
  bool failed = false;

 private:
  const unsigned char* Data;
  size_t Size;
  size_t Pos;
};

void put_u8(std::vector<unsigned char>& Out, unsigned Value);
void put_u16le(std::vector<unsigned char>& Out, unsigned Value);
void put_u32le(std::vector<unsigned char>& Out, uint32_t Value);

struct FBitmapFileHeader {
  uint16_t bfType = 0;
  uint32_t bfSize = 0;
  uint16_t bfReserved1 = 0;
  uint16_t bfReserved2 = 0;
  uint32_t bfOffBits = 0;
  // The first and third byte of the file, looked at to tell PCX from Targa.
  unsigned char bfFirstByte() const { return static_cast<unsigned char>(bfType & 0xFF); }
  unsigned char bfThirdByte() const { return static_cast<unsigned char>(bfSize & 0xFF); }
};

struct FBitmapInfoHeader {
  uint32_t biSize = 0;
  int32_t biWidth = 0;
  int32_t biHeight = 0;  // negative: rows stored top row first
  uint16_t biPlanes = 0;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

struct FPCXFileHeader {
  unsigned char Manufacturer = 0;
  unsigned char Version = 0;
  unsigned char Encoding = 0;
  unsigned char BitsPerPixel = 0;
  uint16_t XMin = 0, YMin = 0, XMax = 0, YMax = 0;
  uint16_t hdpi = 0, vdpi = 0;
  std::array<unsigned char, 48> OldColorMap{};
  unsigned char Reserved1 = 0;
  unsigned char NumPlanes = 0;
  uint16_t BytesPerLine = 0;
  uint16_t PaletteType = 0;
  uint16_t HScreenSize = 0;
  uint16_t VScreenSize = 0;
  std::array<unsigned char, 54> Reserved2{};
};

struct FTGAFileHeader {
  unsigned char IDlen = 0;
  unsigned char ColmpType = 0;
  unsigned char ImageType = 0;
  uint16_t CMorg = 0;
  uint16_t CMlen = 0;
  unsigned char CMbits = 0;
  uint16_t Xoff = 0, Yoff = 0;
  uint16_t XSize = 0, YSize = 0;
  unsigned char BPix = 0;
  unsigned char ImageDesc = 0;  // bit 5: rows stored top row first; bits 0-3: alpha bits
};

// Decoders read the record's fields in file order; the caller checks In.failed.
void DecodeHeader(ByteReader& In, FBitmapFileHeader& H);
void DecodeHeader(ByteReader& In, FBitmapInfoHeader& H);
void DecodeHeader(ByteReader& In, FPCXFileHeader& H);
void DecodeHeader(ByteReader& In, FTGAFileHeader& H);
// Encoders append the record's bytes (14, 40, 128, 18) to Out.
void EncodeHeader(const FBitmapFileHeader& H, std::vector<unsigned char>& Out);
void EncodeHeader(const FBitmapInfoHeader& H, std::vector<unsigned char>& Out);
void EncodeHeader(const FPCXFileHeader& H, std::vector<unsigned char>& Out);
void EncodeHeader(const FTGAFileHeader& H, std::vector<unsigned char>& Out);

// Buffered writer over a nothing-lost output file: the bytes go to a temporary
// file beside the target, which replaces the target only when Close succeeds.
class FastFileClass {
 public:
  FastFileClass();
  void CreateNewFile(const std::string& Name);
  void Write(const void* Source, size_t Count);
  void WriteByte(unsigned char Byte);
  int GetError() const { return Error; }
  void MarkFailed() { Error = 1; }  // a producer of the bytes failed: Close drops the file
  bool TargetAppeared() const { return FileHandle.TargetAppeared(); }  // Close met a file it may not replace
  // Writes out the buffer and puts the file in place; 1 when anything failed
  // (then the temporary file is gone and an existing target is unchanged).
  int Close();

 private:
  void WriteToFile(const void* Source, size_t Count);

  OutputFile FileHandle;
  std::vector<unsigned char> Buffer;
  int BufCount;
  int Error;  // 1 when the file could not be created or any write failed
  unsigned long BytesWritten;
};

int WritePCXFile(const std::string& fname, int width, int height, unsigned char* pixels, PalEntry* palptr);
int WriteTGAFile(const std::string& fname, int width, int height, unsigned char* pixels, PalEntry* palptr);
// How an indexed PNG's rows are deflated: all at once (libdeflate), or row by
// row through libpng (zlib), as it is done when memory for the whole is lacking.
enum class PngRows { Whole, Streamed };
// 8-bit indexed PNG with all 256 entries and their alpha in a tRNS chunk.
int WritePNGFile(const std::string& fname, int width, int height, const unsigned char* pixels, const PalEntry* palptr,
                 PngRows Rows = PngRows::Whole);
// The same from the indices of a map that may hold a byte more per row
// (capacity): the rows are made in it for the compressor and it is put back as
// it was, so that no copy of the image is made.
int WritePNGFileInPlace(const std::string& fname, int width, int height, std::vector<unsigned char>& indices,
                        const PalEntry* palptr);
// True-colour PNG: RGB when Alpha is false, else RGBA.
int WritePNG32File(const std::string& fname, int width, int height, const Pixel32* pixels, bool Alpha);

// The lines of an output that cannot be created; Exists: a file has the name.
void ReportOutputRefused(const std::string& Name, bool Exists);
// Shared ends of every writer: report, drop the probe's empty file, result 0.
int ReportOpenFailure(const char* Format, const std::string& Name);
int ReportWriteFailure(const std::string& Name);
// A finished file that could not be put in place: a write failure, or the
// refusal when a file appeared under its name meanwhile. Result 0.
int ReportFailedPlacement(const std::string& Name, bool TargetAppeared);
// Closes File; on failure reports it like ReportWriteFailure. Result 1 or 0.
int FinishOutputFile(FastFileClass& File, const std::string& Name);
constexpr uint64_t LargestSide16 = 0xFFFF;  // sides held in 16-bit header fields (PCX, Targa)
// Sizes a format can record: both sides from 1 to LargestSide and the whole
// file within 32 bits. Otherwise reports, drops the probe's empty file, false.
bool CheckOutputSize(const std::string& Name, int Width, int Height, uint64_t LargestSide, uint64_t FileBytes);

bool IsPNGSignature(const unsigned char* Data, size_t Size);
