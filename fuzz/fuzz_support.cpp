/*
 * Gives every fuzz target the same groundwork: one temporary folder made on first use and removed
 * at exit, all printed text captured into a string, a failure that reports and aborts, cached
 * filler bytes, a simulated device kept across inputs, and byte checks on flash images. Fuzz_Reset
 * must run before each input so that printing goes to Capture and process state starts over.
 * FuzzDevice::Start must come before Handle, Flash or Flash_Writes are used. The check helpers
 * compare the simulator's flash with the contents the target gave at Start.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "base/checksum.h"
#include "base/print.h"
#include "flows/process_state.h"
#include "noise_bytes.h"
#include "protocol/build_constants.h"
#include "protocol/flash_map.h"
#include "sim_backend.h"
#include "usb/usb_backend.h"
#include "win32/win_clock.h"

namespace {

std::string gFolder;
std::string gPrinted;

void Remove_Folder() {
  std::error_code ec;
  std::filesystem::remove_all(gFolder, ec);
}

void Capture(void*, const char* text, size_t length) { gPrinted.append(text, length); }

}  // namespace

void Fuzz_Fail(const char* what, const char* file, int line) {
  // The captured text is printed first, so the report shows what the flow printed before the
  // property broke; abort then ends the run.
  std::fprintf(stderr, "\nproperty broken: %s (%s:%d)\nprinted:\n%s\n", what, file, line, gPrinted.c_str());
  std::abort();
}

const std::string& Fuzz_Folder() {
  if (gFolder.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrivon-fuzz-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; a failure aborts, since no target can run without the
    // folder.
    if (!mkdtemp(pattern.data())) std::abort();
    gFolder = pattern;
    // This is registered only once, because gFolder is no longer empty after the first call.
    std::atexit(Remove_Folder);
  }
  return gFolder;
}

void Fuzz_Enter_Folder() {
  if (chdir(Fuzz_Folder().c_str()) != 0) std::abort();
}

std::string Fuzz_Write(const char* name, const uint8_t* data, size_t size) {
  const std::string path = Fuzz_Folder() + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // Checking after the write catches a failed open as well as a short write.
  if (!out) std::abort();
  return path;
}

void Fuzz_Reset() {
  Reset_Process_State();
  // A static initializer runs once per process, so the virtual clock is switched on at the first
  // reset and never restarted.
  static const bool clockSet = (Clock_Set_Virtual(true), true);
  (void)clockSet;
  gPrinted.clear();
  Print_Set_Sink(Capture, nullptr);
}

std::string& Fuzz_Printed() { return gPrinted; }

const std::vector<uint8_t>& Fuzz_Noise(uint32_t size, uint32_t seed) {
  // Made once per size and seed: the flows' start states are large, the inputs mostly small.
  static std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> made;
  // operator[] makes an empty entry for a new key; a matching size means it was already filled. A
  // size of 0 returns the empty vector without calling Noise_Bytes.
  std::vector<uint8_t>& bytes = made[{size, seed}];
  if (bytes.size() == size) return bytes;
  bytes = Noise_Bytes(size, seed * 2654435761u + 12345);
  return bytes;
}

void FuzzDevice::Start(uint16_t chip, const std::vector<uint8_t>& flash, const char* mode) {
  // The device is reused only for the same chip, mode and flash size; anything else builds a new
  // simulator from the text below.
  if (Sim && chip == chip_ && mode_ == mode && Flash().size() == flash.size()) {
    Close_USB_Device(Usb);
    Dev->Power_Cut();
    Dev->Clear_Faults();
    // The new contents go in while the power is cut, so the device powers on with them.
    Flash() = flash;
    Dev->Power_On();
  } else {
    Close();
    char text[256];
    std::snprintf(text, sizeof text,
                  "[Device1]\nChip=0x%04X\nVid=0x%04X\nPid=0x5A01\nRomVid=0x%04X\nRomPid=0x5A00\nMode=%s\n"
                  "FlashSize=0x%zX\nResetTime=0\n",
                  chip, MakerVendorId, MakerVendorId, mode, flash.size());
    std::string error;
    Sim = sim::Simulator::Load_Text(text, "", &error);
    if (!Sim) Fuzz_Fail(error.c_str(), __FILE__, __LINE__);
    Dev = &Sim->At(0);
    chip_ = chip;
    mode_ = mode;
    Flash() = flash;
  }
  // The backend is set again on both paths, because Close clears it.
  usb::Set_Backend(Sim_Make_Backend(Sim));
  Dev->Clear_Log();
  // This is the baseline, so Flash_Writes counts only this input's erases and programs.
  writesBefore_ = Writes_Now();
  if (Open_USB_Device(0, Usb, nullptr) != S_OK) Fuzz_Fail("the device opens", __FILE__, __LINE__);
}

void FuzzDevice::Close() {
  // Returns early when nothing was started, so the destructor may run on a device that was never
  // started.
  if (!Sim) return;
  Close_USB_Device(Usb);
  usb::Set_Backend(nullptr);
  Sim.reset();
  Dev = nullptr;
}

uint32_t FuzzDevice::Writes_Now() const {
  return Dev->Request_Count(sim::RequestKind::SpiSectorErase) + Dev->Request_Count(sim::RequestKind::SpiChipErase) +
         Dev->Request_Count(sim::RequestKind::SpiPageProgram);
}

uint32_t FuzzDevice::Flash_Writes() const { return Writes_Now() - writesBefore_; }

bool Fuzz_Flash_Holds(const std::vector<uint8_t>& flash, uint32_t address, const uint8_t* bytes, size_t size) {
  // An image that would run past the end of the flash does not hold.
  if (address + size > flash.size()) return false;
  return std::equal(bytes, bytes + size, flash.begin() + address);
}

bool Fuzz_Same_Outside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                       std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
  if (before.size() != after.size()) return false;
  // Sorting lets one pass compare the gaps between ranges. Example: with size 0x10 and the range
  // (4,8), bytes [0,4) are compared, at becomes 8, and [8,0x10) is compared at the end.
  std::vector<std::pair<uint32_t, uint32_t>> sorted(ranges);
  std::sort(sorted.begin(), sorted.end());
  size_t at = 0;
  for (const auto& r : sorted) {
    const size_t begin = std::min<size_t>(r.first, before.size());
    if (begin > at && std::memcmp(before.data() + at, after.data() + at, begin - at) != 0) return false;
    // max keeps overlapping ranges from moving at backwards, and ranges past the end are clipped
    // to the size.
    at = std::max<size_t>(at, std::min<size_t>(r.second, before.size()));
  }
  return std::memcmp(before.data() + at, after.data() + at, before.size() - at) == 0;
}

bool Fuzz_Split_Options(const uint8_t* data, size_t size, size_t maxLength, FuzzFileInput* in) {
  if (size < 1 || size - 1 > maxLength) return false;
  in->Options = data[0];
  in->File = data + 1;
  in->Length = size - 1;
  return true;
}

bool Fuzz_Crc_Holds(const uint8_t* image, size_t size) {
  if (size < 2) return false;
  const uint16_t crc = GetCrc16(image, static_cast<int32_t>(size - 2));
  return image[size - 2] == (crc & 0xFF) && image[size - 1] == (crc >> 8);
}

bool Fuzz_Type_Accepted(uint16_t chip, uint8_t typeByte, size_t size, bool skipCheck) {
  struct Row {
    uint16_t Chip;
    uint8_t Codes[2];
    size_t Size;
  };
  static constexpr Row kRows[] = {{0x0102, {0x07, 0x08}, 0x8000}, {0x0103, {0x09, 0x0A}, 0x8000},
                                  {0x0104, {0x0B, 0x0B}, 0xC000}, {0x0105, {0x0C, 0x0C}, 0xC000},
                                  {0x0106, {0x0D, 0x0D}, 0x8000}, {0x0107, {0x0E, 0x0E}, 0xC800},
                                  {0x0108, {0xA1, 0xB1}, 0x10000}, {0x0109, {0xA2, 0xB2}, 0x10000}};
  // Codes of 0xA0 and up are kept whole; others use their low nibble only. For example, 0x37
  // becomes 0x07, which chip 0x0102 takes at size 0x8000.
  const uint8_t code = typeByte >= 0xA0 ? typeByte : typeByte & 0x0F;
  if (skipCheck || code == 0x00 || code == 0x0F) return true;
  for (const Row& r : kRows)
    if (r.Chip == chip && r.Size == size && (r.Codes[0] == code || r.Codes[1] == code)) return true;
  return false;
}

void Fuzz_Store_Crc(uint8_t* image, size_t size) {
  const uint16_t crc = GetCrc16(image, static_cast<int32_t>(size - 2));
  image[size - 2] = static_cast<uint8_t>(crc);
  image[size - 1] = static_cast<uint8_t>(crc >> 8);
}

uint32_t Fuzz_Sector_End(uint32_t address, size_t size) {
  // Rounds the size up to whole sectors: one byte more than a sector ends two sectors past
  // address.
  return address + static_cast<uint32_t>((size + FLASH_SECTOR_SIZE - 1) / FLASH_SECTOR_SIZE * FLASH_SECTOR_SIZE);
}

void Fuzz_Check_Outcome(int result, const FuzzDevice& device, const std::vector<uint8_t>& before,
                        const char* passBanner, const char* failBanner) {
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(gPrinted.find(result ? passBanner : failBanner) != std::string::npos);
  // A refusal must show no erase or program since Start and flash equal to the contents given.
  if (result == 0) {
    FUZZ_CHECK(device.Flash_Writes() == 0);
    FUZZ_CHECK(device.Dev->Flash_Bytes(0) == before);
  }
}
