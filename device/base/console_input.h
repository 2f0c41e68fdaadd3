// The console program's standard input, read through one routine so that tests can feed it.
#pragma once

#include <cstdio>

// The next character typed, or EOF when there is none.
int Console_Read_Char();

// Reads a whole answer line (through its line end, or to the end of the input) and returns its
// first character, '\n' for an empty line, or EOF when nothing could be read. Reading the whole
// line keeps what else was typed from answering a later question.
int Console_Read_Answer();

// Takes the input from text instead of standard input (nullptr: standard input again). After
// the text the input is at its end. A program without a console passes "": nothing can be read.
void Console_Set_Input(const char* text);

void Reset_Console_Input();
