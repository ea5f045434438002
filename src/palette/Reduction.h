// Greedy merging of colour bins down to a target number, always the pair whose
// merge adds the least weighted squared error.
#pragma once

constexpr float NoPartnerCost = 1e30f;  // marks a bin without a merge partner

float ColorMetric(int c1, int c2);
void RefreshMeasures();
void Old_ReduceNewPalet(int num_colors, int Method);
