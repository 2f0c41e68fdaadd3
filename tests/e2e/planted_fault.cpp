// A program with one planted fault per argument, built only for the sanitizer build: without
// the fault it ends with 1, the console's success code, and so would after a report if a
// report kept the sanitizers' own exit code of 1.
#include <climits>
#include <cstring>

namespace {
char* volatile gKept = nullptr;
volatile int gBig = INT_MAX;
}  // namespace

int main(int argc, char** argv) {
  const char* fault = argc > 1 ? argv[1] : "";
  if (std::strcmp(fault, "heap-overflow") == 0) {
    gKept = new char[4];
    gKept[argc + 2] = 1;  // one past the end
    delete[] gKept;
  } else if (std::strcmp(fault, "signed-overflow") == 0) {
    gBig = gBig + argc;
  } else if (std::strcmp(fault, "leak") == 0) {
    gKept = new char[64];
    gKept = nullptr;
  }
  return 1;
}
