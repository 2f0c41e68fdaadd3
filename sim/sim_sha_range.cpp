// The security commands that hash a flash range: CMD_SHA256_SET keeps the range, CMD_SHA256_EXE
// has the device's firmware hash it on the SHA unit and leave the digest in REG_SHA_DIGEST.
//
// The block is RangeStart and RangeEnd, big-endian; the range is read from the flash on the first
// SPI port, addresses wrapping at its size, and an end at or below the start is an empty message;
// a range longer than the flash is cut at the flash size.
// The unit is busy for one block time per 64 bytes, then shows ready; with ShaStuck=command it
// never does. A chip without the engine takes the commands without effect.
#include <openssl/evp.h>

#include <algorithm>

#include "protocol/register_map.h"
#include "protocol/security_engine.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "sim_security.h"

namespace sim {
namespace {

uint32_t Big_Endian(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

Outcome Sha_Range_Command(SecurityEngine* engine, std::vector<uint8_t>& regs, const std::vector<uint8_t>& flash,
                          RequestKind kind, const usb::SetupPacket& setup, const uint8_t* data) {
  if (setup.Length != CMD_SHA256_RANGE_LENGTH) return Outcome::Stall;
  if (!engine) return Outcome::Ok;
  SecurityEngine& e = *engine;
  const uint32_t start = Big_Endian(data), end = Big_Endian(data + 4);
  e.ShaRangeStart = start;
  e.ShaRangeEnd = end;
  if (kind != RequestKind::Sha256Exe) return Outcome::Ok;

  // The unit reads the flash once at most: a longer range (0 to 0xFFFFFFFF is 4 GB) ends after
  // as many bytes as the flash holds.
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(end > start ? end - start : 0, flash.size()));
  std::vector<uint8_t> message(length);
  for (uint32_t i = 0; i < length; ++i) message[i] = flash[(start + i) % flash.size()];
  if (!EVP_Digest(message.data(), message.size(), regs.data() + REG_SHA_DIGEST, nullptr, EVP_sha256(), nullptr))
    std::fill(regs.begin() + REG_SHA_DIGEST, regs.begin() + REG_SHA_DIGEST + SHA_DIGEST_LENGTH, 0);
  // The message is the firmware's own: a block sequence of the host's is over.
  e.ShaArmed = false;
  e.ShaStarted = false;
  e.ShaReady = e.ShaStuck != ENGINE_STUCK_COMMAND;
  e.ShaReadyAtUs = Clock_Now_Us() + (static_cast<uint64_t>(length) / SHA_BLOCK_LENGTH + 1) * SHA_BLOCK_US;
  return Outcome::Ok;
}

}  // namespace sim
