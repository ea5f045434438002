// Field-by-field little-endian coding of the four file header records.
#include "imagefiles/ImageFiles.h"

// Keeps the low 8 bits only, so the wider helpers can pass a shifted value without masking it.
void put_u8(std::vector<unsigned char>& Out, unsigned Value) { Out.push_back(static_cast<unsigned char>(Value & 0xFF)); }

// Low byte first: 0x1234 is appended as 34 12. Bits above the sixteenth are dropped.
void put_u16le(std::vector<unsigned char>& Out, unsigned Value) {
  put_u8(Out, Value);
  put_u8(Out, Value >> 8);
}

// Low half first, so 0x12345678 becomes 78 56 34 12.
void put_u32le(std::vector<unsigned char>& Out, uint32_t Value) {
  put_u16le(Out, Value & 0xFFFF);
  put_u16le(Out, Value >> 16);
}

// Reads must follow the order of the fields in the file, as each one starts where the last ended.
// Going field by field also keeps struct padding out of it: the record is 14 bytes, with bfSize at
// offset 2.
void DecodeHeader(ByteReader& In, FBitmapFileHeader& H) {
  H.bfType = In.u16le();
  H.bfSize = In.u32le();
  H.bfReserved1 = In.u16le();
  H.bfReserved2 = In.u16le();
  H.bfOffBits = In.u32le();
}

void DecodeHeader(ByteReader& In, FBitmapInfoHeader& H) {
  H.biSize = In.u32le();
  // The cast brings back the sign: FF FF FF FF reads as -1. In a BMP a negative height marks rows
  // stored from the top down.
  H.biWidth = static_cast<int32_t>(In.u32le());
  H.biHeight = static_cast<int32_t>(In.u32le());
  H.biPlanes = In.u16le();
  H.biBitCount = In.u16le();
  H.biCompression = In.u32le();
  H.biSizeImage = In.u32le();
  H.biXPelsPerMeter = static_cast<int32_t>(In.u32le());
  H.biYPelsPerMeter = static_cast<int32_t>(In.u32le());
  H.biClrUsed = In.u32le();
  H.biClrImportant = In.u32le();
}

// The two loops take their lengths from the arrays in the struct, so changing an array's size
// would shift every later field.
void DecodeHeader(ByteReader& In, FPCXFileHeader& H) {
  H.Manufacturer = In.u8();
  H.Version = In.u8();
  H.Encoding = In.u8();
  H.BitsPerPixel = In.u8();
  H.XMin = In.u16le();
  H.YMin = In.u16le();
  H.XMax = In.u16le();
  H.YMax = In.u16le();
  H.hdpi = In.u16le();
  H.vdpi = In.u16le();
  for (unsigned char& c : H.OldColorMap) c = In.u8();
  H.Reserved1 = In.u8();
  H.NumPlanes = In.u8();
  H.BytesPerLine = In.u16le();
  H.PaletteType = In.u16le();
  H.HScreenSize = In.u16le();
  H.VScreenSize = In.u16le();
  for (unsigned char& c : H.Reserved2) c = In.u8();
}

// The record is 18 bytes, and CMorg sits at the odd offset 3, where a plain struct copy would not
// find it.
void DecodeHeader(ByteReader& In, FTGAFileHeader& H) {
  H.IDlen = In.u8();
  H.ColmpType = In.u8();
  H.ImageType = In.u8();
  H.CMorg = In.u16le();
  H.CMlen = In.u16le();
  H.CMbits = In.u8();
  H.Xoff = In.u16le();
  H.Yoff = In.u16le();
  H.XSize = In.u16le();
  H.YSize = In.u16le();
  H.BPix = In.u8();
  H.ImageDesc = In.u8();
}

// Appends to Out and leaves what is already there, so headers can be encoded one after another
// into one vector. The order must mirror the matching DecodeHeader.
void EncodeHeader(const FBitmapFileHeader& H, std::vector<unsigned char>& Out) {
  put_u16le(Out, H.bfType);
  put_u32le(Out, H.bfSize);
  put_u16le(Out, H.bfReserved1);
  put_u16le(Out, H.bfReserved2);
  put_u32le(Out, H.bfOffBits);
}

void EncodeHeader(const FBitmapInfoHeader& H, std::vector<unsigned char>& Out) {
  put_u32le(Out, H.biSize);
  // Conversion to unsigned keeps the two's complement bits, so -2 is written as FE FF FF FF and
  // decodes to -2 again.
  put_u32le(Out, static_cast<uint32_t>(H.biWidth));
  put_u32le(Out, static_cast<uint32_t>(H.biHeight));
  put_u16le(Out, H.biPlanes);
  put_u16le(Out, H.biBitCount);
  put_u32le(Out, H.biCompression);
  put_u32le(Out, H.biSizeImage);
  put_u32le(Out, static_cast<uint32_t>(H.biXPelsPerMeter));
  put_u32le(Out, static_cast<uint32_t>(H.biYPelsPerMeter));
  put_u32le(Out, H.biClrUsed);
  put_u32le(Out, H.biClrImportant);
}

// Reserved bytes are written from the struct as they stand, so the caller must have set them.
void EncodeHeader(const FPCXFileHeader& H, std::vector<unsigned char>& Out) {
  put_u8(Out, H.Manufacturer);
  put_u8(Out, H.Version);
  put_u8(Out, H.Encoding);
  put_u8(Out, H.BitsPerPixel);
  put_u16le(Out, H.XMin);
  put_u16le(Out, H.YMin);
  put_u16le(Out, H.XMax);
  put_u16le(Out, H.YMax);
  put_u16le(Out, H.hdpi);
  put_u16le(Out, H.vdpi);
  for (unsigned char c : H.OldColorMap) put_u8(Out, c);
  put_u8(Out, H.Reserved1);
  put_u8(Out, H.NumPlanes);
  put_u16le(Out, H.BytesPerLine);
  put_u16le(Out, H.PaletteType);
  put_u16le(Out, H.HScreenSize);
  put_u16le(Out, H.VScreenSize);
  for (unsigned char c : H.Reserved2) put_u8(Out, c);
}

// The one-byte and two-byte fields are mixed, so a wrong helper on one of them would move all that
// follow it.
void EncodeHeader(const FTGAFileHeader& H, std::vector<unsigned char>& Out) {
  put_u8(Out, H.IDlen);
  put_u8(Out, H.ColmpType);
  put_u8(Out, H.ImageType);
  put_u16le(Out, H.CMorg);
  put_u16le(Out, H.CMlen);
  put_u8(Out, H.CMbits);
  put_u16le(Out, H.Xoff);
  put_u16le(Out, H.Yoff);
  put_u16le(Out, H.XSize);
  put_u16le(Out, H.YSize);
  put_u8(Out, H.BPix);
  put_u8(Out, H.ImageDesc);
}
