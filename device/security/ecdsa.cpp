#include "security/ecdsa.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include <cstring>
#include <memory>

#include "base/print.h"
#include "base/secret_memory.h"
#include "transport/vendor_request.h"
#include "security/ecc_engine.h"
#include "security/sha256_engine.h"

const uint8_t P256_GX[32] = {0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6, 0xE5, 0x63, 0xA4, 0x40, 0xF2,
                             0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB, 0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
const uint8_t P256_GY[32] = {0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB, 0x4A, 0x7C, 0x0F, 0x9E, 0x16,
                             0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31, 0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
const uint8_t P256_N[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

namespace {

// A derived nonce whose r or s comes out 0 is followed by the next one; a broken engine that
// keeps answering 0 must not keep the signature going for ever.
constexpr int kSignAttempts = 8;
// A candidate nonce is out of range about once in 2^32 draws.
constexpr int kNonceCandidates = 64;

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Once d, k or a value made from them has gone into the engine, its operand registers are
// cleared on every way out: the engine would keep them until power-off, readable over USB. A
// clear that does not go through fails the step that put them there, success or not, and says
// so: the caller must not take a result that leaves the key behind.
int Clear_Engine_Secrets(WINUSB_INTERFACE_HANDLE handle) {
  if (ECC_Clear_Operands(handle) == 1) return 1;
  Console_Print("    ECC_Clear_Fail: Key_May_Remain_In_Engine.\n");
  return 0;
}

// The signature's work values: every one of them depends on the key or the nonce.
struct SignWork {
  uint8_t K[32] = {};
  uint8_t KInverse[32] = {};
  uint8_t T1[32] = {};
  uint8_t T2[32] = {};
  uint8_t Y[32] = {};
  Rfc6979Nonce Nonce = {};
  ~SignWork() {
    OPENSSL_cleanse(this, sizeof *this);
  }
};

int Hmac(const uint8_t key[32], const uint8_t* data, size_t length, uint8_t out[32]) {
  uint8_t mac[EVP_MAX_MD_SIZE];
  unsigned int macLength = 0;
  if (!HMAC(EVP_sha256(), key, 32, data, length, mac, &macLength) || macLength != 32) return 0;
  std::memcpy(out, mac, 32);
  OPENSSL_cleanse(mac, sizeof mac);
  return 1;
}

// K = HMAC_K(V || separator [|| extra]), then V = HMAC_K(V).
int Rekey(Rfc6979Nonce* st, uint8_t separator, const uint8_t* extra, size_t extraLength) {
  uint8_t message[32 + 1 + 64];
  std::memcpy(message, st->V, 32);
  message[32] = separator;
  if (extraLength) std::memcpy(message + 33, extra, extraLength);
  int ok = Hmac(st->K, message, 33 + extraLength, st->K) && Hmac(st->K, st->V, 32, st->V);
  OPENSSL_cleanse(message, sizeof message);
  return ok;
}

bool All_Zero(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i]) return false;
  return true;
}

void Dump(const char* label, const uint8_t value[32]) {
  Console_Print("%s", label);
  Print_Hex_Bytes(value, 32);
}

// The engine steps of a signature; the caller clears the engine after them, whatever they gave.
int Sign_Steps(WINUSB_INTERFACE_HANDLE handle, const uint8_t e[32], const uint8_t d[32], const uint8_t* nonce,
               SignWork& w, uint8_t r[32], uint8_t s[32], uint8_t verbose) {
  const char* failure = nullptr;
  for (int attempt = 0; attempt < kSignAttempts; ++attempt) {
    if (nonce) {
      if (attempt) break;
      std::memcpy(w.K, nonce, 32);
    } else if (!Rfc6979_Next(&w.Nonce, w.K)) {
      Console_Print("k Error\n");
      return 0;
    }
    // r = X of k*G as the engine gives it; one outside [1, n-1] needs another nonce.
    if (!ECC_Mult(handle, P256_GX, P256_GY, w.K, r, w.Y, 0)) {
      Console_Print("Out_Sig_r Error\n");
      return 0;
    }
    if (!P256_Scalar_In_Range(r)) {
      failure = "Out_Sig_r Error\n";
      continue;
    }
    if (verbose) Dump("    SIG_R", r);
    if (!Modul_Mult(handle, d, r, w.T1, 0)) {
      Console_Print("temp1 Error\n");
      return 0;
    }
    if (!Modul_Add(handle, w.T1, e, w.T2, 0)) {
      Console_Print("temp2 Error\n");
      return 0;
    }
    if (verbose) Dump("    HASH ", e);
    if (!Modul_INV(handle, w.K, w.KInverse, 0)) {
      Console_Print("Qy2 Error\n");
      return 0;
    }
    uint8_t candidate[32];
    if (!Modul_Mult(handle, w.KInverse, w.T2, candidate, 0)) {
      Console_Print("Out_Sig_s Error\n");
      return 0;
    }
    if (All_Zero(candidate, 32)) {
      failure = "Out_Sig_s Error\n";
      continue;
    }
    std::memcpy(s, candidate, 32);
    if (verbose) Dump("    SIG_S", s);
    return 1;
  }
  Console_Print("%s", failure);
  return 0;
}

}  // namespace

bool P256_Scalar_In_Range(const uint8_t value[32]) {
  return !All_Zero(value, 32) && std::memcmp(value, P256_N, 32) < 0;
}

bool P256_Public_Key_Valid(const uint8_t q[64]) {
  std::unique_ptr<EC_GROUP, GroupFree> group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p(BN_new()), a(BN_new()), b(BN_new());
  Bn x(BN_bin2bn(q, 32, nullptr)), y(BN_bin2bn(q + 32, 32, nullptr));
  if (!group || !ctx || !p || !a || !b || !x || !y) return false;
  if (!EC_GROUP_get_curve(group.get(), p.get(), a.get(), b.get(), ctx.get())) return false;
  if (BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0) return false;
  std::unique_ptr<EC_POINT, PointFree> point(EC_POINT_new(group.get()));
  return point && EC_POINT_set_affine_coordinates(group.get(), point.get(), x.get(), y.get(), ctx.get()) &&
         EC_POINT_is_on_curve(group.get(), point.get(), ctx.get()) == 1 &&
         !EC_POINT_is_at_infinity(group.get(), point.get());
}

int Rfc6979_Begin(Rfc6979Nonce* st, const uint8_t d[32], const uint8_t e[32]) {
  // int2octets(d) || bits2octets(e): the digest reduced modulo n.
  uint8_t seed[64];
  std::memcpy(seed, d, 32);
  Bn h(BN_bin2bn(e, 32, nullptr)), n(BN_bin2bn(P256_N, 32, nullptr));
  if (!h || !n) return 0;
  if (BN_cmp(h.get(), n.get()) >= 0 && !BN_sub(h.get(), h.get(), n.get())) return 0;
  if (BN_bn2binpad(h.get(), seed + 32, 32) != 32) return 0;
  std::memset(st->V, 0x01, 32);
  std::memset(st->K, 0x00, 32);
  st->Started = false;
  int ok = Rekey(st, 0x00, seed, 64) && Rekey(st, 0x01, seed, 64);
  OPENSSL_cleanse(seed, sizeof seed);
  return ok;
}

int Rfc6979_Next(Rfc6979Nonce* st, uint8_t k[32]) {
  for (int i = 0; i < kNonceCandidates; ++i) {
    if (st->Started && !Rekey(st, 0x00, nullptr, 0)) return 0;
    st->Started = true;
    if (!Hmac(st->K, st->V, 32, st->V)) return 0;
    if (P256_Scalar_In_Range(st->V)) {
      std::memcpy(k, st->V, 32);
      return 1;
    }
  }
  return 0;
}

void Rfc6979_End(Rfc6979Nonce* st) { OPENSSL_cleanse(st, sizeof *st); }

int ECDSA_Public_Key(WINUSB_INTERFACE_HANDLE handle, const uint8_t d[32], uint8_t q[64]) {
  if (!P256_Scalar_In_Range(d)) return 0;
  SecretRequestScope secret;
  int result = ECC_Mult(handle, P256_GX, P256_GY, d, q, q + 32, 0);
  if (!Clear_Engine_Secrets(handle)) result = 0;
  return result;
}

int ECDSA_sign_nistp256(WINUSB_INTERFACE_HANDLE handle, uint8_t e[32], uint8_t digestGiven, const uint8_t d[32],
                        const uint8_t* nonce, uint8_t r[32], uint8_t s[32], uint8_t verbose) {
  Console_Print("## ECDSA-sign_nistp256 ##\n");
  if (!digestGiven && SHA256_Calculate_From_BinFile(handle, e) != 1) {
    Console_Print("In_Digest Error\n");
    return 0;
  }
  if (!P256_Scalar_In_Range(d)) {
    Console_Print("d Error\n");
    return 0;
  }
  // The nonce and the values made from it give the key away as well as the key does.
  SecretMemoryScope noCore;
  SignWork w;
  if (nonce ? !P256_Scalar_In_Range(nonce) : !Rfc6979_Begin(&w.Nonce, d, e)) {
    Console_Print("k Error\n");
    return 0;
  }
  SecretRequestScope secret;
  int result = Sign_Steps(handle, e, d, nonce, w, r, s, verbose);
  if (!Clear_Engine_Secrets(handle)) result = 0;
  return result;
}

int ECDSA_verify_nistp256(WINUSB_INTERFACE_HANDLE handle, uint8_t e[32], uint8_t digestGiven, const uint8_t q[64],
                          const uint8_t r[32], const uint8_t s[32], uint8_t verbose) {
  Console_Print("## ECDSA-verify_nistp256 ##\n");
  uint8_t w[32] = {}, u1[32] = {}, u2[32] = {};
  uint8_t p1x[32] = {}, p1y[32] = {}, p2x[32] = {}, p2y[32] = {};
  bool valid = digestGiven || SHA256_Calculate_From_BinFile(handle, e) == 1;
  // Out of range, r = s = 0 would "verify" anything once the engine answers the inverse of 0
  // with 0; a key off the curve proves nothing.
  valid = valid && P256_Scalar_In_Range(r) && P256_Scalar_In_Range(s) && P256_Public_Key_Valid(q);
  if (valid) {
    int ok = Modul_INV(handle, s, w, verbose);
    ok &= Modul_Mult(handle, e, w, u1, verbose);
    ok &= Modul_Mult(handle, r, w, u2, verbose);
    ok &= ECC_Mult(handle, P256_GX, P256_GY, u1, p1x, p1y, verbose);
    ok &= ECC_Mult(handle, q, q + 32, u2, p2x, p2y, verbose);
    ok &= ECC_Add(handle, p1x, p1y, p2x, p2y, u1, u2, verbose);
    // The engine gives the point at infinity as (0, 0).
    valid = ok && !(All_Zero(u1, 32) && All_Zero(u2, 32)) && std::memcmp(u1, r, 32) == 0;
  }
  Console_Print("#####################\n");
  if (valid) {
    Console_Print("## ECDSA_verify_OK ##\n");
    Console_Print("#####################\n");
  } else {
    Console_Print("## ECDSA_verify_NG ##\n");
    Console_Print("#####################\n");
    Dump("    u1   ", u1);
  }
  if (verbose) {
    Dump("     w", w);
    Dump("    Qx", p1x);
    Dump("    Qy", p1y);
    Dump("    Px", p2x);
    Dump("    Py", p2y);
    Dump("    u1", u1);
    Dump("    u2", u2);
  }
  return valid ? 1 : 0;
}
