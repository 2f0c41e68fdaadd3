#include "security/sha256_engine.h"

#include <cstring>
#include <new>
#include <vector>

#include "protocol/security_engine.h"
#include "base/host_file.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "security/ecc_engine.h"

namespace {

// The padded message in a zero-filled buffer of exactly its padded length (at most 1 MB); an
// empty vector when the memory is not there.
std::vector<uint8_t> Padded_Message(const uint8_t* data, uint32_t length) {
  std::vector<uint8_t> buffer;
  const uint64_t total = Sha256_Padded_Length(length);
  try {
    buffer.assign(total, 0);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (length) std::memcpy(buffer.data(), data, length);
  buffer[length] = 0x80;
  const uint32_t bits = length * 8;
  for (int i = 0; i < 4; ++i) buffer[total - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  return buffer;
}

void Print_Head(const std::vector<uint8_t>& buffer) {
  for (uint32_t offset = 0; offset < 40; offset += 8) {
    const uint8_t* b = buffer.data() + offset;
    Console_Print("    Buf%02X = %02X %02X %02X %02X - %02X %02X %02X %02X\n", offset, b[0], b[1], b[2], b[3], b[4],
                  b[5], b[6], b[7]);
  }
}

// Start, every block in order, then the digest; every engine call with verbose 0.
int Engine_Run(WINUSB_INTERFACE_HANDLE handle, const std::vector<uint8_t>& message, uint8_t digest[32],
               bool progress) {
  int result = SHA256_Initial(handle, 0);
  if (result != 1) {
    Console_Print("Initial Fail\n");
    return result;
  }
  const uint64_t total = message.size();
  for (uint64_t sent = 0; sent < total;) {
    result = SHA256_Update(handle, message.data() + sent, 0);
    if (result != 1) {
      Console_Print("Update Fail\n");
      return result;
    }
    sent += SHA_BLOCK_LENGTH;
    if (progress && sent % 1024 == 0) Console_Print("\r    reading...%02d%%", static_cast<int>(100 * sent / total));
  }
  if (progress) Console_Print("\r                    \r");
  return Read_Reg_Block(handle, REG_SHA_DIGEST, digest, SHA_DIGEST_LENGTH, 0);
}

}  // namespace

uint64_t Sha256_Padded_Length(uint64_t length) {
  uint64_t pad = 64 - length % 64;
  if (pad < 9) pad += 64;
  return length + pad;
}

int SHA256_Initial(WINUSB_INTERFACE_HANDLE handle, uint8_t verbose) {
  if (verbose) Console_Print("## SHA256-Initial ##\n");
  uint8_t value = 0;
  // A failed read writes nothing: a guessed value could clear another unit's enable bit. A write
  // that did not go through fails the start: the unit would go on with the last message, and its
  // ready bit would still say so.
  if (Read_Reg(handle, REG_CRYPTO_ENABLE, &value, verbose) &&
      !Write_Reg(handle, REG_CRYPTO_ENABLE, static_cast<uint8_t>(value | CRYPTO_ENABLE_SHA), verbose))
    return 0;
  if (!Write_Reg(handle, REG_SHA_CONTROL, SHA_CONTROL_STOP, verbose) ||
      !Write_Reg(handle, REG_SHA_CONTROL, SHA_CONTROL_START, verbose))
    return 0;
  if (Engine_Poll(handle, REG_SHA_CONTROL, SHA_CONTROL_READY, verbose)) return 1;
  Console_Print("## SHA256_Init_Timeout ##\n");
  return 0;
}

int SHA256_Update(WINUSB_INTERFACE_HANDLE handle, const uint8_t block[64], uint8_t verbose) {
  // A half that did not arrive leaves the last block's bytes in its registers, and a command that
  // did not arrive leaves the ready bit of the block before: either way the digest would be that
  // of another message, so the block fails.
  if (!Write_Reg_Block(handle, REG_SHA_INPUT_LO, block, 32, verbose) ||
      !Write_Reg_Block(handle, REG_SHA_INPUT_HI, block + 32, 32, verbose) ||
      !Write_Reg(handle, REG_SHA_CONTROL, SHA_CONTROL_BLOCK, verbose))
    return 0;
  if (Engine_Poll(handle, REG_SHA_CONTROL, SHA_CONTROL_READY, verbose)) return 1;
  Console_Print("## SHA256_Update_Timeout ##\n");
  return 0;
}

int SHA256_Exec_From_Buffer(WINUSB_INTERFACE_HANDLE handle, const uint8_t* data, uint32_t bits,
                            uint8_t digest[32], uint8_t verbose) {
  Console_Print("## SHA256-Exec_From_Buffer ##\n");
  if (bits % 8) {
    Console_Print("    BinFile_Size_Error_1\n");
    return 0;
  }
  const uint32_t length = bits / 8;
  if (Sha256_Padded_Length(length) > SHA_WORK_BUFFER_SIZE) {
    Console_Print("    BinFile_Size_Error_2\n");
    return 0;
  }
  if (length > SHA_MAX_MESSAGE_LENGTH) {
    Console_Print("    Add_Check_For_Compiler.\n");
    return 0;
  }
  std::vector<uint8_t> message = Padded_Message(data, length);
  if (message.empty()) return 0;
  if (verbose) {
    Console_Print("    Modified_Length = 0x%X\n", static_cast<unsigned>(message.size()));
    Print_Head(message);
  }
  return Engine_Run(handle, message, digest, true);
}

int SHA256_Calculate_From_BinFile(WINUSB_INTERFACE_HANDLE handle, uint8_t digest[32]) {
  Console_Print("## SHA256-Calculate_From_BinFile ##\n");
  HostFile file = Open_Input_File(HashFilePath, "rb");
  const int64_t length = file ? Host_File_Length(file.get()) : -1;
  if (length < 0) {
    Console_Print("    Hash File Path Open Error\n");
    return 0;
  }
  Console_Print("    DataBuffer Size = 0x%X\n", SHA_WORK_BUFFER_SIZE);
  Console_Print("    Original Length = 0x%llX\n", static_cast<unsigned long long>(length));
  if (length > SHA_WORK_BUFFER_SIZE) {
    Console_Print("    BinFile Size Error 1\n");
    return 0;
  }
  std::vector<uint8_t> content(static_cast<size_t>(length));
  if (length && std::fread(content.data(), 1, content.size(), file.get()) != content.size()) {
    Console_Print("    Hash File Path Open Error\n");
    return 0;
  }
  file.reset();
  Console_Print("    Example 3: Input File = %s\n", HashFilePath);
  if (Sha256_Padded_Length(content.size()) >= SHA_WORK_BUFFER_SIZE) {
    Console_Print("    BinFile Size Error 2\n");
    return 0;
  }
  std::vector<uint8_t> message = Padded_Message(content.data(), static_cast<uint32_t>(content.size()));
  if (message.empty()) return 0;
  Console_Print("    Modified Length = 0x%X\n", static_cast<unsigned>(message.size()));
  Print_Head(message);
  const int result = Engine_Run(handle, message, digest, false);
  if (result == 1) {
    Console_Print("SHA Result");
    Print_Hex_Bytes(digest, SHA_DIGEST_LENGTH);
  }
  return result;
}

void SHA256_MCT_Inner_Loop(WINUSB_INTERFACE_HANDLE handle, uint8_t skip, const uint8_t seed[32], uint8_t out[32]) {
  if (skip) return;
  // MD[i-3], MD[i-2], MD[i-1] side by side: the message of step i.
  uint8_t window[96];
  for (int i = 0; i < 3; ++i) std::memcpy(window + 32 * i, seed, 32);
  uint8_t last[32];
  std::memcpy(last, seed, 32);
  for (int i = 3; i < 1003; ++i) {
    uint8_t md[32];
    if (SHA256_Exec_From_Buffer(handle, window, 768, md, 0) != 1) break;
    std::memcpy(last, md, 32);
    std::memmove(window, window + 32, 64);
    std::memcpy(window + 64, md, 32);
  }
  std::memcpy(out, last, 32);
}

void Run_Monte_Carlo_Test_100_Cycles(WINUSB_INTERFACE_HANDLE handle, uint8_t skip, uint8_t seed[32]) {
  if (skip) return;
  Console_Print("\tRun_Monte_Carlo_Test_100_Cycles\n");
  for (int j = 0; j < 100; ++j) {
    uint8_t md[32] = {};
    SHA256_MCT_Inner_Loop(handle, 0, seed, md);
    Console_Print("\tCOUNT = %2d\n", j);
    Print_Hex_Bytes(md, 32);
    std::memcpy(seed, md, 32);
  }
}
