/*
 * Builds the signed security-zone image. The firmware files are read one after another into a
 * zero-filled data buffer, each padded to ECDSA_DATA_ALIGN, and each file's place and padded
 * length are written back into gSignTable. The buffer's digest is signed, and the signature is
 * checked with the engine against a freshly computed public key. Only then is the header built and
 * put in front of the data in one file. The key sits in a SigningKey whose scope covers every
 * engine step that uses it.
 */
#include "security/ecdsa_image.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "protocol/build_constants.h"
#include "protocol/chip_catalogue.h"
#include "protocol/signed_image_format.h"
#include "win32/win_clock.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/secret_memory.h"
#include "base/settings.h"
#include "files/hub_header_builder.h"
#include "security/ecdsa.h"
#include "security/sha256_engine.h"
#include "security/signing_key.h"

namespace {

// The data may use the zone minus the header in front of it.
constexpr uint32_t kZoneDataRoom = SCY_ZONE_SIZE - ECDSA_HEADER_SIZE;
// The room is a whole number of alignment units and fits the buffer, so a file that ends inside
// the room still ends inside it after its padding, and the padded data never runs past the buffer.
static_assert(kZoneDataRoom % ECDSA_DATA_ALIGN == 0 && kZoneDataRoom <= ECDSA_DATA_BUFFER_SIZE);

// Packs two decimal digits into one byte, with the tens digit in the upper nibble; only the last
// two digits are kept, so 12 gives 0x12 and 123 gives 0x23.
uint8_t Bcd(unsigned v) { return static_cast<uint8_t>((v / 10 % 10) << 4 | v % 10); }

// Fills one fixed-size entry: the three values at offsets 0, 4 and 8, then zeros. At
// ECDSA_ENTRY_CHECK it stores the complement of the sum of the bytes before it, so those bytes
// plus the check byte add up to 0xFF modulo 256; a sum of 0x34 gives 0xCB.
void Put_Entry(uint8_t* entry, uint32_t a, uint32_t b, uint32_t c) {
  std::memset(entry, 0, ECDSA_ENTRY_SIZE);
  Ecdsa_Put32(entry, a);
  Ecdsa_Put32(entry + 4, b);
  Ecdsa_Put32(entry + 8, c);
  uint8_t sum = 0;
  for (uint32_t i = 0; i < ECDSA_ENTRY_CHECK; ++i) sum = static_cast<uint8_t>(sum + entry[i]);
  entry[ECDSA_ENTRY_CHECK] = static_cast<uint8_t>(~sum);
}

// Where a copy's source lies among the signed files; this only prints.
void Judge_Copy_Source(const CopyEntry& c, uint8_t count) {
  // A source that lies before the first signed file prints Error_[0], and the search below still
  // runs.
  if (c.From < gSignTable[0].SpiAddress) Console_Print(" --> Error_[0].\n");
  for (uint8_t j = 0; j < count; ++j) {
    const SignEntry& f = gSignTable[j];
    // The first file whose range holds the start of the copy decides the outcome.
    if (c.From < f.SpiAddress || c.From >= f.SpiAddress + f.Length) continue;
    // The sum is taken in 64 bits, so a From plus Length beyond 32 bits cannot wrap back inside
    // the file.
    if (static_cast<uint64_t>(c.From) + c.Length > static_cast<uint64_t>(f.SpiAddress) + f.Length)
      Console_Print(" --> Overlape. (FW[%d]).\n", j);
    else
      Console_Print(" --> OK. (FW[%d]).\n", j);
    return;
  }
  // No signed file holds the start of the copy.
  Console_Print(" --> Error_[%d].\n", count);
}

// The key of this edition, wiped when the scope ends. The program cannot dump core from before
// the key is read until after it is wiped.
struct SigningKey {
  // Declared before D, so core dumps are off before the key is loaded, and the destructor's wipe
  // runs while they are still off.
  SecretMemoryScope NoCore;
  uint8_t D[32] = {};
  ~SigningKey() { Signing_Key_Wipe(D, sizeof D); }
};

}  // namespace

// The header is built in a zeroed work buffer and copied out only at the end. An early return
// therefore leaves the caller's header unchanged, and fields never written, such as unused
// entries, stay zero.
int Build_ECDSA_Image_Header(WINUSB_INTERFACE_HANDLE handle, uint32_t length, const uint8_t e[32],
                             const uint8_t key[32], const uint8_t r[32], const uint8_t s[32], uint8_t header[4096]) {
  SYSTEMTIME now = {};
  GetLocalTime(&now);
  std::unique_ptr<uint8_t[]> work(new (std::nothrow) uint8_t[ECDSA_HEADER_SIZE]());
  if (!work) return 0;
  uint8_t* h = work.get();
  std::memcpy(h + ECDSA_HDR_TITLE, ECDSA_TITLE, ECDSA_TITLE_LENGTH);
  Ecdsa_Put32(h + ECDSA_HDR_DATA_START, SCY_DATA_START);
  // The end is one past the last data byte: a length of 0x2000 gives SCY_DATA_START + 0x2000.
  Ecdsa_Put32(h + ECDSA_HDR_DATA_END, SCY_DATA_START + length);
  Ecdsa_Put32(h + ECDSA_HDR_SIGNATURE_ADDRESS, SCY_SIGNATURE_ADDRESS);
  // The date is stored as four BCD bytes: century, year within the century, month, day.
  h[ECDSA_HDR_DATE] = Bcd(now.wYear / 100);
  h[ECDSA_HDR_DATE + 1] = Bcd(now.wYear % 100);
  h[ECDSA_HDR_DATE + 2] = Bcd(now.wMonth);
  h[ECDSA_HDR_DATE + 3] = Bcd(now.wDay);
  std::memcpy(h + ECDSA_HDR_SIG_R, r, 32);
  std::memcpy(h + ECDSA_HDR_SIG_S, s, 32);
  // A header with a zero public key would never verify on the device: no header then.
  if (ECDSA_Public_Key(handle, key, h + ECDSA_HDR_PUB_X) != 1 || !P256_Public_Key_Valid(h + ECDSA_HDR_PUB_X)) return 0;
  std::memcpy(h + ECDSA_HDR_DATA_DIGEST, e, 32);
  // Hashes the 64 bytes of X then Y, with the length given in bits. Its result is what the
  // function returns, yet the header is filled and copied out whatever that result is.
  const int result = SHA256_Exec_From_Buffer(handle, h + ECDSA_HDR_PUB_X, 64 * 8, h + ECDSA_HDR_PUB_DIGEST, 0);

  // Clamped to the header's file-entry slots, so a larger count cannot write past them.
  const uint8_t count = SignDeviceCnt <= ECDSA_MAX_SIGN_FILES ? SignDeviceCnt : ECDSA_MAX_SIGN_FILES;
  Console_Print("\n    ----- Source_FW_Info. -----\n");
  for (uint8_t i = 0; i < count; ++i) {
    const SignEntry& f = gSignTable[i];
    Console_Print("    FW[%d]: %s\n", i, f.Path);
    Console_Print("           SPI_0x%06X ~ 0x%06X, Length=0x%06X, Ver=0x%X\n", f.SpiAddress, f.SpiAddress + f.Length,
                  f.Length, f.Version);
    // File entries hold address, version and padded length; the copy entries below hold source,
    // destination and length.
    Put_Entry(h + ECDSA_HDR_FW_ENTRIES + ECDSA_ENTRY_SIZE * i, f.SpiAddress, f.Version, f.Length);
  }
  Console_Print("\n    ----- Copy_FW_Setting -----\n");
  for (uint8_t i = 0; i < ECDSA_COPY_ENTRIES; ++i) {
    const CopyEntry& c = gCopyTable[i];
    // An empty copy slot keeps its zero entry and prints nothing.
    if (c.Length == 0) continue;
    Put_Entry(h + ECDSA_HDR_COPY_ENTRIES + ECDSA_ENTRY_SIZE * i, c.From, c.To, c.Length);
    Console_Print("    Copy[%d]: From_0x%06X_To_0x%08X, Length=0x%06X", i, c.From, c.To, c.Length);
    Judge_Copy_Source(c, count);
  }
  std::memcpy(header, h, ECDSA_HEADER_SIZE);
  return result;
}

int SCYIC_Create_ECDSA_Image_From_FW(WINUSB_INTERFACE_HANDLE handle, uint8_t mode) {
  SYSTEMTIME today = {};
  GetLocalTime(&today);
  Console_Print("    SCYIC-Create_ECDSA_Image_From_FW, Mode: 0x%02X\n", mode);
  // Zero-filled, so the padding after each file is zeros in both the digest and the image.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[ECDSA_DATA_BUFFER_SIZE]());
  std::unique_ptr<uint8_t[]> header(new (std::nothrow) uint8_t[ECDSA_HEADER_SIZE]());
  if (!data || !header) return 0;

  Console_Print(CustomerId == CUSTOMER_TESK ? "\n##### QZ-TESK KEY #####\n\n" : "\n##### DEFAULT KEY #####\n\n");
  // From here on, every return wipes the key.
  SigningKey key;
  if (!Signing_Key_Load(CustomerId, key.D)) {
    Console_Print("    Signing_Key_File_Error\n");
    return 0;
  }
  // The chip is identified by the upper 16 bits of the second record's ProjectId.
  if (!Chip_Has_Security_Engine(static_cast<uint16_t>(gPdRec[1].ProjectId >> 16))) {
    Console_Print("Protection : Not_SCYIC_Chip.\n");
    return 0;
  }
  // Checked before the loop, because the header holds at most ECDSA_MAX_SIGN_FILES file entries.
  if (SignDeviceCnt > ECDSA_MAX_SIGN_FILES) {
    Console_Print("    Total_Sign_Device_Over\n");
    return 0;
  }

  uint32_t offset = 0;
  for (uint8_t i = 0; i < SignDeviceCnt; ++i) {
    SignEntry& entry = gSignTable[i];
    HostFile file = Open_Input_File(entry.Path, "rb");
    const int64_t length = file ? Host_File_Length(file.get()) : -1;
    if (length < 0) {
      Console_Print("    Sign [%d] Bin Open Error\n", i);
      return 0;
    }
    Console_Print("    FW_%d_Original_Length = 0x%X\n", i, static_cast<uint32_t>(length));
    // The image goes into the security zone: data that would make it larger is refused before
    // anything is signed. The zone's data room is whole sectors, so the padding never crosses it.
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(length) > kZoneDataRoom) {
      Console_Print("    Sum_of_BinFile_Size_Over\n");
      return 0;
    }
    const uint32_t fileLength = static_cast<uint32_t>(length);
    if (std::fread(data.get() + offset, 1, fileLength, file.get()) != fileLength) {
      Console_Print("    Sign [%d] Bin Open Error\n", i);
      return 0;
    }
    // The file's bytes go to Add_Hub_Header2, along with the room left in the buffer, before its
    // length is rounded and before anything is hashed.
    Add_Hub_Header2(data.get() + offset, ECDSA_DATA_BUFFER_SIZE - offset);
    // Rounds up to the next multiple of ECDSA_DATA_ALIGN; with 0x1000, 0x1234 becomes 0x2000. A
    // length that is already a multiple is kept and not printed.
    uint32_t rounded = fileLength;
    if (rounded % ECDSA_DATA_ALIGN) {
      rounded = (rounded / ECDSA_DATA_ALIGN + 1) * ECDSA_DATA_ALIGN;
      Console_Print("    FW_%d_Modified_Length = 0x%X\n", i, rounded);
    }
    // The padded length is recorded, and the header entries and the copy check rely on it.
    entry.SpiAddress = SCY_DATA_START + offset;
    entry.Length = rounded;
    offset += rounded;
  }

  const uint32_t total = offset;
  uint8_t e[32] = {};
  uint8_t r[32] = {};
  uint8_t s[32] = {};
  uint8_t q[64] = {};
  // Any failed step would leave an image that can never pass the device's check: none is written.
  if (SHA256_Exec_From_Buffer(handle, data.get(), total * 8, e, DbgMsg) != 1) return 0;
  // A null nonce makes the signer derive k from the key and the digest. The signature values are
  // dumped only when DbgMsg has a bit set above bit 0.
  if (ECDSA_sign_nistp256(handle, e, 1, key.D, nullptr, r, s, static_cast<uint8_t>(DbgMsg >> 1)) != 1) return 0;
  // The public key is computed outside the header so the signature can be verified with it before
  // anything is written.
  if (ECDSA_Public_Key(handle, key.D, q) != 1 || !P256_Public_Key_Valid(q)) return 0;
  if (DbgMsg) {
    Console_Print("    PUB_X");
    Print_Hex_Bytes(q, 32);
    Console_Print("    PUB_Y");
    Print_Hex_Bytes(q + 32, 32);
  }
  if (ECDSA_verify_nistp256(handle, e, 1, q, r, s, 0) != 1) return 0;
  const int result = Build_ECDSA_Image_Header(handle, total, e, key.D, r, s, header.get());
  if (result != 1) return 0;

  char name[32];
  // The name comes from the date read at the start, written as a zero-padded year, month and day.
  std::snprintf(name, sizeof name, "ECDSAImg_%04d%02d%02d.bin", today.wYear, today.wMonth, today.wDay);
  ReplacingFile out(name);
  if (!out.Opened()) {
    Console_Print("  ECDSAImg_yyyymmdd.bin Open Error\n");
    return 0;
  }
  // The header followed by the total padded data bytes.
  std::vector<uint8_t> image(header.get(), header.get() + ECDSA_HEADER_SIZE);
  image.insert(image.end(), data.get(), data.get() + total);
  // The Output line names a file that is in place, never one that failed.
  if (out.Commit(image.data(), image.size()) != 1) {
    Console_Print("  ECDSAImg_yyyymmdd.bin Write Error: %s\n", std::strerror(out.Error));
    return 0;
  }
  // The size is printed in whole KB, rounded down: 0x2000 data bytes plus the header print 12.
  Console_Print("    Output=%s, Size=%dKB\n", name, static_cast<int>((total + ECDSA_HEADER_SIZE) / 1024));
  return 1;
}
