// Working buffers the report's threads keep from one image to the next: fresh
// pages for every image would cost a fault each, and mapping them takes a lock
// that the faults of every thread wait for. Buffers that grew beyond
// KeptRoomBytes are given back after use.
#pragma once

#include <cstddef>
#include <vector>

namespace report {

constexpr size_t KeptRoomBytes = size_t(4) << 20;

template <class T>
void GiveBackIfLarge(std::vector<T>& V) {
  if (V.capacity() * sizeof(T) > KeptRoomBytes) std::vector<T>().swap(V);
}

}  // namespace report
