// The signed image's creation (CreateECDSASignOnly) on fuzzed input files, on a simulated chip
// with the security engine. Byte 0 of the input is the file count (bits 0-2, 0 to 7); then three
// bytes per file give its length (low byte first; 0xFFFFFF: the file is missing); the rest of the
// input fills the files in turn, and a file longer than what is left is filled up with filler.
// What must hold, from the image rules: more than five files, a missing file or files that
// together with their padding to 4 KB would not fit the security zone's data room (0x30000 bytes)
// are refused with their line and no image file; otherwise the one image file
// "ECDSAImg_yyyymmdd.bin" is the 4096-byte header and the files laid one after another, each
// padded with zeros to a multiple of 4096 bytes; its header has the title, the data start, end
// and signature address, the SHA-256 of the data area (as OpenSSL gives it) and one file entry
// per file (address, length, a check byte that makes the entry's sum 0xFF), the others zero; the
// sign table holds the same addresses and lengths. A file that starts like a hub image gains its
// second hub header in the area (the hub header target checks that step), so only the header is
// compared then.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/settings.h"
#include "fuzz_support.h"
#include "protocol/build_constants.h"
#include "protocol/fw_image_format.h"
#include "protocol/signed_image_format.h"
#include "reference_ecdsa.h"
#include "security/ecdsa_image.h"

namespace {

constexpr uint32_t kDataRoom = SCY_ZONE_SIZE - ECDSA_HEADER_SIZE;
constexpr uint32_t kMissing = 0xFFFFFF;
// Lengths above this are refused for the room whatever they hold: no such file is made.
constexpr uint32_t kLongest = kDataRoom + 1;

uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]); }

bool Ends_With(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The tests' P-256 keys, in a key file that only its owner may read.
void Write_Key_File() {
  static const bool written = [] {
    const char text[] = "[SigningKeyDefault]\nKey=4892D260F4994BACFF9EF2DF572D6DF98A48C3551F952102107CDFEE572C3E06\n"
                        "[SigningKeyQzTesk]\nKey=E399F947B78EF810B4E847262C9FFA276766A886F1B7B14731C44E15FAA5E852\n";
    const std::string path = Fuzz_Write("signing.key", reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
    chmod(path.c_str(), 0600);
    return true;
  }();
  (void)written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  const uint8_t count = data[0] & 7;
  if (size < 1 + 3u * count || size > 1 + 3u * 7 + kLongest) return -1;
  std::vector<uint32_t> lengths;
  for (uint8_t i = 0; i < count; ++i) {
    const uint8_t* p = data + 1 + 3 * i;
    const uint32_t length = p[0] | p[1] << 8 | p[2] << 16;
    if (length != kMissing && length > kLongest) return -1;
    lengths.push_back(length);
  }

  Fuzz_Reset();
  Fuzz_Enter_Folder();
  Write_Key_File();
  namespace fs = std::filesystem;
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("ECDSAImg_", 0) == 0) fs::remove(e.path());

  // The files, and the data area they make.
  const uint8_t* rest = data + 1 + 3 * count;
  size_t left = size - 1 - 3 * count;
  std::vector<std::vector<uint8_t>> files;
  bool hubLike = false;
  for (uint8_t i = 0; i < count; ++i) {
    const std::string name = "sign" + std::to_string(i) + ".bin";
    if (i < ECDSA_MAX_SIGN_FILES) std::snprintf(gSignTable[i].Path, sizeof gSignTable[i].Path, "%s", name.c_str());
    std::remove(name.c_str());
    if (lengths[i] == kMissing) {
      files.emplace_back();
      continue;
    }
    const size_t taken = std::min<size_t>(left, lengths[i]);
    std::vector<uint8_t> file(rest, rest + taken);
    rest += taken;
    left -= taken;
    const std::vector<uint8_t>& filler = Fuzz_Noise(kLongest, i);
    file.insert(file.end(), filler.begin(), filler.begin() + (lengths[i] - taken));
    hubLike = hubLike || (!file.empty() && file[0] == HUB_IMAGE_FIRST_BYTE);
    Fuzz_Write(name.c_str(), file.data(), file.size());
    files.push_back(std::move(file));
  }
  SignDeviceCnt = count;
  std::strcpy(SigningKeyFile, (Fuzz_Folder() + "/signing.key").c_str());
  static std::vector<uint8_t> flash(0x80000, 0xFF);
  static FuzzDevice device;
  device.Start(0x0107, flash);
  gPdRec[1].ProjectId = 0x0107u << 16;

  const int result = SCYIC_Create_ECDSA_Image_From_FW(device.Handle(), 1);
  const std::string& printed = Fuzz_Printed();
  std::vector<std::string> made;
  for (const fs::directory_entry& e : fs::directory_iterator("."))
    if (e.path().filename().string().rfind("ECDSAImg_", 0) == 0) made.push_back(e.path().filename().string());

  // The rules' verdict, file by file as the creation reads them.
  std::string refusal;
  std::vector<uint8_t> area;
  std::vector<std::pair<uint32_t, uint32_t>> entries;
  if (count > ECDSA_MAX_SIGN_FILES) refusal = "    Total_Sign_Device_Over\n";
  for (uint8_t i = 0; refusal.empty() && i < count; ++i) {
    if (lengths[i] == kMissing) {
      refusal = "    Sign [" + std::to_string(i) + "] Bin Open Error\n";
      break;
    }
    if (area.size() + files[i].size() > kDataRoom) {
      refusal = "    Sum_of_BinFile_Size_Over\n";
      break;
    }
    entries.emplace_back(SCY_DATA_START + static_cast<uint32_t>(area.size()),
                         static_cast<uint32_t>((files[i].size() + ECDSA_DATA_ALIGN - 1) / ECDSA_DATA_ALIGN * ECDSA_DATA_ALIGN));
    area.insert(area.end(), files[i].begin(), files[i].end());
    area.resize(area.size() + (entries.back().second - files[i].size()), 0);
  }
  if (!refusal.empty()) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(made.empty());
    FUZZ_CHECK(Ends_With(printed, refusal));
    return 0;
  }
  // On the simulated engine nothing else may fail.
  FUZZ_CHECK(result == 1);
  FUZZ_CHECK(made.size() == 1);
  std::ifstream in(made[0], std::ios::binary);
  const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FUZZ_CHECK(image.size() == ECDSA_HEADER_SIZE + area.size());
  const uint8_t* h = image.data();
  FUZZ_CHECK(std::memcmp(h + ECDSA_HDR_TITLE, ECDSA_TITLE, 16) == 0);
  FUZZ_CHECK(Get32(h + ECDSA_HDR_DATA_START) == SCY_DATA_START);
  FUZZ_CHECK(Get32(h + ECDSA_HDR_DATA_END) == SCY_DATA_START + area.size());
  FUZZ_CHECK(Get32(h + ECDSA_HDR_SIGNATURE_ADDRESS) == SCY_SIGNATURE_ADDRESS);
  const std::vector<uint8_t> inImage(image.begin() + ECDSA_HEADER_SIZE, image.end());
  const Number digest = Reference_Sha256(inImage);
  FUZZ_CHECK(std::equal(digest.begin(), digest.end(), h + ECDSA_HDR_DATA_DIGEST));
  if (!hubLike) FUZZ_CHECK(inImage == area);
  for (uint8_t i = 0; i < ECDSA_MAX_SIGN_FILES; ++i) {
    const uint8_t* e = h + ECDSA_HDR_FW_ENTRIES + 16 * i;
    if (i >= count) {
      FUZZ_CHECK(std::all_of(e, e + 16, [](uint8_t b) { return b == 0; }));
      continue;
    }
    FUZZ_CHECK(Get32(e) == entries[i].first && Get32(e + 8) == entries[i].second);
    FUZZ_CHECK(Get32(e + 4) == gSignTable[i].Version && e[12] == 0 && e[13] == 0 && e[14] == 0);
    uint8_t sum = 0;
    for (int k = 0; k < 16; ++k) sum = static_cast<uint8_t>(sum + e[k]);
    FUZZ_CHECK(sum == 0xFF);
    FUZZ_CHECK(gSignTable[i].SpiAddress == entries[i].first && gSignTable[i].Length == entries[i].second);
  }
  return 0;
}
