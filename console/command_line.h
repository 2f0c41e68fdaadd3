// The console program's command line: at most one switch, in the first argument, with its
// values in the next two. It sets ControlMode and the arguments in control_mode.h.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the command line was accepted; every refusal prints its "Illegal_" line.
// The first argument is upper-cased in place.
bool Get_Control_Mode_Input(int argc, char* argv[]);

// The switch table's names in the order they are tested, then /INI and /PATH; null past the
// end. docs/console.md is checked against it.
const char* Console_Switch_Name(size_t index);

// The hexadecimal number in the characters start to end - 1 of text; it ends at the first
// character that is not a digit. 0 when start is not below end.
uint32_t Hex_Substr_To_UInt(const char* text, int start, int end);
// The hexadecimal number in the first (end - start) characters of text. 0 for a count below 1.
uint32_t Hex_Prefix_To_UInt(const char* text, int start, int end);
