#include "console/power_of_ten.h"

#include <array>
#include <cstdlib>

namespace {

constexpr std::array<long double, 8> small_powers = {1e0L, 1e1L, 1e2L, 1e3L,
                                                     1e4L, 1e5L, 1e6L, 1e7L};
// 10^(8·2^i), each the long double nearest to it.
constexpr std::array<long double, 10> large_powers = {1e8L,   1e16L,  1e32L,   1e64L,   1e128L,
                                                      1e256L, 1e512L, 1e1024L, 1e2048L, 1e4096L};
constexpr int largest_power = 4096;

}  // namespace

long double scale_by_power_of_ten(long double value, int p) {
  int magnitude = std::abs(p);
  // Repeated, so that no exponent reaches past the table of large powers.
  while (magnitude > largest_power) {
    value = p > 0 ? value * large_powers.back() : value / large_powers.back();
    magnitude -= largest_power;
  }
  long double power = small_powers[static_cast<std::size_t>(magnitude % 8)];
  for (std::size_t i = 0, bits = static_cast<std::size_t>(magnitude / 8); bits != 0;
       ++i, bits >>= 1) {
    if ((bits & 1) != 0) power *= large_powers[i];
  }
  return p >= 0 ? value * power : value / power;
}
