// What the fuzz targets share: a working folder of their own, the printed text captured, a
// check that stops the run with a report, and one simulated PD controller in ROM code whose
// flash starts from contents the target gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulator.h"
#include "transport/usb_device.h"
#include "win32/winusb.h"

// A broken property is a finding: libFuzzer keeps the input that caused it.
#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : Fuzz_Fail(#condition, __FILE__, __LINE__))
[[noreturn]] void Fuzz_Fail(const char* what, const char* file, int line);

// A fresh temporary folder, made at the first call and removed at exit.
const std::string& Fuzz_Folder();
// Makes it the working folder, for the targets whose code works in the working folder. libFuzzer
// reads its corpus later on, so scripts/fuzz.sh names corpus folders with absolute paths.
void Fuzz_Enter_Folder();
// Writes the bytes as `name` in the fuzz folder and returns its full path.
std::string Fuzz_Write(const char* name, const uint8_t* data, size_t size);

// Every process-wide variable at its start value, the virtual clock on, and every printed message
// captured into Fuzz_Printed() (cleared). The clock runs on from input to input: a device kept
// across inputs must not see time go back.
void Fuzz_Reset();
std::string& Fuzz_Printed();

// Deterministic filler, different for each seed.
const std::vector<uint8_t>& Fuzz_Noise(uint32_t size, uint32_t seed);

// One device of `chip` with the maker's IDs and its flash in memory, in ROM code unless `mode`
// says "firmware". Start() gives it `flash` and opens it: the first time it is made, later the
// same device has a power cut, takes the new contents and powers on, so that its large flash is
// not made anew for every input.
struct FuzzDevice {
  std::shared_ptr<sim::Simulator> Sim;
  sim::Device* Dev = nullptr;
  UsbDevice Usb{};

  void Start(uint16_t chip, const std::vector<uint8_t>& flash, const char* mode = "rom");
  void Close();
  ~FuzzDevice() { Close(); }
  WINUSB_INTERFACE_HANDLE Handle() const { return Usb.WinUsbHandle; }
  std::vector<uint8_t>& Flash() { return Dev->Flash_Bytes(0); }
  // Erases and page programs since Start().
  uint32_t Flash_Writes() const;

 private:
  uint16_t chip_ = 0;
  std::string mode_;
  uint32_t writesBefore_ = 0;
  uint32_t Writes_Now() const;
};

// The flow targets' input: byte 0 picks the start state, the rest is the firmware file. False
// (the input is not used) when there is no byte 0 or the file is longer than `maxLength`.
struct FuzzFileInput {
  uint8_t Options = 0;
  const uint8_t* File = nullptr;
  size_t Length = 0;
};
bool Fuzz_Split_Options(const uint8_t* data, size_t size, size_t maxLength, FuzzFileInput* in);

// The CRC-16 of all but the last two bytes, stored low byte first in those two: the check of PD
// and DP images, and how a valid image is made.
bool Fuzz_Crc_Holds(const uint8_t* image, size_t size);
void Fuzz_Store_Crc(uint8_t* image, size_t size);
// Whether the PD update and the direct download take a file of `size` bytes whose type byte (at
// 0x1003) is `typeByte` for `chip`: a code of the chip's at the chip's image size, a test image
// (code 0x00 or 0x0F) of any size, or any file with SkipCheckBin. The chips' table is written out
// here again, so that a wrong row in the library is a finding.
bool Fuzz_Type_Accepted(uint16_t chip, uint8_t typeByte, size_t size, bool skipCheck);
// End of the sectors that an image of `size` bytes at `address` occupies.
uint32_t Fuzz_Sector_End(uint32_t address, size_t size);

// What holds for every run of a flash-writing flow on a fuzzed file: the result is 1 or 0, the
// banner says the same, and a refusal has neither erased nor programmed nor changed the flash.
void Fuzz_Check_Outcome(int result, const FuzzDevice& device, const std::vector<uint8_t>& before,
                        const char* passBanner, const char* failBanner);

// The bytes of `flash` in [begin, end) equal `bytes` (shorter: the rest of the range is not
// looked at).
bool Fuzz_Flash_Holds(const std::vector<uint8_t>& flash, uint32_t address, const uint8_t* bytes, size_t size);
// Every byte outside the given ranges is as in `before`.
bool Fuzz_Same_Outside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                       std::initializer_list<std::pair<uint32_t, uint32_t>> ranges);
