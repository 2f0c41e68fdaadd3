#include "flows/billboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/billboard_layout.h"
#include "protocol/chip_catalogue.h"
#include "protocol/flash_map.h"
#include "protocol/fw_image_format.h"
#include "protocol/spi_command_table.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"

namespace {

constexpr uint32_t kReadChunk = 32;
constexpr uint32_t kFileChars = 23;  // BBInfo.Txt keeps 46 bytes of every item

const BillboardItem* Item_For(uint8_t kind, bool write) {
  for (const BillboardItem& item : BillboardItems)
    if ((write ? item.WriteKind : item.CheckKind) == kind) return &item;
  return nullptr;
}

// `length` bytes at `address` in 32-byte reads with the row's read opcode.
int Read_Flash(WINUSB_INTERFACE_HANDLE handle, uint8_t row, uint32_t address, uint32_t length, uint8_t* out) {
  for (uint32_t at = 0; at < length; at += kReadChunk) {
    if (!SPI_Read_Data(handle, SpiCommandTable[row].ReadData, address + at, at, kReadChunk, out)) {
      Console_Print("Read Fail.\n");
      return 0;
    }
  }
  return 1;
}

// 1 when the flash holds a valid PD copy 2 that reaches into the information sector (64 KB
// images: 0x30000-0x3FFFF), whose end the sector's erase would take; `sector` holds the sector as
// read. Checked over the chip's image length, over every image length of the chip catalogue when
// the chip is not known. -1 after a failed read.
int Pd_Copy2_In_Sector(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, const uint8_t* sector) {
  const uint16_t chip = index < kPdRecords ? static_cast<uint16_t>(gPdRec[index].ProjectId >> 16) : 0;
  std::vector<uint32_t> sizes;
  if (const uint32_t known = Chip_Image_Size(chip)) {
    sizes.push_back(known);
  } else {
    for (const ChipEntry& e : ChipCatalogue)
      if (e.CodeCount != 0 && std::find(sizes.begin(), sizes.end(), e.ImageSize) == sizes.end())
        sizes.push_back(e.ImageSize);
  }
  for (const uint32_t size : sizes) {
    const uint32_t copy2 = Pd_Copy2_Address(size);
    if (copy2 + size <= BB_INFO_SECTOR_ADDR || copy2 + size > BB_INFO_SECTOR_ADDR + BB_INFO_SECTOR_SIZE) continue;
    // A first byte that starts no image settles it with one read.
    std::vector<uint8_t> copy(size, 0);
    if (!Read_Flash(handle, row, copy2, kReadChunk, copy.data())) return -1;
    if (!Fw_Copy_Can_Start(copy[0])) continue;
    const uint32_t below = BB_INFO_SECTOR_ADDR - copy2;
    if (!Read_Flash(handle, row, copy2 + kReadChunk, below - kReadChunk, copy.data() + kReadChunk)) return -1;
    std::memcpy(copy.data() + below, sector, size - below);
    if (Copy_Valid(copy.data(), size)) return 1;
  }
  return 0;
}

void Dump_Block(const uint8_t* block) {
  Console_Print("  ----- SPI[%06X] -----\n", BB_INFO_SECTOR_ADDR);
  for (uint32_t at = 0; at < BB_INFO_BLOCK_SIZE; at += 8) {
    const uint8_t* b = block + at;
    Console_Print("  RdData[%02X]:%02X,%02X,%02X,%02X - %02X,%02X,%02X,%02X\n", at, b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7]);
  }
  Console_Print("  -----  -----\n");
}

void Show_Item(const BillboardItem& item, const uint8_t* block, const char* label) {
  Console_Print("=========================================\n");
  Console_Print("%s", label);
  const uint8_t* at = block + item.Offset;
  if (item.Text) {
    for (uint32_t i = 0; i < item.Width; i += 2) {
      if (at[i] < 0x20 || at[i] > 0x7E) break;
      Console_Print("%c", at[i]);
    }
  } else {
    Console_Print("%02X", at[0]);
    Console_Print("%02X", at[1]);
  }
  Console_Print("\n=========================================\n");
}

}  // namespace

int Write_PD_Info_Exe(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, uint8_t kind, const uint8_t* data) {
  const uint8_t debug = DbgMsg;
  std::vector<uint8_t> sector(BB_INFO_SECTOR_SIZE, 0);
  Console_Print("    Write_PD[%d]_Info_Exe (%X)\n", index, kind);
  // A busy flash reads as 0xFF: taken for the sector, it would be written back over what it holds.
  if (!Flash_Ready_For_Reading(handle, row, "Read Fail.\n")) return 0;
  if (Check_Flash_Size(handle, BB_INFO_MIN_FLASH_SIZE, 0x20000, debug) != 1) {
    Console_Print("    Size_Not_256KB.\n");
    return 0;
  }
  if (SPI_Write_Status(handle, row, 0, debug) != 1) {
    Console_Print("    Write_SPI_Status_Fail.\n");
    return 0;
  }
  const BillboardItem* item = kind == BB_KIND_CLEAR ? nullptr : Item_For(kind, true);
  if (kind != BB_KIND_CLEAR && (item == nullptr || data == nullptr)) return 0;
  if (row >= SPI_COMMAND_ROWS) return 0;

  if (!Read_Flash(handle, row, BB_INFO_SECTOR_ADDR, BB_INFO_SECTOR_SIZE, sector.data())) return 0;
  if (debug) Dump_Block(sector.data());
  // The sector is the end of a 64 KB PD copy 2: its erase would break the copy.
  const int copy2 = Pd_Copy2_In_Sector(handle, index, row, sector.data());
  if (copy2 < 0) return 0;
  if (copy2 > 0) {
    Console_Print("Protection : PD_FW2_In_Info_Sector.\n");
    return 0;
  }
  // What the sector held, for when the new contents cannot be written after the erase.
  const std::vector<uint8_t> original = sector;

  // The read-back of the write decides; an erase that failed shows there.
  SPI_SectorErase_ReadCompare(handle, row, BB_INFO_SECTOR_ADDR, debug);

  const uint32_t offset = item ? item->Offset : BB_CLEAR_OFFSET;
  const uint32_t length = item ? item->Width : BB_CLEAR_LENGTH;
  if (item) std::memcpy(sector.data() + offset, data, length);
  else std::memset(sector.data() + offset, 0xFF, length);
  if (debug) {
    Console_Print("WriteInfo_Data[0x%X]:\n", offset);
    for (uint32_t i = 0; i < length; ++i) Console_Print("%02X \n", sector[offset + i]);
    Console_Print("\n");
  }

  if (SPI_Write_ReadCompare(handle, row, BB_INFO_SECTOR_ADDR, 0, BB_INFO_SECTOR_SIZE, sector.data(), debug) == 1)
    return 1;
  // The sector holds more than the block (up to 0x3FFFF): its earlier bytes go back, once.
  SPI_SectorErase_ReadCompare(handle, row, BB_INFO_SECTOR_ADDR, debug);
  SPI_Write_ReadCompare(handle, row, BB_INFO_SECTOR_ADDR, 0, BB_INFO_SECTOR_SIZE, original.data(), debug);
  return 0;
}

int Check_PD_Info_Exe(WINUSB_INTERFACE_HANDLE handle, uint8_t index, uint8_t row, uint8_t kind,
                      const uint8_t* expected, uint8_t given) {
  const uint8_t debug = DbgMsg;
  uint8_t block[BB_INFO_BLOCK_SIZE] = {};
  Console_Print("    Check_PD[%d]_Info_Exe (%X)\n", index, kind);
  const BillboardItem* item = Item_For(kind, false);
  if (item == nullptr || row >= SPI_COMMAND_ROWS || (given && expected == nullptr)) return 0;
  // A busy flash reads as 0xFF, which must never be shown or kept in BBInfo.Txt as its contents.
  if (!Flash_Ready_For_Reading(handle, row, "Read Fail.\n")) return 0;
  if (!Read_Flash(handle, row, BB_INFO_SECTOR_ADDR, BB_INFO_BLOCK_SIZE, block)) return 0;

  if (!given) {
    Show_Item(*item, block, "=   Information_in_flash:");
    return 1;
  }
  if (debug) Dump_Block(block);
  Show_Item(*item, block, "=   Information_in_Flash:");
  Write_BBInfo_Txt(block);
  // An item that reads erased over its whole width was never written: it matches no value, not
  // even one of 0xFF bytes.
  const uint8_t* at = block + item->Offset;
  const bool erased = std::all_of(at, at + item->Width, [](uint8_t b) { return b == 0xFF; });
  if (erased || std::memcmp(at, expected, item->Width) != 0) {
    Console_Print("Compare Error.\n");
    return 0;
  }
  Console_Print("    Compare Match.\n");
  return 1;
}

void Write_BBInfo_Txt(const uint8_t* block) {
  std::string text = "[Billboard]\n";
  for (const BillboardItem& item : BillboardItems) {
    if (!item.Text) {
      char bcd[32];
      std::snprintf(bcd, sizeof bcd, "%s=%02X%02X\n", item.Name, block[item.Offset], block[item.Offset + 1]);
      text += bcd;
      continue;
    }
    text += item.Name;
    text += '=';
    for (uint32_t i = 0; i < kFileChars * 2 && i < item.Width; i += 2) {
      const uint8_t c = block[item.Offset + i];
      if (c < 0x20 || c > 0x7F) break;
      text += static_cast<char>(c);
    }
    text += '\n';
  }
  Write_File_Replacing("BBInfo.Txt", reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
