// The whole-image download on a fuzzed image file. Byte 0 of the input picks the flash size (8 KB
// to 64 KB, bits 0-1: small, so that every run is quick) and what the flash holds (bits 2-4):
// filler throughout, its first sector blank, its first half blank, its first sector cleared, or
// blank but for what the tools' layouts leave: a 46-byte item 16 bytes into the last sector (a
// serial number written alone), two equal copies of an eighth of the flash side by side from a
// sixteenth on (as the demo's two PD copies: equal by layout, a copy's length apart), or a
// 32-byte header 32 bytes in and its copy 0x1820 bytes in (the second hub's). The rest is the image. A blank or cleared start gives the size
// check no reference at address 0, so it takes one elsewhere. What must hold: only the size is
// checked, so a PASS comes for every image that is not empty and fits the flash, and then the
// flash holds the image with every byte behind it erased; any other image is refused with the
// flash as it was.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "flows/whole_image.h"
#include "fuzz_support.h"

namespace {

constexpr uint32_t kFlashSizes[] = {0x2000, 0x4000, 0x8000, 0x10000};
// Twice the largest flash and a byte: every image size a size check can meet here.
constexpr size_t kImageMax = 2 * 0x10000 + 1;

enum Start { Filler, BlankSector, BlankHalf, ClearedSector, SerialOnly, TwoCopies, HubHeaders };

void Lay_Out(std::vector<uint8_t>& flash, Start start, uint32_t seed) {
  const uint32_t size = static_cast<uint32_t>(flash.size());
  const std::vector<uint8_t>& filler = Fuzz_Noise(size, seed);
  auto put = [&](uint32_t at, uint32_t length, uint32_t from) {
    std::copy_n(filler.begin() + from, length, flash.begin() + at % size);
  };
  switch (start) {
    case Filler: flash = filler; return;
    case BlankSector: flash = filler; std::fill_n(flash.begin(), 0x1000, 0xFF); return;
    case BlankHalf: flash = filler; std::fill_n(flash.begin(), size / 2, 0xFF); return;
    case ClearedSector: flash = filler; std::fill_n(flash.begin(), 0x1000, 0x00); return;
    default: break;
  }
  std::fill(flash.begin(), flash.end(), 0xFF);
  if (start == SerialOnly) {
    put(size - 0x1000 + 0x10, 46, 0);
  } else if (start == TwoCopies) {
    put(size / 16, size / 8, 0);
    put(size / 16 + size / 8, size / 8, 0);
  } else {
    put(0x20, 0x20, 0);
    put(0x1820, 0x20, 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, kImageMax, &in)) return -1;
  const uint32_t flashSize = kFlashSizes[in.Options & 3];
  const uint32_t start = (in.Options >> 2) & 7;
  if (start > HubHeaders) return -1;

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash.assign(flashSize, 0xFF);
  Lay_Out(flash, static_cast<Start>(start), in.Options);
  static FuzzDevice device;
  device.Start(0x0108, flash);
  std::strcpy(gPdRec[1].FwPath, Fuzz_Write("image.bin", in.File, in.Length).c_str());

  const int result = Download_Image(device.Handle(), 1, 1, 0);
  Fuzz_Check_Outcome(result, device, flash, "=   Image_Download_PASS.  =\n", "=   Image_Download_FAIL.  =\n");
  const bool fits = in.Length >= 1 && in.Length <= flashSize;
  FUZZ_CHECK(result == (fits ? 1 : 0));
  if (result == 1) {
    const std::vector<uint8_t>& after = device.Flash();
    FUZZ_CHECK(Fuzz_Flash_Holds(after, 0, in.File, in.Length));
    for (size_t i = in.Length; i < after.size(); ++i) FUZZ_CHECK(after[i] == 0xFF);
  }
  return 0;
}
