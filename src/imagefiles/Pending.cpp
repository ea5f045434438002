// Placeholder bodies until the image-file readers and writers land; this file is deleted then.
#include <cstdio>

#include "ImageFiles.h"

// Each body returns 0, the result the image readers and writers give on failure, and leaves the
// texture's maps and the disk untouched.
int Texture::ReadTextureFile() { std::printf(" Image reading is not available in this build yet. "); return 0; }
int Texture::ReadTextureData(const unsigned char*, size_t) { return 0; }
int Texture::ReadPCXFile() { return 0; }
int Texture::ReadTGAFile() { return 0; }
int Texture::ReadBMPFile() { return 0; }
int Texture::ReadPNGFile() { return 0; }
int Texture::WriteBit8Map() { std::printf(" Image writing is not available in this build yet.\n"); return 0; }
int Texture::WriteBit24Map() { std::printf(" Image writing is not available in this build yet.\n"); return 0; }
// Prints nothing, unlike the two map writers above, so the 0 is the caller's only sign that no
// file was created.
int WritePCXFile(const std::string&, int, int, unsigned char*, PalEntry*) { return 0; }
int WriteTGAFile(const std::string&, int, int, unsigned char*, PalEntry*) { return 0; }
