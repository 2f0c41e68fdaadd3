// A simulated PD controller with its flash, opened through the Win32 stand-in, the printed text
// captured, and the firmware files of the shared-flash flows built in a temporary folder.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim_bench.h"
#include "temp_folder.h"

// A firmware file that a flow refuses, and the line it refuses it with.
struct FileCase {
  const char* name;
  bool present;
  std::vector<uint8_t> bytes;
  std::string line;
  uint64_t sparseLength = 0;  // the file made this long, sparse, after its bytes
  bool folder = false;        // a folder in the file's place
};

struct FlowSim : SimBench {
  std::unique_ptr<TempFolder> Folder;

  // A working folder of its own, and one device in ROM code with a flash of `flashSize` bytes
  // (blank), opened.
  void Start(uint32_t flashSize) {
    Folder = std::make_unique<TempFolder>();
    Out.clear();
    char text[200];
    snprintf(text, sizeof text,
             "[Device1]\nChip=0x0108\nVid=0x3A17\nPid=0x5A01\nMode=rom\nFlashSize=0x%X\n", flashSize);
    Open(text, "");
  }
  void Stop() {
    Close();
    Folder.reset();
  }
  // The firmware file `name` in the working folder with `bytes`, and `fwPath` naming it.
  template <size_t N>
  void Use_File(const char* name, const std::vector<uint8_t>& bytes, char (&fwPath)[N]) {
    Folder->Write(name, As_Text(bytes));
    snprintf(fwPath, N, "%s", name);
  }
  // One case of a refusal table: the file `name` missing, a folder, or with `c.bytes` (made
  // `c.sparseLength` long, sparse, when that is set), and `fwPath` naming it.
  template <size_t N>
  void Place_File(const char* name, const FileCase& c, char (&fwPath)[N]) {
    std::filesystem::remove(Folder->File(name));
    if (c.present) Use_File(name, c.bytes, fwPath);
    else snprintf(fwPath, N, "%s", name);
    if (c.folder) std::filesystem::create_directory(Folder->File(name));
    if (c.sparseLength) std::filesystem::resize_file(Folder->File(name), c.sparseLength);
  }
  // Count of erases, page programs and status writes: the requests that change the flash.
  size_t Writes() const {
    return Dev->Request_Count(sim::RequestKind::SpiSectorErase) +
           Dev->Request_Count(sim::RequestKind::SpiChipErase) +
           Dev->Request_Count(sim::RequestKind::SpiPageProgram) +
           Dev->Request_Count(sim::RequestKind::SpiWriteStatus);
  }
};

// Deterministic filler, different for each seed.
inline std::vector<uint8_t> Pattern_Bytes(uint32_t size, uint32_t seed) {
  return Noise_Bytes(size, seed * 2654435761u + 12345);
}

// A DP image: filler, first byte 0x02, the CRC-16 at the end.
inline std::vector<uint8_t> Dp_Image(uint32_t size, uint32_t seed) {
  std::vector<uint8_t> image = Pattern_Bytes(size, seed);
  image[0] = 0x02;
  Store_Crc16(image);
  return image;
}

// Every byte outside [begin, end) ranges is as in `before`.
inline bool Same_Outside(const std::vector<uint8_t>& before, const std::vector<uint8_t>& after,
                         std::vector<std::pair<uint32_t, uint32_t>> ranges) {
  if (before.size() != after.size()) return false;
  for (size_t i = 0; i < before.size(); ++i) {
    bool inside = false;
    for (auto& r : ranges) inside = inside || (i >= r.first && i < r.second);
    if (!inside && before[i] != after[i]) return false;
  }
  return true;
}

// The flows' time lines show what a real device would take; tests compare their shape only:
// every "    Use_Time = ..." line reads "    Use_Time = Tm Ts".
inline std::string Timeless(std::string text) {
  const std::string key = "    Use_Time = ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    text.replace(at, text.find('\n', at) - at, key + "Tm Ts");
  return text;
}
