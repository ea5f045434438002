// What the processor, and the system's saving of its registers, allow of the
// vector instructions the fast paths use. Read on first use (from the C
// library's table of features where it has one, else with cpuid) and kept;
// false on other processors. Nothing runs at start-up: a small image's run
// should not pay for a feature scan it may not need.
#pragma once

bool ProcessorHasSse2();
bool ProcessorHasAvx2();
// AVX2 and the fused multiply-add.
bool ProcessorHasAvx2Fma();
