// The security engine of the chips that carry one (chip 0x0107): the ECC unit for P-256, the
// SHA-256 unit and the random generator, driven through their registers as the device does.
//
// The arithmetic is OpenSSL's; the SHA unit compresses with its own step so that its digest
// register shows the state after every block. Each command keeps its unit busy for a while on
// the one clock, so the host's status polls see it working. The generator is seeded (simulator
// file key TrngSeed), so runs repeat.
//
// The request log never holds the engine's numbers: the data of every request that touches the
// operand or result registers or the generator's output is logged as withheld, since a host
// signing on the engine passes its key and nonce through them.
#pragma once

#include <cstdint>
#include <vector>

#include "sim_request.h"

namespace sim {

// Busy time of each command, microseconds: a few of the host's 1 ms polls for a point
// multiplication, none for the short ones.
constexpr uint64_t ECC_POINT_MULT_US = 6000;
constexpr uint64_t ECC_POINT_ADD_US = 1200;
constexpr uint64_t ECC_MOD_INV_US = 1500;
constexpr uint64_t ECC_MOD_MULT_US = 200;
constexpr uint64_t ECC_MOD_ADD_US = 100;
constexpr uint64_t SHA_BLOCK_US = 20;

// Values of the EccStuck and ShaStuck keys.
constexpr uint8_t ENGINE_STUCK_NONE = 0;
constexpr uint8_t ENGINE_STUCK_START = 1;    // the clear (ECC) or the start (SHA) never completes
constexpr uint8_t ENGINE_STUCK_COMMAND = 2;  // every other command (or block) never completes

struct SecurityEngine {
  // As the simulator file sets them.
  uint8_t EccStuck = ENGINE_STUCK_NONE;
  uint8_t ShaStuck = ENGINE_STUCK_NONE;
  uint32_t ScyCheckSeconds = 12;  // busy time of the device's check of the security zone
  bool EccDone = false;
  uint64_t EccReadyAtUs = 0;
  bool ShaArmed = false;    // 0 written: the next 1 starts a message
  bool ShaStarted = false;
  bool ShaReady = false;
  uint64_t ShaReadyAtUs = 0;
  uint32_t ShaState[8] = {};
  uint32_t ShaRangeStart = 0;  // the flash range of the last CMD_SHA256_SET or _EXE
  uint32_t ShaRangeEnd = 0;
  bool TrngArmed = false;
  uint64_t TrngState = 0;
  // The device's check of the security zone, started by the update command.
  bool ScyChecking = false;
  uint64_t ScyDoneAtUs = 0;
  uint8_t ScyVerdict = 0;
  // The hardware verification of a signature in the flash (CMD_ECDSA_VERIFY).
  bool Verifying = false;
  uint64_t VerifyDoneAtUs = 0;
  uint8_t VerifyVerdict = 0;
};

// The verification's busy time, and the verdicts it leaves in REG_HW_VERIFY_RESULT (0 while it
// runs): bit 0 valid, any other value a failure.
constexpr uint64_t ECDSA_VERIFY_US = 1500000;
constexpr uint8_t VERIFY_VALID = 0x01;
constexpr uint8_t VERIFY_ERROR_SIGNATURE = 0x02;  // r or s out of range, or Q's x is not r
constexpr uint8_t VERIFY_ERROR_RANGE = 0x04;      // the block's addresses lie outside the flash
constexpr uint8_t VERIFY_ERROR_KEY = 0x08;        // the public key is not a point of the curve

// Error codes the device's check of the security zone shows in bits 0-5 of its finished state.
constexpr uint8_t SCY_ERROR_RANGE = 0x01;      // the block's addresses lie outside the flash
constexpr uint8_t SCY_ERROR_DIGEST = 0x02;     // the data's SHA-256 is not the header's digest
constexpr uint8_t SCY_ERROR_KEY_DIGEST = 0x03; // the public key's SHA-256 is not the header's
constexpr uint8_t SCY_ERROR_SIGNATURE = 0x04;  // the signature does not verify under the key

// Whether the log keeps no data for this request (see above).
bool Log_Withholds_Data(RequestKind kind, const usb::SetupPacket& setup);

// Every power-on starts the generator afresh from its seed, so a run is repeatable.
void Security_Power_On(SecurityEngine& engine, uint64_t trng_seed);
// The engine's registers with an effect (in the device's register file); false for every other
// register.
bool Security_Read(SecurityEngine& engine, std::vector<uint8_t>& regs, uint16_t reg, uint8_t* value);
bool Security_Write(SecurityEngine& engine, std::vector<uint8_t>& regs, uint16_t reg, uint8_t value);

// The security commands on the flash of the first SPI port. A chip without the engine (null)
// takes them without effect.
Outcome Sha_Range_Command(SecurityEngine* engine, std::vector<uint8_t>& regs, const std::vector<uint8_t>& flash,
                          RequestKind kind, const usb::SetupPacket& setup, const uint8_t* data);
Outcome Security_Update_Command(SecurityEngine* engine, std::vector<uint8_t>& regs,
                                const std::vector<uint8_t>& flash, const usb::SetupPacket& setup, const uint8_t* data);
Outcome Ecdsa_Verify_Command(SecurityEngine* engine, std::vector<uint8_t>& regs, const std::vector<uint8_t>& flash,
                             const usb::SetupPacket& setup, const uint8_t* data);

}  // namespace sim
