// The vector paths are chosen by our own cpuid reading; it must agree with the
// compiler runtime's feature scan, which checks the same bits and the system's
// saving of the wide registers.
#include <gtest/gtest.h>

#include "base/Processor.h"

#if defined(__x86_64__) || defined(__i386__)
TEST(Processor, FeaturesAgreeWithTheCompilerRuntime) {
  __builtin_cpu_init();
  const struct {
    const char* Name;
    bool Ours;
    bool Runtime;
  } Cases[] = {
      {"sse2", ProcessorHasSse2(), __builtin_cpu_supports("sse2") != 0},
      {"avx2", ProcessorHasAvx2(), __builtin_cpu_supports("avx2") != 0},
      {"avx2+fma", ProcessorHasAvx2Fma(),
       __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0},
  };
  for (const auto& c : Cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(c.Ours, c.Runtime);
  }
}
#endif
