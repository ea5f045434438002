#include "base/Processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#if __has_include(<sys/platform/x86.h>)
// The header is written for C: its inline functions return _Bool, a type
// clang's C++ does not know (g++ takes it as bool).
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#define TINTFORM_BOOL_FOR_C_HEADER
#endif
#include <sys/platform/x86.h>
#ifdef TINTFORM_BOOL_FOR_C_HEADER
#undef _Bool
#undef TINTFORM_BOOL_FOR_C_HEADER
#endif
#endif

namespace {

struct Features {
  bool Sse2 = false;
  bool Avx2 = false;
  bool Fma = false;
};

#if defined(CPU_FEATURE_ACTIVE)
// The C library reads the processor's features at every start (and what the
// system saves of its registers): its table is read here, with no cpuid query.
Features Read() {
  Features f;
  f.Sse2 = CPU_FEATURE_ACTIVE(SSE2);
  f.Avx2 = CPU_FEATURE_ACTIVE(AVX2);
  f.Fma = f.Avx2 && CPU_FEATURE_ACTIVE(FMA);
  return f;
}
#else
// Three cpuid queries (each a trap to the host in a virtual machine, so as few as may be).
Features Read() {
  Features f;
  unsigned a = 0, b = 0, c = 0, d = 0;
#if defined(__i386__)
  if (__get_cpuid_max(0, nullptr) < 1) return f;
#endif
  __cpuid(0, a, b, c, d);
  const unsigned MaxLeaf = a;
  if (MaxLeaf < 1) return f;
  __cpuid(1, a, b, c, d);
  f.Sse2 = (d & bit_SSE2) != 0;
  // The 256-bit registers are usable only when the system saves them (XCR0 bits 1 and 2).
  bool AvxState = false;
  if ((c & bit_OSXSAVE) && (c & bit_AVX)) {
    unsigned Lo = 0, Hi = 0;
    __asm__("xgetbv" : "=a"(Lo), "=d"(Hi) : "c"(0));
    AvxState = (Lo & 6) == 6;
  }
  const bool Fma = (c & bit_FMA) != 0;
  if (AvxState && MaxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    f.Avx2 = (b & bit_AVX2) != 0;
    f.Fma = f.Avx2 && Fma;
  }
  return f;
}
#endif

const Features& Get() {
  static const Features f = Read();
  return f;
}

}  // namespace

bool ProcessorHasSse2() { return Get().Sse2; }
bool ProcessorHasAvx2() { return Get().Avx2; }
bool ProcessorHasAvx2Fma() { return Get().Fma; }

#else

bool ProcessorHasSse2() { return false; }
bool ProcessorHasAvx2() { return false; }
bool ProcessorHasAvx2Fma() { return false; }

#endif
