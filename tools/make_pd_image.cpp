// kestrivon-make-pd-image OUT [VERSION] [unlock]: writes a valid PD firmware image for chip
// 0x0103 (32 KB). Used by the demo and the end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pd_image.h"

namespace {

// Writes the usage to stdout when help is asked for, which exits 0, and to stderr before every
// exit with status 2.
void Usage(std::FILE* to) {
  std::fputs(
      "usage: kestrivon-make-pd-image OUT [VERSION] [unlock]\n"
      "\n"
      "kestrivon-make-pd-image writes a valid PD firmware image for chip 0x0103 (32 KB) to the\n"
      "file OUT, for trying the tools on a simulated device. It exits with 0 when the image was\n"
      "written, otherwise non-zero.\n"
      "  VERSION  three hexadecimal bytes a.b.c (default 1.2.3); the firmware version the tools\n"
      "           show is the chip's type byte followed by them: 1.2.3 shows as 09.01.02.03\n"
      "           (Return_Value = 0x9010203)\n"
      "  unlock   sets the flag in the image that asks for the unlock exchange\n"
      "  --help   shows this usage; any other option is refused with it\n",
      to);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Every argument is scanned for help or a leading dash before the count is checked, so "--help"
  // or "-h" still shows the usage when there are too many arguments.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      Usage(stdout);
      return 0;
    }
    // No option is known but --help: a typo must not become a file name.
    if (argv[i][0] == '-') {
      std::fprintf(stderr, "unknown option: %s\n", argv[i]);
      Usage(stderr);
      return 2;
    }
  }
  // OUT is required and at most two more arguments may follow; a repeated argument is not refused,
  // so of two versions the later one is kept.
  if (argc < 2 || argc > 4) {
    Usage(stderr);
    return 2;
  }
  PdImageRecipe recipe;
  // Every argument after OUT is either the word unlock or a version, in any order.
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "unlock") == 0) {
      recipe.UnlockFlag = true;
      continue;
    }
    unsigned a = 0, b = 0, c = 0;
    // For example, "a.0.ff" gives the bytes 0x0A, 0x00 and 0xFF, while "100.1.1" fails the range
    // check.
    if (std::sscanf(argv[i], "%x.%x.%x", &a, &b, &c) != 3 || a > 0xFF || b > 0xFF || c > 0xFF) {
      std::fprintf(stderr, "bad version: %s (want three hexadecimal bytes, e.g. 1.2.3)\n", argv[i]);
      Usage(stderr);
      return 2;
    }
    recipe.Version[0] = static_cast<uint8_t>(a);
    recipe.Version[1] = static_cast<uint8_t>(b);
    recipe.Version[2] = static_cast<uint8_t>(c);
  }
  // A failed write exits 1, apart from the 2 that bad usage gives.
  if (!Write_File(argv[1], Make_PD_Image(recipe))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
