// Placeholders until the number texts land.
#include "console/number_text.h"
std::string number_text(long double) { return " 0"; }
void use_pattern(std::string) {}
std::string format_by_pattern(long double) { return "0.00"; }
