// Placeholders until the number texts and the prompt land.
#include "console/number_text.h"
#include "console/prompt.h"
std::string number_text(long double) { return " 0"; }
void use_pattern(std::string) {}
std::string format_by_pattern(long double) { return "0.00"; }
void prompt_integer(std::string, std::int16_t&) {}
