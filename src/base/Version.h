// The program's version, from the project version in CMakeLists.txt.
#pragma once

#ifndef TINTFORM_VERSION
#error "TINTFORM_VERSION comes from the build (CMakeLists.txt)"
#endif

inline constexpr const char* TintformVersion = TINTFORM_VERSION;
