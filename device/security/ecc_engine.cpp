#include "security/ecc_engine.h"

#include "protocol/security_engine.h"
#include "base/print.h"
#include "transport/vendor_request.h"

namespace {

struct EccOperation {
  const char* Banner;
  uint8_t Code;
  int Operands;  // written to A, B, C, D in that order
  bool Point;    // the result has a Y as well
  const char* Timeout;
};

constexpr EccOperation kMult{"## ECC-Mult ##\n", ECC_CMD_POINT_MULT, 3, true, "## ECC_Mult_TOUT ##\n"};
constexpr EccOperation kAdd{"## ECC-Add ##\n", ECC_CMD_POINT_ADD, 4, true, "## ECC_Add_TOUT ##\n"};
constexpr EccOperation kModAdd{"## Modul-Add ##\n", ECC_CMD_MOD_ADD, 2, false, "## ECC_Mod_Add_TOUT ##\n"};
constexpr EccOperation kModSub{"## Modul-Sub ##\n", ECC_CMD_MOD_SUB, 2, false, "## ECC_Mod_Sub_TOUT ##\n"};
constexpr EccOperation kModInv{"## Modul-INV ##\n", ECC_CMD_MOD_INV, 1, false, "## ECC_Mod_INV_TOUT ##\n"};
constexpr EccOperation kModMult{"## Modul-Mult ##\n", ECC_CMD_MOD_MULT, 2, false, "## ECC_Mod_Mul_TOUT ##\n"};

constexpr uint16_t kOperandRegs[4] = {REG_ECC_OPERAND_A, REG_ECC_OPERAND_B, REG_ECC_OPERAND_C, REG_ECC_OPERAND_D};

int Engine_Command(WINUSB_INTERFACE_HANDLE handle, const EccOperation& op, const uint8_t* const operands[4],
                   uint8_t* outX, uint8_t* outY, uint8_t verbose) {
  if (verbose) Console_Print("%s", op.Banner);
  if (!ECDSA_IP_Initial(handle, verbose)) return 0;
  // An operand that did not arrive leaves the last command's number in its register: the result
  // would be made from that, so the command is not started.
  for (int i = 0; i < op.Operands; ++i)
    if (!Write_Reg_Block(handle, kOperandRegs[i], operands[i], ECC_NUMBER_LENGTH, verbose)) return 0;
  // A command that never reached the unit would be answered by the clear's done bit and zeros.
  if (!Write_Reg(handle, REG_ECC_COMMAND, op.Code, verbose)) return 0;
  if (!Engine_Poll(handle, REG_ECC_STATUS, ECC_STATUS_DONE, verbose)) {
    Console_Print("%s", op.Timeout);
    return 0;
  }
  // Both halves of a point must arrive: a Y read that works after a failed X read is no result.
  int ok = Read_Reg_Block(handle, REG_ECC_RESULT_X, outX, ECC_NUMBER_LENGTH, verbose);
  if (op.Point) ok &= Read_Reg_Block(handle, REG_ECC_RESULT_Y, outY, ECC_NUMBER_LENGTH, verbose);
  return ok;
}

// Sets an enable bit without touching the others. When the register cannot be read, the last
// value read (if any) stands in for it; with none, nothing is written, since a guess could clear
// the bit of another unit. 0 when the write was made and did not go through.
int Enable_Unit(WINUSB_INTERFACE_HANDLE handle, uint8_t bit, uint8_t* known, bool* haveKnown, uint8_t verbose) {
  uint8_t value = 0;
  if (Read_Reg(handle, REG_CRYPTO_ENABLE, &value, verbose)) {
    *known = value;
    *haveKnown = true;
  }
  if (!*haveKnown) return 1;
  return Write_Reg(handle, REG_CRYPTO_ENABLE, static_cast<uint8_t>(*known | bit), verbose);
}

}  // namespace

int Engine_Poll(WINUSB_INTERFACE_HANDLE handle, uint16_t reg, uint8_t bit, uint8_t verbose) {
  uint8_t status = 0;
  for (int i = 0; i < ENGINE_POLL_READS; ++i) {
    Read_Reg(handle, reg, &status, verbose);
    if (status & bit) return 1;
  }
  return 0;
}

int ECDSA_IP_Initial(WINUSB_INTERFACE_HANDLE handle, uint8_t verbose) {
  uint8_t known = 0;
  bool haveKnown = false;
  // Without the clear the done bit of the last command would pass for the clear's.
  if (!Enable_Unit(handle, CRYPTO_ENABLE_ECC, &known, &haveKnown, verbose) ||
      !Write_Reg(handle, REG_ECC_COMMAND, ECC_CMD_CLEAR, verbose))
    return 0;
  if (Engine_Poll(handle, REG_ECC_STATUS, ECC_STATUS_DONE, verbose)) return 1;
  Console_Print("## ECDSA_IP_Initial_TOUT ##\n");
  return 0;
}

int ECC_Mult(WINUSB_INTERFACE_HANDLE handle, const uint8_t px[32], const uint8_t py[32], const uint8_t k[32],
             uint8_t outX[32], uint8_t outY[32], uint8_t verbose) {
  const uint8_t* const operands[4] = {px, py, k, nullptr};
  return Engine_Command(handle, kMult, operands, outX, outY, verbose);
}

int ECC_Add(WINUSB_INTERFACE_HANDLE handle, const uint8_t p1x[32], const uint8_t p1y[32], const uint8_t p2x[32],
            const uint8_t p2y[32], uint8_t outX[32], uint8_t outY[32], uint8_t verbose) {
  const uint8_t* const operands[4] = {p1x, p1y, p2x, p2y};
  return Engine_Command(handle, kAdd, operands, outX, outY, verbose);
}

int Modul_Add(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], const uint8_t b[32], uint8_t out[32],
              uint8_t verbose) {
  const uint8_t* const operands[4] = {a, b, nullptr, nullptr};
  return Engine_Command(handle, kModAdd, operands, out, nullptr, verbose);
}

int Modul_Sub(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], const uint8_t b[32], uint8_t out[32],
              uint8_t verbose) {
  const uint8_t* const operands[4] = {a, b, nullptr, nullptr};
  return Engine_Command(handle, kModSub, operands, out, nullptr, verbose);
}

int Modul_Mult(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], const uint8_t b[32], uint8_t out[32],
               uint8_t verbose) {
  const uint8_t* const operands[4] = {a, b, nullptr, nullptr};
  return Engine_Command(handle, kModMult, operands, out, nullptr, verbose);
}

int Modul_INV(WINUSB_INTERFACE_HANDLE handle, const uint8_t a[32], uint8_t out[32], uint8_t verbose) {
  const uint8_t* const operands[4] = {a, nullptr, nullptr, nullptr};
  return Engine_Command(handle, kModInv, operands, out, nullptr, verbose);
}

int ECC_Clear_Operands(WINUSB_INTERFACE_HANDLE handle) {
  static const uint8_t kZero[ECC_NUMBER_LENGTH] = {};
  for (int attempt = 0; attempt < ECC_CLEAR_ATTEMPTS; ++attempt) {
    int ok = 1;
    for (uint16_t reg : kOperandRegs) ok &= Write_Reg_Block(handle, reg, kZero, ECC_NUMBER_LENGTH, 0);
    ok &= Write_Reg(handle, REG_ECC_COMMAND, ECC_CMD_CLEAR, 0);
    if (ok) return 1;
  }
  return 0;
}

int Get_TRNG(WINUSB_INTERFACE_HANDLE handle, uint8_t* out, uint8_t count, uint8_t verbose) {
  if (verbose) Console_Print("## Get-TRNG ##");
  if (count == 0) return 0;
  uint8_t known = 0;
  bool haveKnown = false;
  int ok = 1;
  for (int done = 0; done < count;) {
    const uint8_t piece = static_cast<uint8_t>(count - done < REG_TRNG_DATA_LENGTH ? count - done : REG_TRNG_DATA_LENGTH);
    // A start that did not go through leaves the last piece's bytes in the data registers: the
    // same bytes twice are no random bytes.
    ok &= Enable_Unit(handle, CRYPTO_ENABLE_TRNG, &known, &haveKnown, verbose);
    // Nor is a piece from a generator that may never have been enabled: unlike the ECC unit's,
    // its data registers have no done bit that would tell.
    if (!haveKnown) ok = 0;
    ok &= Write_Reg(handle, REG_TRNG_START, TRNG_START_ARM, verbose);
    ok &= Write_Reg(handle, REG_TRNG_START, TRNG_START_RUN, verbose);
    ok &= Read_Reg_Block_Desc(handle, REG_TRNG_DATA_LAST, out + done, piece, verbose);
    done += piece;
  }
  return ok;
}
