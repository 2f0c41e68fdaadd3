// kestrivon-make-pd-image OUT [VERSION] [unlock]: writes a valid PD firmware image for chip
// 0x0103 (32 KB). VERSION is three hexadecimal bytes "1.2.3" (default 1.2.3); "unlock" sets the
// flag that the unlock exchange asks for. Used by the demo and the end-to-end tests.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pd_image.h"

int main(int argc, char* argv[]) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s OUT [VERSION] [unlock]\n", argv[0]);
    return 2;
  }
  PdImageRecipe recipe;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "unlock") == 0) {
      recipe.UnlockFlag = true;
      continue;
    }
    unsigned a = 0, b = 0, c = 0;
    if (std::sscanf(argv[i], "%x.%x.%x", &a, &b, &c) != 3 || a > 0xFF || b > 0xFF || c > 0xFF) {
      std::fprintf(stderr, "bad version: %s (want three hexadecimal bytes, e.g. 1.2.3)\n", argv[i]);
      return 2;
    }
    recipe.Version[0] = static_cast<uint8_t>(a);
    recipe.Version[1] = static_cast<uint8_t>(b);
    recipe.Version[2] = static_cast<uint8_t>(c);
  }
  if (!Write_File(argv[1], Make_PD_Image(recipe))) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
