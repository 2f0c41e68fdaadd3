/*
 * Simulates the security engine's ECC, SHA and random units and the two flash-signature commands
 * on top of the device's register file. ECC commands run at once through OpenSSL on the P-256
 * group and store their results, while Security_Read hides the done status until the unit's busy
 * time has passed. The verification commands likewise compute their verdict on call and latch it
 * into the result or state register on the first read after the deadline. Register traffic and
 * commands share one SecurityEngine, which Security_Power_On resets. Log_Withholds_Data tells the
 * request log which register ranges carry the engine's numbers.
 */
#include "sim_security.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <algorithm>
#include <memory>

#include "protocol/security_engine.h"
#include "protocol/signed_image_format.h"
#include "protocol/vendor_requests.h"
#include "win32/win_clock.h"
#include "sim_sha256.h"

namespace sim {
namespace {

// Deleters that let unique_ptr free the OpenSSL objects, so every early return in the functions
// below releases what was allocated.
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// Builds the P-256 group once, on the first call (a function-local static), and shares it for the
// program's life; callers pass it to OpenSSL and never free it.
const EC_GROUP* P256() {
  static const std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  return group.get();
}

// The register ranges that carry the engine's numbers.
struct Range {
  // Both bounds are inclusive, as Overlaps compares them.
  uint16_t First, Last;
};
// Operands A to D, both result coordinates and the generator's output; Log_Withholds_Data tests
// each request against these three ranges.
constexpr Range WITHHELD[] = {
    {REG_ECC_OPERAND_A, REG_ECC_OPERAND_D + ECC_NUMBER_LENGTH - 1},
    {REG_ECC_RESULT_X, REG_ECC_RESULT_Y + ECC_NUMBER_LENGTH - 1},
    {REG_TRNG_DATA, REG_TRNG_DATA_LAST},
};

// Advances the state by a fixed step and mixes the new value, so one seed always yields the same
// sequence of draws; each TRNG RUN takes one draw.
uint64_t Next_Random(uint64_t* state) {  // splitmix64
  uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Operands and results as the registers hold them: 32 bytes, most significant first.
Bn Number_At(const std::vector<uint8_t>& regs, uint16_t reg) {
  // Reads ECC_NUMBER_LENGTH bytes starting at reg; a null result (allocation failure) is caught by
  // the callers' checks.
  return Bn(BN_bin2bn(regs.data() + reg, ECC_NUMBER_LENGTH, nullptr));
}

void Store_Number(std::vector<uint8_t>& regs, uint16_t reg, const BIGNUM* value) {
  // A null value, or one too wide for 32 bytes (BN_bn2binpad then returns -1), leaves the number
  // as zero, which is how failed commands report.
  if (!value || BN_bn2binpad(value, regs.data() + reg, ECC_NUMBER_LENGTH) != ECC_NUMBER_LENGTH)
    std::fill(regs.begin() + reg, regs.begin() + reg + ECC_NUMBER_LENGTH, 0);
}

// The engine writes the point at infinity as (0, 0) and reads (0, 0) as it. A point off the curve
// gives null: the command then yields (0, 0).
Point Point_At(const std::vector<uint8_t>& regs, uint16_t x_reg, uint16_t y_reg, BN_CTX* ctx) {
  Point p(EC_POINT_new(P256()));
  Bn x = Number_At(regs, x_reg), y = Number_At(regs, y_reg);
  if (!p || !x || !y) return nullptr;
  if (BN_is_zero(x.get()) && BN_is_zero(y.get())) {
    if (!EC_POINT_set_to_infinity(P256(), p.get())) return nullptr;
    return p;
  }
  // Coordinates that do not form a point of the curve are refused here, so a command on such an
  // operand stores (0, 0).
  if (!EC_POINT_set_affine_coordinates(P256(), p.get(), x.get(), y.get(), ctx) ||
      EC_POINT_is_on_curve(P256(), p.get(), ctx) != 1)
    return nullptr;
  return p;
}

void Store_Point(std::vector<uint8_t>& regs, const EC_POINT* p, BN_CTX* ctx) {
  Bn x(BN_new()), y(BN_new());
  // At infinity, for a null point or on a failed conversion, have is false and both coordinates
  // are written as zero, matching how Point_At reads (0, 0).
  bool have = p && x && y && !EC_POINT_is_at_infinity(P256(), p) &&
              EC_POINT_get_affine_coordinates(P256(), p, x.get(), y.get(), ctx);
  Store_Number(regs, REG_ECC_RESULT_X, have ? x.get() : nullptr);
  Store_Number(regs, REG_ECC_RESULT_Y, have ? y.get() : nullptr);
}

// One command on the operand registers; the results go to the result registers. Returns the
// unit's busy time.
uint64_t Run_Ecc_Command(std::vector<uint8_t>& regs, uint8_t code) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  // The modular commands work modulo the group order n, not the field prime.
  const BIGNUM* n = EC_GROUP_get0_order(P256());
  Bn result(BN_new());
  // A and B are read for every command; the point commands read their operands again through
  // Point_At.
  Bn a = Number_At(regs, REG_ECC_OPERAND_A), b = Number_At(regs, REG_ECC_OPERAND_B);
  switch (code) {
    case ECC_CMD_POINT_MULT:
    case ECC_CMD_POINT_ADD: {
      // The first point is (A, B) for both commands; multiplication takes its scalar from C,
      // addition its second point from (C, D).
      Point p = Point_At(regs, REG_ECC_OPERAND_A, REG_ECC_OPERAND_B, ctx.get());
      Point r(EC_POINT_new(P256()));
      bool ok = p && r;
      if (code == ECC_CMD_POINT_MULT) {
        Bn k = Number_At(regs, REG_ECC_OPERAND_C);
        ok = ok && k && EC_POINT_mul(P256(), r.get(), nullptr, p.get(), k.get(), ctx.get());
      } else {
        Point q = Point_At(regs, REG_ECC_OPERAND_C, REG_ECC_OPERAND_D, ctx.get());
        ok = ok && q && EC_POINT_add(P256(), r.get(), p.get(), q.get(), ctx.get());
      }
      // Any failure stores (0, 0), yet the busy time is still returned, so the host later sees
      // done with a zero result.
      Store_Point(regs, ok ? r.get() : nullptr, ctx.get());
      return code == ECC_CMD_POINT_MULT ? ECC_POINT_MULT_US : ECC_POINT_ADD_US;
    }
    case ECC_CMD_MOD_ADD:
      // The modular commands write only the X result register; Y keeps whatever it held.
      Store_Number(regs, REG_ECC_RESULT_X, BN_mod_add(result.get(), a.get(), b.get(), n, ctx.get()) ? result.get() : nullptr);
      return ECC_MOD_ADD_US;
    case ECC_CMD_MOD_SUB:
      Store_Number(regs, REG_ECC_RESULT_X, BN_mod_sub(result.get(), a.get(), b.get(), n, ctx.get()) ? result.get() : nullptr);
      return ECC_MOD_ADD_US;
    case ECC_CMD_MOD_MULT:
      Store_Number(regs, REG_ECC_RESULT_X, BN_mod_mul(result.get(), a.get(), b.get(), n, ctx.get()) ? result.get() : nullptr);
      return ECC_MOD_MULT_US;
    case ECC_CMD_MOD_INV:
      // No inverse (a multiple of n): the unit answers 0.
      Store_Number(regs, REG_ECC_RESULT_X, BN_mod_inverse(result.get(), a.get(), n, ctx.get()));
      return ECC_MOD_INV_US;
    // An unknown code leaves the results untouched and costs no busy time, so the status reads
    // done at once unless commands are set stuck.
    default:
      return 0;
  }
}

void Sha256_Of(const uint8_t* data, size_t length, uint8_t digest[32]) {
  unsigned int got = 0;
  // On failure the digest is zeroed rather than left uninitialised.
  if (EVP_Digest(data, length, digest, &got, EVP_sha256(), nullptr) != 1) std::fill(digest, digest + 32, 0);
}

// The verification of the signature (r, s) over the digest e under the key (x, y), with its
// steps: w = s^-1, u1 = e w, u2 = r w and Q = u1 G + u2 Pub, valid when Q's x is r modulo n. An r
// or s outside [1, n-1] or a key off the curve verifies nothing and leaves the steps at zero.
struct VerifySteps {
  // Each step is 32 bytes, most significant first, the form Ecdsa_Verify_Command copies into the
  // engine's registers.
  uint8_t W[32] = {}, U1[32] = {}, U2[32] = {}, Qx[32] = {}, Qy[32] = {};
  bool KeyOnCurve = false;
  bool Valid = false;
};

VerifySteps Verify_Signature(const uint8_t* r32, const uint8_t* s32, const uint8_t* e32, const uint8_t* x32,
                             const uint8_t* y32) {
  VerifySteps out;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  const BIGNUM* n = EC_GROUP_get0_order(P256());
  // e is taken as a 256-bit number as given; the multiplications below reduce it modulo n.
  Bn r(BN_bin2bn(r32, 32, nullptr)), s(BN_bin2bn(s32, 32, nullptr)), e(BN_bin2bn(e32, 32, nullptr));
  Bn x(BN_bin2bn(x32, 32, nullptr)), y(BN_bin2bn(y32, 32, nullptr));
  Bn w(BN_new()), u1(BN_new()), u2(BN_new()), qx(BN_new()), qy(BN_new());
  Point key(EC_POINT_new(P256())), q(EC_POINT_new(P256()));
  if (!ctx || !r || !s || !e || !x || !y || !w || !u1 || !u2 || !qx || !qy || !key || !q) return out;
  // The key is tested before r and s, so KeyOnCurve is set even when the signature is out of
  // range; Ecdsa_Verify_Command uses it to tell a key error from a signature error.
  out.KeyOnCurve = EC_POINT_set_affine_coordinates(P256(), key.get(), x.get(), y.get(), ctx.get()) &&
                   EC_POINT_is_on_curve(P256(), key.get(), ctx.get()) == 1;
  // For example r = n fails BN_cmp(r, n) < 0 and is refused, as is r = 0.
  const bool in_range = !BN_is_zero(r.get()) && !BN_is_zero(s.get()) && BN_cmp(r.get(), n) < 0 && BN_cmp(s.get(), n) < 0;
  if (!out.KeyOnCurve || !in_range) return out;
  if (!BN_mod_inverse(w.get(), s.get(), n, ctx.get()) || !BN_mod_mul(u1.get(), e.get(), w.get(), n, ctx.get()) ||
      !BN_mod_mul(u2.get(), r.get(), w.get(), n, ctx.get()) ||
      !EC_POINT_mul(P256(), q.get(), u1.get(), key.get(), u2.get(), ctx.get()))
    return out;
  // W, U1 and U2 are written only after they and Q have all been computed; any earlier failure
  // leaves every step at zero.
  BN_bn2binpad(w.get(), out.W, 32);
  BN_bn2binpad(u1.get(), out.U1, 32);
  BN_bn2binpad(u2.get(), out.U2, 32);
  // A Q at infinity has no x, so the verdict stays invalid while W, U1 and U2 are kept.
  if (EC_POINT_is_at_infinity(P256(), q.get()) ||
      !EC_POINT_get_affine_coordinates(P256(), q.get(), qx.get(), qy.get(), ctx.get()))
    return out;
  BN_bn2binpad(qx.get(), out.Qx, 32);
  BN_bn2binpad(qy.get(), out.Qy, 32);
  // Q's x lies below the field prime, which is larger than n for P-256, so it is reduced modulo n
  // before the comparison with r.
  out.Valid = BN_nnmod(qx.get(), qx.get(), n, ctx.get()) && BN_cmp(qx.get(), r.get()) == 0;
  return out;
}

// The data range and the signature's place that a parameter block names, when they lie in the
// flash: the signature is followed by s, the key and the digests, as in the image header.
bool Block_In_Flash(const std::vector<uint8_t>& flash, const uint8_t* block, uint32_t* start, uint32_t* end,
                    const uint8_t** header) {
  *start = Ecdsa_Get32(block + SCY_PARAM_DATA_START);
  *end = Ecdsa_Get32(block + SCY_PARAM_DATA_END);
  const uint32_t sig = Ecdsa_Get32(block + SCY_PARAM_SIGNATURE_ADDRESS);
  // sig_span is the byte count from the signature's R to the end of the public-key digest, the
  // part of the header later read through the returned pointer.
  const uint32_t sig_span = ECDSA_HDR_PUB_DIGEST + 32 - ECDSA_HDR_SIG_R;
  // The header begins ECDSA_HDR_SIG_R bytes before the signature: a signature address below that
  // puts it before the flash, so it is refused before any pointer to it is formed.
  if (*start > *end || *end > flash.size() || sig < ECDSA_HDR_SIG_R || sig > flash.size() ||
      flash.size() - sig < sig_span)
    return false;
  *header = flash.data() + sig - ECDSA_HDR_SIG_R;  // the header as seen from SigR
  return true;
}

// The device's check of the zone: the data against its digest, the key against its digest and
// the signature over the digest under the key. Returns the finished state.
uint8_t Check_Zone(const std::vector<uint8_t>& flash, const uint8_t* block) {
  // The checks run in a fixed order and the first failure decides the code: range, data digest,
  // key digest, then signature.
  uint32_t start = 0, end = 0;
  const uint8_t* f = nullptr;
  if (!Block_In_Flash(flash, block, &start, &end, &f)) return SCY_STATE_FINISHED | SCY_ERROR_RANGE;
  uint8_t digest[32];
  // end - start cannot wrap, since Block_In_Flash refused start > end; start == end hashes an
  // empty message.
  Sha256_Of(flash.data() + start, end - start, digest);
  if (!std::equal(digest, digest + 32, f + ECDSA_HDR_DATA_DIGEST)) return SCY_STATE_FINISHED | SCY_ERROR_DIGEST;
  // The key digest covers the 64 bytes starting at PUB_X.
  Sha256_Of(f + ECDSA_HDR_PUB_X, 64, digest);
  if (!std::equal(digest, digest + 32, f + ECDSA_HDR_PUB_DIGEST)) return SCY_STATE_FINISHED | SCY_ERROR_KEY_DIGEST;
  // The signature is checked against the header's stored digest, which the first check has already
  // matched to the data.
  const VerifySteps v = Verify_Signature(f + ECDSA_HDR_SIG_R, f + ECDSA_HDR_SIG_S, f + ECDSA_HDR_DATA_DIGEST,
                                         f + ECDSA_HDR_PUB_X, f + ECDSA_HDR_PUB_Y);
  return v.Valid ? SCY_STATE_FINISHED : SCY_STATE_FINISHED | SCY_ERROR_SIGNATURE;
}

// Two inclusive ranges overlap when each starts no later than the other ends; e.g. [5, 9] and [9,
// 12] overlap at 9.
bool Overlaps(uint32_t first, uint32_t last) {
  for (const Range& r : WITHHELD)
    if (first <= r.Last && last >= r.First) return true;
  return false;
}

}  // namespace

bool Log_Withholds_Data(RequestKind kind, const usb::SetupPacket& s) {
  // Index gives the register's high byte and the high byte of Value its low byte; a zero Length
  // still counts as one register.
  uint32_t reg = static_cast<uint32_t>(s.Index) << 8 | s.Value >> 8;
  uint32_t count = s.Length ? s.Length : 1;
  switch (kind) {
    case RequestKind::ReadReg:
    case RequestKind::WriteReg:
      return Overlaps(reg, reg);
    case RequestKind::ReadBlock:
    case RequestKind::WriteBlock:
      // Block requests cover count registers upward from reg; e.g. reg 0x40 with Length 4 covers
      // 0x40 to 0x43.
      return Overlaps(reg, reg + count - 1);
    case RequestKind::ReadBlockDesc:
    case RequestKind::WriteBlockDesc:
      // Descending requests end at reg and run downward; the start is clamped at 0, so reg 2 with
      // Length 5 covers 0 to 2 instead of wrapping.
      return Overlaps(reg >= count - 1 ? reg - (count - 1) : 0, reg);
    default:
      return false;
  }
}

void Security_Power_On(SecurityEngine& e, uint64_t trng_seed) {
  SecurityEngine fresh;  // the settings stay, every unit starts idle
  fresh.EccStuck = e.EccStuck;
  fresh.ShaStuck = e.ShaStuck;
  fresh.ScyCheckSeconds = e.ScyCheckSeconds;
  fresh.TrngState = trng_seed;
  // Assigning a default-built engine clears every other field, including the SHA state and any
  // pending verdicts, so a check begun before power-off never shows.
  e = fresh;
}

bool Security_Read(SecurityEngine& e, std::vector<uint8_t>& regs, uint16_t reg, uint8_t* value) {
  uint64_t now = Clock_Now_Us();
  switch (reg) {
    // Done needs both the flag and the deadline: a stuck unit keeps the flag false, so its status
    // never shows done.
    case REG_ECC_STATUS:
      *value = e.EccDone && now >= e.EccReadyAtUs ? ECC_STATUS_DONE : 0;
      return true;
    case REG_SHA_CONTROL:
      *value = e.ShaReady && now >= e.ShaReadyAtUs ? SHA_CONTROL_READY : 0;
      return true;
    case REG_HW_VERIFY_RESULT:
      // The verdict reaches the register only on the first read after the deadline; until then the
      // register holds the 0 that the command wrote.
      if (e.Verifying && now >= e.VerifyDoneAtUs) {
        e.Verifying = false;
        regs[reg] = e.VerifyVerdict;
      }
      *value = regs[reg];
      return true;
    case REG_SCY_UPDATE_STATE:
      // The zone check latches the same way: the state shows busy until a read finds the deadline
      // passed, then the stored finished state.
      if (e.ScyChecking && now >= e.ScyDoneAtUs) {
        e.ScyChecking = false;
        regs[reg] = e.ScyVerdict;
      }
      *value = regs[reg];
      return true;
    default:
      return false;
  }
}

bool Security_Write(SecurityEngine& e, std::vector<uint8_t>& regs, uint16_t reg, uint8_t value) {
  // The enable bits are read first; a disabled unit still stores the written value but does
  // nothing with it.
  const uint8_t enabled = regs[REG_CRYPTO_ENABLE];
  uint64_t now = Clock_Now_Us();
  switch (reg) {
    case REG_ECC_STATUS:
      return true;  // read-only
    case REG_ECC_COMMAND:
      regs[reg] = value;
      if (!(enabled & CRYPTO_ENABLE_ECC)) return true;
      if (value == ECC_CMD_CLEAR) {
        // Clearing zeroes every register from the start of X to the end of Y and completes at once
        // unless the start is set stuck.
        std::fill(regs.begin() + REG_ECC_RESULT_X, regs.begin() + REG_ECC_RESULT_Y + ECC_NUMBER_LENGTH, 0);
        e.EccDone = e.EccStuck != ENGINE_STUCK_START;
        e.EccReadyAtUs = now;
      } else {
        // The result registers hold the answer as soon as this returns; only the status waits for
        // the busy time.
        e.EccReadyAtUs = now + Run_Ecc_Command(regs, value);
        e.EccDone = e.EccStuck != ENGINE_STUCK_COMMAND;
      }
      return true;
    case REG_SHA_CONTROL:
      regs[reg] = value;
      if (!(enabled & CRYPTO_ENABLE_SHA)) return true;
      // A message starts with STOP then START; a START without a preceding STOP is ignored, as is
      // a BLOCK before any START.
      if (value == SHA_CONTROL_STOP) {
        e.ShaArmed = true;
      } else if (value == SHA_CONTROL_START && e.ShaArmed) {
        e.ShaArmed = false;
        e.ShaStarted = true;
        Sha256_Initial_State(e.ShaState);
        // The digest register shows the initial state right after START.
        Sha256_State_Bytes(e.ShaState, regs.data() + REG_SHA_DIGEST);
        e.ShaReady = e.ShaStuck != ENGINE_STUCK_START;
        e.ShaReadyAtUs = now;
      } else if (value == SHA_CONTROL_BLOCK && e.ShaStarted) {
        // A block clears ShaArmed, so starting a new message needs a fresh STOP.
        e.ShaArmed = false;
        // The 64 bytes from REG_SHA_INPUT_LO are compressed as they stand; this unit adds no
        // padding.
        Sha256_Compress(e.ShaState, regs.data() + REG_SHA_INPUT_LO);
        Sha256_State_Bytes(e.ShaState, regs.data() + REG_SHA_DIGEST);
        e.ShaReady = e.ShaStuck != ENGINE_STUCK_COMMAND;
        e.ShaReadyAtUs = now + SHA_BLOCK_US;
      }
      return true;
    case REG_TRNG_START:
      regs[reg] = value;
      if (!(enabled & CRYPTO_ENABLE_TRNG)) return true;
      // The generator runs only after ARM and each RUN disarms it, so every draw needs ARM then
      // RUN again.
      if (value == TRNG_START_ARM) {
        e.TrngArmed = true;
      } else if (value == TRNG_START_RUN && e.TrngArmed) {
        e.TrngArmed = false;
        uint64_t bits = Next_Random(&e.TrngState);
        // The 64-bit draw goes out least significant byte first.
        for (int i = 0; i < REG_TRNG_DATA_LENGTH; ++i) regs[REG_TRNG_DATA + i] = static_cast<uint8_t>(bits >> (8 * i));
      }
      return true;
    default:
      return false;
  }
}

Outcome Security_Update_Command(SecurityEngine* engine, std::vector<uint8_t>& regs,
                                const std::vector<uint8_t>& flash, const usb::SetupPacket& setup, const uint8_t* data) {
  // A chip without the engine accepts the command silently, before the length is checked.
  if (!engine) return Outcome::Ok;
  if (setup.Length != SCY_PARAM_BLOCK_LENGTH) return Outcome::Stall;
  SecurityEngine& e = *engine;
  const uint8_t state = regs[REG_SCY_UPDATE_STATE];
  // A command arriving while a check runs, or while the state shows neither idle nor finished, is
  // accepted and ignored.
  if (e.ScyChecking || (state != SCY_STATE_IDLE && !(state & SCY_STATE_FINISHED))) return Outcome::Ok;
  // The verdict is taken from the flash as the command finds it; the state shows it after the
  // check's busy time.
  e.ScyVerdict = Check_Zone(flash, data);
  e.ScyChecking = true;
  // The seconds are widened before the multiplication, so a large ScyCheckSeconds cannot overflow
  // 32 bits; 12 s gives 12,000,000 µs.
  e.ScyDoneAtUs = Clock_Now_Us() + static_cast<uint64_t>(e.ScyCheckSeconds) * 1000000u;
  regs[REG_SCY_UPDATE_STATE] = SCY_STATE_BUSY;
  return Outcome::Ok;
}

Outcome Ecdsa_Verify_Command(SecurityEngine* engine, std::vector<uint8_t>& regs, const std::vector<uint8_t>& flash,
                             const usb::SetupPacket& setup, const uint8_t* data) {
  if (!engine) return Outcome::Ok;
  if (setup.Length != SCY_PARAM_BLOCK_LENGTH) return Outcome::Stall;
  SecurityEngine& e = *engine;
  // The result reads 0 and the busy time starts before the range check, so even a range error
  // appears only after ECDSA_VERIFY_US.
  regs[REG_HW_VERIFY_RESULT] = 0;
  e.Verifying = true;
  e.VerifyDoneAtUs = Clock_Now_Us() + ECDSA_VERIFY_US;
  uint32_t start = 0, end = 0;
  const uint8_t* f = nullptr;
  if (!Block_In_Flash(flash, data, &start, &end, &f)) {
    e.VerifyVerdict = VERIFY_ERROR_RANGE;
    return Outcome::Ok;
  }
  // The engine's registers show each quantity of the verification.
  uint8_t* digest = regs.data() + REG_SHA_DIGEST;
  Sha256_Of(flash.data() + start, end - start, digest);
  const struct {
    uint16_t Reg;
    const uint8_t* From;
  } operands[] = {{REG_HW_VERIFY_SIG_R, f + ECDSA_HDR_SIG_R},
                  {REG_HW_VERIFY_SIG_S, f + ECDSA_HDR_SIG_S},
                  {REG_HW_VERIFY_PUB_X, f + ECDSA_HDR_PUB_X},
                  {REG_HW_VERIFY_PUB_Y, f + ECDSA_HDR_PUB_Y}};
  // Copies r, s and the key's coordinates, 32 bytes each, into their registers.
  for (const auto& o : operands) std::copy(o.From, o.From + 32, regs.begin() + o.Reg);
  const VerifySteps v = Verify_Signature(f + ECDSA_HDR_SIG_R, f + ECDSA_HDR_SIG_S, digest, f + ECDSA_HDR_PUB_X,
                                         f + ECDSA_HDR_PUB_Y);
  const struct {
    uint16_t Reg;
    const uint8_t* From;
  } steps[] = {{REG_HW_VERIFY_W, v.W},   {REG_HW_VERIFY_U1, v.U1}, {REG_HW_VERIFY_U2, v.U2},
               {REG_HW_VERIFY_QX, v.Qx}, {REG_HW_VERIFY_QY, v.Qy}};
  // The steps are copied even when verification stopped early, so unreached steps show as zero.
  for (const auto& o : steps) std::copy(o.From, o.From + 32, regs.begin() + o.Reg);
  // A key off the curve reports the key error; any other failure with a valid key, including r or
  // s out of range, reports the signature error.
  e.VerifyVerdict = v.Valid ? VERIFY_VALID : v.KeyOnCurve ? VERIFY_ERROR_SIGNATURE : VERIFY_ERROR_KEY;
  return Outcome::Ok;
}

}  // namespace sim
