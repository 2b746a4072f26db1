// Scaling by a power of ten at 64-bit significand: shared by the digit generation of the
// number texts and the decimal reading of the numeric prompt, so both round alike.
#pragma once

// value × 10^p for p ≥ 0, value ÷ 10^|p| for p < 0. The power is the exact 10^(|p| mod 8)
// times 10^(8·2^i) for every set bit i of |p| div 8, each product rounded; beyond 4096 the
// value is first scaled by 10^4096 itself, as often as needed.
long double scale_by_power_of_ten(long double value, int p);
