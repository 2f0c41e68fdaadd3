// The CRC-16 file (CreateCRC16Only) on a fuzzed ASIC_SPI.bin. Bytes 0 and 1 of the input are the
// size asked for in KB (low byte first), the rest is the file. What must hold: ASIC_SPI_CRC.bin is
// written exactly when the size is 4 KB to 256 KB (what the buffer holds) and the file 4 KB to
// 256 KB long; then it is exactly the size asked for: the file's bytes, cut there or padded with
// 0xFF, with the CRC-16 of all but its last two bytes in them, low byte first, and the run ends
// with its OK line. Any other run writes no file and ends with a "Protection : " line.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "files/image_builder.h"
#include "fuzz_support.h"

namespace {

constexpr size_t kFileMin = 0x1000;
constexpr size_t kFileMax = 0x40000;
constexpr uint32_t kSizeMinKb = 4;
constexpr uint32_t kSizeMaxKb = 256;

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size - 2 > kFileMax + 1) return -1;
  const uint32_t sizeKb = data[0] | data[1] << 8;
  const uint8_t* file = data + 2;
  const size_t length = size - 2;
  Fuzz_Reset();
  Fuzz_Enter_Folder();
  std::remove("ASIC_SPI_CRC.bin");
  Fuzz_Write("ASIC_SPI.bin", file, length);

  const int result = Create_CRC16_File(sizeKb);
  const std::string& printed = Fuzz_Printed();
  const bool taken = sizeKb >= kSizeMinKb && sizeKb <= kSizeMaxKb && length >= kFileMin && length <= kFileMax;
  FUZZ_CHECK(result == (taken ? 1 : 0));
  if (!taken) {
    FUZZ_CHECK(!Exists("ASIC_SPI_CRC.bin"));
    const size_t last = printed.rfind('\n', printed.size() - 2);
    FUZZ_CHECK(printed.compare(last == std::string::npos ? 0 : last + 1, 13, "Protection : ") == 0);
    return 0;
  }
  std::ifstream in("ASIC_SPI_CRC.bin", std::ios::binary);
  const std::vector<uint8_t> out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t total = sizeKb * 1024;
  FUZZ_CHECK(out.size() == total);
  for (size_t i = 0; i + 2 < total; ++i) FUZZ_CHECK(out[i] == (i < length ? file[i] : 0xFF));
  FUZZ_CHECK(Fuzz_Crc_Holds(out.data(), out.size()));
  const std::string ok = "Generate ASIC_SPI_CRC_PD.Bin OK.\n";
  FUZZ_CHECK(printed.size() >= ok.size() && printed.compare(printed.size() - ok.size(), ok.size(), ok) == 0);
  return 0;
}
