// The security zone's image reader on a fuzzed signed-image file, through the update (the device
// then checks the zone) or the download. Byte 0 of the input: bit 0 the download in place of the
// update; bit 1 gives the header the title and the addresses the update wants (the data ending
// with the file), so that the writes and the device's check are reached often; bit 2 on top of
// that signs the data with a key of the target's own (key, digests and signature as OpenSSL makes
// them), which makes a sound image; bits 4 to 7 seed the flash's old contents. The rest is the
// file. What must hold:
// - a file refused by the reader (size outside 4 KB to the zone's 196 KB, wrong title, a length
//   other than the span its header gives from 0x4F000 to the data end, for the update data start
//   or signature address elsewhere) leaves the flash untouched: no erase, no program;
// - a file taken lands in the zone as it is, the rest of its last sector erased, and nothing
//   outside the sectors it covers changes;
// - the download passes for every file the reader takes;
// - the update passes only when OpenSSL agrees: the data from 0x50000 to the header's end carry the
//   header's digest, the key its digest, and the signature holds under that key; every sound
//   image passes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "flows/security_zone.h"
#include "fuzz_support.h"
#include "protocol/signed_image_format.h"
#include "reference_ecdsa.h"

namespace {

constexpr uint32_t kFlashSize = 0x80000;
constexpr uint32_t kMaxFile = SCY_ZONE_SIZE + SCY_ZONE_SECTOR;

Number Part(const uint8_t* p) {
  Number n{};
  std::copy(p, p + 32, n.begin());
  return n;
}

// A fixed key of the target's own, made from a text rather than written out.
const Number& Own_Key() {
  static const Number d = Reference_Sha256(std::vector<uint8_t>{'f', 'u', 'z', 'z', ' ', 'k', 'e', 'y'});
  return d;
}

void Shape(std::vector<uint8_t>& file) {
  std::memcpy(file.data() + ECDSA_HDR_TITLE, ECDSA_TITLE, ECDSA_TITLE_LENGTH);
  Ecdsa_Put32(file.data() + ECDSA_HDR_DATA_START, SCY_DATA_START);
  Ecdsa_Put32(file.data() + ECDSA_HDR_DATA_END, SCY_DATA_START + static_cast<uint32_t>(file.size()) - ECDSA_HEADER_SIZE);
  Ecdsa_Put32(file.data() + ECDSA_HDR_SIGNATURE_ADDRESS, SCY_SIGNATURE_ADDRESS);
}

void Sign(std::vector<uint8_t>& file) {
  const std::vector<uint8_t> data(file.begin() + ECDSA_HEADER_SIZE, file.end());
  const std::vector<uint8_t> signed_image = Reference_Signed_Image(data, Own_Key());
  // The header's fields from the title to the key's digest; the entries stay as fuzzed.
  std::copy(signed_image.begin(), signed_image.begin() + ECDSA_HDR_PUB_DIGEST + 32, file.begin());
}

// OpenSSL's verdict on the zone as the flash holds it.
bool Zone_Verifies(const std::vector<uint8_t>& flash) {
  const uint8_t* h = flash.data() + SCY_ZONE_START;
  const uint32_t end = Ecdsa_Low24(h + ECDSA_HDR_DATA_END);
  if (end < SCY_DATA_START || end > flash.size()) return false;
  const std::vector<uint8_t> data(flash.begin() + SCY_DATA_START, flash.begin() + end);
  if (Reference_Sha256(data) != Part(h + ECDSA_HDR_DATA_DIGEST)) return false;
  if (Reference_Sha256(std::vector<uint8_t>(h + ECDSA_HDR_PUB_X, h + ECDSA_HDR_PUB_Y + 32)) != Part(h + ECDSA_HDR_PUB_DIGEST))
    return false;
  auto key = Reference_Key(Part(h + ECDSA_HDR_PUB_X), Part(h + ECDSA_HDR_PUB_Y));
  return key && Reference_Verify(key.get(), data, Part(h + ECDSA_HDR_SIG_R), Part(h + ECDSA_HDR_SIG_S));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzFileInput in;
  if (!Fuzz_Split_Options(data, size, kMaxFile, &in)) return -1;
  const bool download = in.Options & 1;
  std::vector<uint8_t> file(in.File, in.File + in.Length);
  const bool fits = file.size() >= ECDSA_HEADER_SIZE && file.size() <= SCY_ZONE_SIZE;
  const bool sound = fits && (in.Options & 6) == 6;
  if (fits && (in.Options & 2)) Shape(file);
  if (sound) Sign(file);

  Fuzz_Reset();
  static std::vector<uint8_t> flash;
  flash = Fuzz_Noise(kFlashSize, in.Options >> 4);
  static FuzzDevice device;
  device.Start(0x0107, flash, "firmware");
  gPdRec[1].ProjectId = 0x01070300;
  gPdRec[1].FwVersion = 0x01020304;
  std::snprintf(ScyImgFilePath, sizeof ScyImgFilePath, "%s", Fuzz_Write("zone.bin", file.data(), file.size()).c_str());

  const int result = download ? SCYIC_Download_ECDSA_Image(device.Handle(), 1, 0) : SCYIC_ECDSA_Update(device.Handle(), 1, 0);
  FUZZ_CHECK(result == 0 || result == 1);
  FUZZ_CHECK(Fuzz_Printed().find(download ? (result ? "=    SCYIC-Image_DL_PASS.    =\n" : "=    SCYIC-Image_DL_Fail.    =\n")
                                          : (result ? "=  SCYIC-ECDSA_Update_PASS.  =\n" : "=  SCYIC-ECDSA_Update_FAIL.  =\n")) !=
             std::string::npos);

  const bool titled = fits && std::memcmp(file.data(), ECDSA_TITLE, ECDSA_TITLE_LENGTH) == 0;
  const uint32_t dataEnd = fits ? Ecdsa_Low24(file.data() + ECDSA_HDR_DATA_END) : 0;
  const bool spans = dataEnd >= SCY_DATA_START && dataEnd - SCY_ZONE_START == file.size();
  const bool taken = titled && spans &&
                     (download || (Ecdsa_Low24(file.data() + ECDSA_HDR_DATA_START) == SCY_DATA_START &&
                                   Ecdsa_Low24(file.data() + ECDSA_HDR_SIGNATURE_ADDRESS) == SCY_SIGNATURE_ADDRESS));
  const std::vector<uint8_t>& after = device.Flash();
  if (!taken) {
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(device.Flash_Writes() == 0);
    FUZZ_CHECK(after == flash);
    return 0;
  }
  const uint32_t end = Fuzz_Sector_End(SCY_ZONE_START, file.size());
  FUZZ_CHECK(Fuzz_Flash_Holds(after, SCY_ZONE_START, file.data(), file.size()));
  FUZZ_CHECK(std::all_of(after.begin() + SCY_ZONE_START + file.size(), after.begin() + end,
                         [](uint8_t b) { return b == 0xFF; }));
  FUZZ_CHECK(Fuzz_Same_Outside(flash, after, {{SCY_ZONE_START, end}}));
  if (download) {
    FUZZ_CHECK(result == 1);
    return 0;
  }
  if (result == 1) FUZZ_CHECK(Zone_Verifies(after));
  if (sound) FUZZ_CHECK(result == 1);
  return 0;
}
