#include "flows/function_test.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "protocol/i2c_expander.h"
#include "protocol/register_map.h"
#include "protocol/security_engine.h"
#include "protocol/signed_image_format.h"
#include "protocol/spi_command_table.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "base/base64.h"
#include "base/checksum.h"
#include "base/print.h"
#include "base/settings.h"
#include "transport/vendor_request.h"
#include "flash/flash_size.h"
#include "flash/fw_update_steps.h"
#include "flash/spi_flash.h"
#include "security/ecdsa_image.h"
#include "security/security_commands.h"
#include "security/sha256_engine.h"
#include "target/unlock.h"
#include "flows/pd_backup.h"
#include "flows/run_flow.h"
#include "flows/security_zone.h"

namespace {

constexpr int kEnginePolls = 10;
constexpr DWORD kEnginePollMs = 1000;
constexpr DWORD kI2cLevelMs = 3000;
constexpr int kI2cPasses = 6;

// The flash range the SHA tests hash: RangeStart 0x00020000, RangeEnd 0x0002C800, big-endian.
constexpr uint8_t kShaRangeBlock[CMD_SHA256_RANGE_LENGTH] = {0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0xC8, 0x00};

// The signed data the zone tests name: DataStart 0x00050000, DataEnd 0x0006F000, SignatureAddress
// 0x0004F040, then 20 zero bytes; its first 8 bytes serve as a hash range.
constexpr uint8_t kSecurityParamBlock[SCY_PARAM_BLOCK_LENGTH] = {0x00, 0x05, 0x00, 0x00, 0x00, 0x06,
                                                                0xF0, 0x00, 0x00, 0x04, 0xF0, 0x40};

// What test 0x8A dumps when the verification fails, in this order, with its labels.
struct VerifyRegister {
  uint16_t Reg;
  const char* Label;
};
constexpr VerifyRegister kVerifyDump[] = {
    {REG_SHA_DIGEST, "      SHA"},    {REG_HW_VERIFY_SIG_R, "    SIG_R"}, {REG_HW_VERIFY_SIG_S, "    SIG_S"},
    {REG_HW_VERIFY_PUB_X, "    Pub_X"}, {REG_HW_VERIFY_PUB_Y, "    Pub_Y"}, {REG_HW_VERIFY_W, "        W"},
    {REG_HW_VERIFY_U1, "       U1"},   {REG_HW_VERIFY_U2, "       U2"},   {REG_HW_VERIFY_QX, "       Qx"},
    {REG_HW_VERIFY_QY, "       Qy"},
};

constexpr int kUpdatePolls = 100;
constexpr DWORD kUpdatePollMs = 3000;

void Dump_Verify_Registers(WINUSB_INTERFACE_HANDLE handle) {
  for (const VerifyRegister& r : kVerifyDump) {
    uint8_t value[32] = {};
    Read_Reg_Block(handle, r.Reg, value, sizeof value, DbgMsg);
    Console_Print("%s", r.Label);
    Print_Hex_Bytes(value, sizeof value);
  }
}

int Hardware_Verify(WINUSB_INTERFACE_HANDLE handle) {
  Console_Print("## SCYIC_HW_ECDSA_VERIFY_EXE ##\n");
  // After a command that did not arrive the verdict register still holds the last check's verdict
  // (or one over another range): nothing read then is this check's.
  if (Call_SHA256_Set(handle, kSecurityParamBlock, CMD_SHA256_RANGE_LENGTH, DbgMsg) != 1 ||
      Call_ECDSA_Verify(handle, kSecurityParamBlock, sizeof kSecurityParamBlock, DbgMsg) != 1)
    return 0;
  uint8_t verdict = 0;
  int read = 0;
  for (int poll = 0; poll < kEnginePolls && verdict == 0; ++poll) {
    Sleep(kEnginePollMs);
    read = Read_Reg(handle, REG_HW_VERIFY_RESULT, &verdict, DbgMsg);
  }
  if (verdict & 0x01) {
    Console_Print("    HW_ECDSA_VERIFY_SUCCESS.\n");
    return read;
  }
  if (verdict != 0) Console_Print("    HW_ECDSA_VERIFY_Fail_%02X.\n", verdict);
  if (verdict != 0 || !read) Dump_Verify_Registers(handle);
  // Ten polls without a verdict are no valid signature either.
  return 0;
}

// 1 only for a check that finished without an error code; the state lines show the verdict. A
// check that is still busy refuses the test (*busy) before anything is sent.
int Security_Update_Check(WINUSB_INTERFACE_HANDLE handle, bool* busy) {
  Console_Print("## SCYIC_SCY_UPD_TEST_EXE ##\n");
  uint8_t state = 0;
  // A state that could not be read may be a busy one: no check is started on it.
  if (Read_Reg(handle, REG_SCY_UPDATE_STATE, &state, 1) != 1) return 0;
  if (state != SCY_STATE_IDLE && !(state & SCY_STATE_FINISHED)) {
    Console_Print("    SCY_UPD_FSM_Busy.\n");
    *busy = true;
    return 0;
  }
  // Without the command the state would still show the last check's verdict.
  if (Call_SCY_Update(handle, kSecurityParamBlock, sizeof kSecurityParamBlock, DbgMsg) != 1) return 0;
  int read = 0;
  for (int pass = 0; pass < kUpdatePolls; ++pass) {
    Sleep(kUpdatePollMs);
    state = 0;
    read = Read_Reg(handle, REG_SCY_UPDATE_STATE, &state, 1);
    if (state & SCY_STATE_FINISHED) break;
  }
  return read && (state & SCY_STATE_FINISHED) && !(state & SCY_STATE_ERROR_MASK) ? 1 : 0;
}

}  // namespace

int IPV4_Test() {
  Console_Print("---------- IPV4_Test ----------\n");
  // Version 4, header length 5, total length 28, identification 0x7468, TTL 0x80, UDP, checksum
  // field 0, source and destination addresses.
  constexpr uint8_t kHeader[20] = {0x45, 0x00, 0x00, 0x1C, 0x74, 0x68, 0x00, 0x00, 0x80, 0x11,
                                   0x00, 0x00, 0xC0, 0xA8, 0x64, 0x01, 0xAB, 0x46, 0x9C, 0xE9};
  Console_Print("    Test_a: 0x%X\n", IP_CheckSum(kHeader, sizeof kHeader));
  uint16_t words[sizeof kHeader / 2];
  std::memcpy(words, kHeader, sizeof kHeader);
  Console_Print("    Test_b: 0x%X\n\n", IP_CheckSum_Htons(words, sizeof kHeader));
  return 1;
}

int SCYIC_2nd_SPI_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number) {
  Console_Print("    SCYIC_2nd_SPI_Test, Function: 0x%02X\n", number);
  uint8_t buffer[32];
  std::memset(buffer, 0x55, sizeof buffer);
  switch (number) {
    case 0x80:
      Console_Print("    Select_1st_SPI\n");
      return Write_Reg(handle, REG_SPI_PORT_SELECT, 0, DbgMsg);
    case 0x81:
      Console_Print("    Select_2nd_SPI\n");
      return Write_Reg(handle, REG_SPI_PORT_SELECT, 1, DbgMsg);
    case 0x82: {
      int result = 0;
      for (uint32_t address : {0x000000u, 0x002111u, 0x021003u}) {
        result = SPI_Read_Data(handle, SPI_OP_READ_DATA, address, 0, 4, buffer);
        Console_Print("\t Read_Addr_0x%06X = %02X,%02X,%02X,%02X\n", address, buffer[0], buffer[1], buffer[2],
                      buffer[3]);
      }
      return result;
    }
    default:
      return 0;
  }
}

int SCYIC_HW_SHA256_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number) {
  if (number == 0x87) {
    Console_Print("## SCYIC_HW_SHA256_Set ##\n");
    return Call_SHA256_Set(handle, kShaRangeBlock, sizeof kShaRangeBlock, DbgMsg);
  }
  if (number != 0x88) return 0;
  Console_Print("## SCYIC_HW_SHA256_EXE ##\n");
  // Without the command the digest register holds the last hash's digest: none is shown as this one.
  if (Call_SHA256_Exe(handle, kShaRangeBlock, sizeof kShaRangeBlock, DbgMsg) != 1) return 0;
  bool ready = false;
  for (int poll = 0; poll < kEnginePolls && !ready; ++poll) {
    Sleep(kEnginePollMs);
    uint8_t control = 0;
    Read_Reg(handle, REG_SHA_CONTROL, &control, DbgMsg);
    ready = (control & SHA_CONTROL_READY) != 0;
  }
  // What a failed read leaves shown: the range block that went out, then zeros.
  uint8_t digest[32] = {};
  std::memcpy(digest, kShaRangeBlock, sizeof kShaRangeBlock);
  const int read = Read_Reg_Block(handle, REG_SHA_DIGEST, digest, sizeof digest, DbgMsg);
  Console_Print("SHA Result");
  Print_Hex_Bytes(digest, sizeof digest);
  // A digest read from an engine that never got ready is not the range's digest.
  return read && ready ? 1 : 0;
}

int SCYIC_HW_ECDSA_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number) {
  const uint32_t start = Seconds_Of_Day();
  int result = 0;
  switch (number) {
    case 0x89:
      Console_Print("## SCYIC_HW_ECDSA_SIGN_EXE ##\n");
      break;
    case 0x8A:
      result = Hardware_Verify(handle);
      break;
    case 0x8B: {
      bool busy = false;
      result = Security_Update_Check(handle, &busy);
      if (busy) return 0;  // without the time line
      break;
    }
    default:
      break;
  }
  Print_Use_Time(start);
  return result;
}

int Function_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t number) {
  Console_Print("Function_Test_0x%02X\n", number);
  switch (number) {
    case 0x01: return Text_File_To_Base64();
    case 0x02: return Base64_File_To_Text();
    case 0x03: return IPV4_Test();
    case 0x04: return Coeficient_Test(3);
    case 0x80:
    case 0x81:
    case 0x82: return SCYIC_2nd_SPI_Test(handle, number);
    case 0x83: {
      uint8_t digest[32] = {};
      return SHA256_Calculate_From_BinFile(handle, digest);
    }
    case 0x84: return SCYIC_Create_ECDSA_Image_From_FW(handle, 1);
    case 0x85: return SCYIC_Download_ECDSA_Image(handle, 1, 0);
    case 0x86: return PD_Flash2_Dump(handle, 1, 4, 0);
    case 0x87:
    case 0x88: return SCYIC_HW_SHA256_Test(handle, number);
    case 0x89:
    case 0x8A:
    case 0x8B: return SCYIC_HW_ECDSA_Test(handle, number);
    case 0x8C: return SCYIC_Erase_Zone(handle, 1, 0);
    case 0x8D: return SCYIC_ECDSA_Update(handle, 1, 0);
    case 0x90: return SPI_Write_Status(handle, 0, 0, 1);
    case 0x91: return static_cast<int>(Check_Flash_Size(handle, 0, 0, 1));
    case 0x92: return Math_Challenge_Exe(handle, NeedMathChallenge);
    default:
      Console_Print("dev_handle = %X\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)));
      return 0;
  }
}

int I2C_Test(WINUSB_INTERFACE_HANDLE handle, uint8_t mode) {
  Console_Print("    I2C_Test_Mode 0x%X\n", mode);
  int result = 0;
  for (int pass = 0; pass < kI2cPasses; ++pass) {
    const uint8_t level = static_cast<uint8_t>(pass & 1);
    Console_Print(level ? "Set High for 3 seconds.\n" : "Set Low for 3 seconds.\n");
    uint8_t configure[3] = {I2C_EXPANDER_ADDRESS, I2C_EXPANDER_CONFIG, I2C_EXPANDER_PIN0_OUTPUT};
    I2C_WriteCmd(handle, REQ_I2C_WRITE, sizeof configure, configure);
    uint8_t drive[3] = {I2C_EXPANDER_ADDRESS, I2C_EXPANDER_OUTPUT, level};
    result = I2C_WriteCmd(handle, REQ_I2C_WRITE, sizeof drive, drive);
    Sleep(kI2cLevelMs);
  }
  return result;
}
