/*
 * Serves console characters either from standard input or from a text handed to Console_Set_Input,
 * given out in order until EOF.
 */
#include "base/console_input.h"

#include <string>

namespace {

bool g_from_text = false;
std::string g_text;
size_t g_next = 0;

}  // namespace

int Console_Read_Char() {
  if (!g_from_text) return std::getchar();
  if (g_next >= g_text.size()) return EOF;
  // The unsigned cast keeps a byte above 0x7F from being read as EOF.
  return static_cast<unsigned char>(g_text[g_next++]);
}

int Console_Read_Answer() {
  int first = Console_Read_Char();
  for (int c = first; c != EOF && c != '\n';) c = Console_Read_Char();
  return first;
}

void Console_Set_Input(const char* text) {
  g_from_text = text != nullptr;
  g_text = text ? text : "";
  g_next = 0;
}

void Reset_Console_Input() { Console_Set_Input(nullptr); }
