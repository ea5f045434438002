// Text helpers shared by the page and the JSON: names may hold any bytes.
#pragma once

#include <string>

namespace report {

// Length of the well-formed UTF-8 sequence at Text[Pos], 0 when the byte there
// does not start one.
size_t Utf8SequenceLength(const std::string& Text, size_t Pos);

// A number in the shortest "%.*f" form with Decimals places.
std::string FixedNumber(double Value, int Decimals);

}  // namespace report
