// Copies of bit runs between byte buffers, and the timed self-test of the fast copier.
//
// Bit n of a buffer is bit (n mod 8) of byte n / 8; read as little-endian
// 32-bit words it is bit (n mod 32) of word n / 32.
#pragma once

#include <cstddef>

// Both copy source bits SrcBit .. SrcBit + BitCount - 1 onto destination bits
// DestBit .. DestBit + BitCount - 1 and leave every other destination bit as it
// was; a BitCount of 0 or less changes nothing. Neither checks its arguments.
//
// appBitsCpy1 moves one bit at a time and touches only the bytes that hold bits
// of the run.
void appBitsCpy1(unsigned char* Dest, int DestBit, unsigned char* Src, int SrcBit, int BitCount);

// appBitsCpy2 works on whole 32-bit words counted from each buffer's start (runs
// of more than 32 bits on bytes). It may read the source word after the one that
// holds the run's last source bit, and it reads and writes whole destination
// words: give each buffer at least BitCopyBufferBytes(FirstBit, BitCount) bytes.
void appBitsCpy2(unsigned char* Dest, int DestBit, unsigned char* Src, int SrcBit, int BitCount);

// Bytes a buffer must hold for appBitsCpy2 to touch a run of BitCount bits that
// starts at bit FirstBit: up to the end of the 32-bit word that follows the word
// holding the run's last bit.
size_t BitCopyBufferBytes(int FirstBit, int BitCount);

// A whole number from 0 to Range - 1 (Range >= 1) drawn with the runtime's rand();
// a negative Range gives -(|Range| - 1) .. 0.
int Random(int Range);

// Random's scaling of one 15-bit draw (0 .. 32767) to Range.
int ScaleRandomDraw(int Draw, int Range);

// The random half of the self-test: Passes passes of ten copies by both copiers
// over fresh random buffers, with a message for every differing byte. Returns the
// number of differing bytes found, summed over all copies.
int BitCopyRandomTest(int Passes);

// The whole self-test of the "synthesis" switch: the random test, then the timing
// of both copiers.
void BitCopySelfTest();
