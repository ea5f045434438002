// Copies of bit runs between byte buffers, and the timed self-test of the fast copier.
#pragma once

void appBitsCpy1(unsigned char* Dest, int DestBit, unsigned char* Src, int SrcBit, int BitCount);
void appBitsCpy2(unsigned char* Dest, int DestBit, unsigned char* Src, int SrcBit, int BitCount);
int Random(int Range);
void BitCopySelfTest();
