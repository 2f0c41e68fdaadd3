// The copy rule every copy check goes by: the image's first byte and its CRC-16.
#include "flash/fw_update_steps.h"

#include <gtest/gtest.h>

#include <vector>

#include "flash_flow_fixture.h"

namespace {

TEST(CopyValid, BlankOrForeignFirstByteIsNoCopy) {
  // A first byte other than the image's, with the CRC-16 made to hold over it.
  std::vector<uint8_t> foreign = Dp_Image(0x10000, 3);
  foreign[0] = 0x00;
  Store_Crc16(foreign);
  std::vector<uint8_t> flipped = Dp_Image(0x10000, 4);
  flipped[0x100] ^= 0x01;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int valid;
  } cases[] = {
      {"image", Dp_Image(0x10000, 2), 1},
      {"blank 128 KB, whose CRC-16 holds", std::vector<uint8_t>(0x20000, 0xFF), 0},
      {"first byte 0x00", foreign, 0},
      {"one bit changed", flipped, 0},
      {"two bytes", {0x02, 0xFF}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Copy_Valid(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.valid);
  }
}

}  // namespace
