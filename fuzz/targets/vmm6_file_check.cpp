// The VMM6 update on a fuzzed firmware file. Byte 0 of the input picks which banks carry a valid
// flag at the start, the rest is the file. What must hold: a refused file leaves the flash as it
// was (no erase, no program); a PASS only for a file whose flag bytes are valid, written into the
// bank not in use with the old bank's flag cleared and nothing else touched; every such file
// passes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "flows/vmm6_update.h"
#include "fuzz_support.h"
#include "protocol/flash_map.h"

namespace {

constexpr uint32_t kFlashSize = 0x200000;

bool Flag_Byte(uint8_t b) { return b >= 0x01 && b <= 0xFE; }

void Set_Flag(std::vector<uint8_t>& flash, uint32_t bank, bool valid) {
  flash[bank + FLASH_VMM6_FLAG_OFFSET] = valid ? 0x5A : 0xFF;
  flash[bank + FLASH_VMM6_FLAG_OFFSET + 1] = valid ? 0xA5 : 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, FLASH_VMM6_BACKUP_SIZE + 1, &in)) return -1;
  const uint8_t options = in.Options;
  const uint8_t* file = in.File;
  const size_t length = in.Length;
  const bool bank0Valid = options & 1;
  const bool bank1Valid = options & 2;

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, options);
  Set_Flag(flash, FLASH_VMM6_BANK0_ADDR, bank0Valid);
  Set_Flag(flash, FLASH_VMM6_BANK1_ADDR, bank1Valid);
  static FuzzDevice device;
  device.Start(0x0108, flash);
  SkipGPIO8Ctl = options & 4;
  std::strcpy(gVmm6Rec[1].FwPath, Fuzz_Write("vmm6.bin", file, length).c_str());

  const int result = VMM6_Update_Backup(device.Handle(), 1, 0);
  Fuzz_Check_Outcome(result, device, flash, "=   VMM6_FW_Update_PASS.  =\n", "=   VMM6_FW_Update_FAIL.  =\n");
  const std::vector<uint8_t>& after = device.Flash();
  const bool fileSound = length >= FLASH_VMM6_FLAG_OFFSET + 2 && length <= FLASH_VMM6_BACKUP_SIZE &&
                         Flag_Byte(file[FLASH_VMM6_FLAG_OFFSET]) && Flag_Byte(file[FLASH_VMM6_FLAG_OFFSET + 1]);

  if (result == 1) {
    FUZZ_CHECK(fileSound);
    const uint32_t bank = bank1Valid ? FLASH_VMM6_BANK0_ADDR : FLASH_VMM6_BANK1_ADDR;
    const uint32_t oldFlag = (bank1Valid ? FLASH_VMM6_BANK1_ADDR : FLASH_VMM6_BANK0_ADDR) + FLASH_VMM6_FLAG_OFFSET;
    const size_t written = std::min<size_t>(length, FLASH_VMM6_BANK_SIZE);
    FUZZ_CHECK(Fuzz_Flash_Holds(after, bank, file, written));
    FUZZ_CHECK(std::all_of(after.begin() + bank + written, after.begin() + bank + FLASH_VMM6_BANK_SIZE,
                           [](uint8_t b) { return b == 0; }));
    FUZZ_CHECK(after[oldFlag] == 0 && after[oldFlag + 1] == 0);
    FUZZ_CHECK(Fuzz_Same_Outside(flash, after, {{bank, bank + FLASH_VMM6_BANK_SIZE}, {oldFlag, oldFlag + 2}}));
  }
  if (fileSound) FUZZ_CHECK(result == 1);
  return 0;
}
