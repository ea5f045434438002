// Sorting pixels' packed colours (0xRRGGBBAA) quickly, for the colour counts
// of the refinement: counting passes over their bytes instead of comparisons.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

// Sorts Keys ascending by the 32 bits from Shift up (a packed colour), keeping
// keys of one colour in their order: a stable counting pass per byte, from the
// lowest; a byte every key shares is passed over (the alpha of an opaque image).
template <class Key>
void SortByColour(std::vector<Key>& Keys, int Shift) {
  std::vector<Key> Sorted(Keys.size());
  for (int Byte = 0; Byte < 4; ++Byte) {
    const int s = Shift + 8 * Byte;
    std::array<size_t, 257> Start{};
    for (const Key k : Keys) ++Start[static_cast<size_t>((k >> s) & 0xff) + 1];
    if (std::find(Start.begin() + 1, Start.end(), Keys.size()) != Start.end()) continue;
    for (size_t b = 1; b < Start.size(); ++b) Start[b] += Start[b - 1];
    for (const Key k : Keys) Sorted[Start[static_cast<size_t>((k >> s) & 0xff)]++] = k;
    Keys.swap(Sorted);
  }
}
