// OpenSSL references for the security engine and the signed image, apart from the library: the
// SHA-256, P-256 arithmetic, keys, signatures and verification, and a signed image as the
// security zone takes it. Free of the test framework, so that the fuzz targets can use it too.
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "protocol/signed_image_format.h"

using Number = std::array<uint8_t, 32>;

// Hashes the whole message in one EVP_Digest call. A SHA-256 digest is 32 bytes and fills the
// Number exactly, so the length it reports is not needed.
inline Number Reference_Sha256(const std::vector<uint8_t>& message) {
  Number digest{};
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// Modular and point arithmetic of P-256, by OpenSSL.
struct ReferenceCurve {
  // Deleter for Bn, so each BIGNUM made by From or BN_new is freed with BN_free when it leaves
  // scope, including the temporaries in Mod.
  struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
  };
  using Bn = std::unique_ptr<BIGNUM, BnFree>;
  // Each ReferenceCurve owns its own P-256 group (prime256v1 in OpenSSL's naming) and scratch
  // BN_CTX. Both are freed with the object, and every method below borrows them.
  std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> Group{EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1),
                                                           EC_GROUP_free};
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> Ctx{BN_CTX_new(), BN_CTX_free};

  // Reads the 32 bytes as a big-endian number into a new BIGNUM, which the returned Bn owns.
  static Bn From(const Number& n) { return Bn(BN_bin2bn(n.data(), 32, nullptr)); }
  // Writes big-endian, zero-padded on the left to 32 bytes: the value 5 becomes 31 zero bytes
  // followed by 0x05.
  static Number To(const BIGNUM* b) {
    Number n{};
    BN_bn2binpad(b, n.data(), 32);
    return n;
  }
  // Mod works modulo the group order n, not the field prime. This is the scalar arithmetic that
  // ECDSA values such as r, s and k live in.
  const BIGNUM* Order() const { return EC_GROUP_get0_order(Group.get()); }

  enum Op { Add, Sub, Mul, Inv };
  // Both operands are converted on every call, and Inv ignores b, which defaults to zero.
  // BN_mod_sub gives a non-negative result, so Sub with a = 1 and b = 2 returns n - 1.
  Number Mod(Op op, const Number& a, const Number& b = Number{}) const {
    Bn r(BN_new()), x = From(a), y = From(b);
    switch (op) {
      case Add: BN_mod_add(r.get(), x.get(), y.get(), Order(), Ctx.get()); break;
      case Sub: BN_mod_sub(r.get(), x.get(), y.get(), Order(), Ctx.get()); break;
      case Mul: BN_mod_mul(r.get(), x.get(), y.get(), Order(), Ctx.get()); break;
      case Inv: BN_mod_inverse(r.get(), x.get(), Order(), Ctx.get()); break;
    }
    return To(r.get());
  }

  // k * P + m * Q (a null Q: k * G); (0, 0) for the point at infinity.
  std::pair<Number, Number> Combine(const Number& k, const Number* px = nullptr, const Number* py = nullptr) const {
    // When px is given, py must be given too. The point is built from its affine coordinates and
    // multiplied by k. Without px, the generator is multiplied instead.
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> r(EC_POINT_new(Group.get()), EC_POINT_free);
    Bn scalar = From(k);
    if (px) {
      std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(Group.get()), EC_POINT_free);
      Bn x = From(*px), y = From(*py);
      EC_POINT_set_affine_coordinates(Group.get(), p.get(), x.get(), y.get(), Ctx.get());
      EC_POINT_mul(Group.get(), r.get(), nullptr, p.get(), scalar.get(), Ctx.get());
    } else {
      // The third argument of EC_POINT_mul multiplies the generator. With no point and no point
      // scalar, only k * G remains.
      EC_POINT_mul(Group.get(), r.get(), scalar.get(), nullptr, nullptr, Ctx.get());
    }
    return Affine(r.get());
  }
  // Adds two affine points. If they cancel, such as a point and its negation, Affine returns (0,
  // 0).
  std::pair<Number, Number> Sum(const Number& ax, const Number& ay, const Number& bx, const Number& by) const {
    std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)> p(EC_POINT_new(Group.get()), EC_POINT_free),
        q(EC_POINT_new(Group.get()), EC_POINT_free), r(EC_POINT_new(Group.get()), EC_POINT_free);
    Bn x1 = From(ax), y1 = From(ay), x2 = From(bx), y2 = From(by);
    EC_POINT_set_affine_coordinates(Group.get(), p.get(), x1.get(), y1.get(), Ctx.get());
    EC_POINT_set_affine_coordinates(Group.get(), q.get(), x2.get(), y2.get(), Ctx.get());
    EC_POINT_add(Group.get(), r.get(), p.get(), q.get(), Ctx.get());
    return Affine(r.get());
  }
  std::pair<Number, Number> Affine(const EC_POINT* p) const {
    // The point at infinity has no affine coordinates, so it maps to a pair of all-zero Numbers.
    if (EC_POINT_is_at_infinity(Group.get(), p)) return {};
    Bn x(BN_new()), y(BN_new());
    EC_POINT_get_affine_coordinates(Group.get(), p, x.get(), y.get(), Ctx.get());
    return {To(x.get()), To(y.get())};
  }
};

// A P-256 key as an EVP_PKEY: the public key (X, Y), and the private key when given.
inline std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> Reference_Key(const Number& x, const Number& y,
                                                                        const Number* d = nullptr) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(nullptr, EVP_PKEY_free);
  // Uncompressed SEC1 encoding: 0x04, then X, then Y, 65 bytes in all.
  uint8_t point[65] = {0x04};
  std::copy(x.begin(), x.end(), point + 1);
  std::copy(y.begin(), y.end(), point + 33);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
  // priv lives to the end of the function, past OSSL_PARAM_BLD_to_param, which reads the pushed
  // number.
  ReferenceCurve::Bn priv = d ? ReferenceCurve::From(*d) : nullptr;
  if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, priv.get());
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
  EVP_PKEY* made = nullptr;
  // Asks for a key pair when d is given, and a public key only otherwise. If init or fromdata
  // fails, made stays null and the returned key is empty.
  if (EVP_PKEY_fromdata_init(ctx) == 1)
    EVP_PKEY_fromdata(ctx, &made, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
  key.reset(made);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return key;
}

// OpenSSL's verdict on (r, s) over the message (hashed with SHA-256 by OpenSSL itself).
inline bool Reference_Verify(EVP_PKEY* key, const std::vector<uint8_t>& message, const Number& r, const Number& s) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, hence release(). Freeing sig frees them.
  ECDSA_SIG_set0(sig, ReferenceCurve::From(r).release(), ReferenceCurve::From(s).release());
  unsigned char* der = nullptr;
  // With der null, i2d_ECDSA_SIG allocates the DER buffer, which OPENSSL_free releases below.
  // EVP_DigestVerify takes the signature in this DER form.
  int derLength = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // True only when both calls return 1. A wrong signature returns 0 and an error returns a
  // negative value; both read as false.
  bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(md, der, static_cast<size_t>(derLength), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  OPENSSL_free(der);
  return ok;
}

// OpenSSL's signature over the message, as (r, s).
inline std::pair<Number, Number> Reference_Sign(EVP_PKEY* key, const std::vector<uint8_t>& message) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // 128 bytes leaves room for a DER P-256 signature, which is at most 72 bytes. length goes in as
  // the capacity and comes back as the size written.
  std::vector<unsigned char> der(128);
  size_t length = der.size();
  EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
  EVP_DigestSign(md, der.data(), &length, message.data(), message.size());
  EVP_MD_CTX_free(md);
  const unsigned char* p = der.data();
  // Decodes the DER back into r and s. d2i advances p past what it reads.
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(length));
  // To pads r and s to 32 bytes, since either may be shorter.
  std::pair<Number, Number> rs{ReferenceCurve::To(ECDSA_SIG_get0_r(sig)), ReferenceCurve::To(ECDSA_SIG_get0_s(sig))};
  ECDSA_SIG_free(sig);
  return rs;
}

// A signed image as the zone takes it, made with OpenSSL: the header with the title, addresses,
// signature, key and digests, and `data` after it.
inline std::vector<uint8_t> Reference_Signed_Image(const std::vector<uint8_t>& data, const Number& d) {
  ReferenceCurve curve;
  // The public key Q = d * G, from Combine without a point.
  const auto q = curve.Combine(d);
  auto key = Reference_Key(q.first, q.second, &d);
  // Only `data` is signed, not the header; OpenSSL hashes it with SHA-256.
  const auto rs = Reference_Sign(key.get(), data);
  // The header starts zero-filled, so any field not written below stays zero.
  std::vector<uint8_t> image(ECDSA_HEADER_SIZE, 0);
  std::memcpy(image.data(), ECDSA_TITLE, ECDSA_TITLE_LENGTH);
  Ecdsa_Put32(image.data() + ECDSA_HDR_DATA_START, SCY_DATA_START);
  // The end address is the start plus the data length: 0x100 bytes of data end at SCY_DATA_START +
  // 0x100.
  Ecdsa_Put32(image.data() + ECDSA_HDR_DATA_END, SCY_DATA_START + static_cast<uint32_t>(data.size()));
  Ecdsa_Put32(image.data() + ECDSA_HDR_SIGNATURE_ADDRESS, SCY_SIGNATURE_ADDRESS);
  std::copy(rs.first.begin(), rs.first.end(), image.begin() + ECDSA_HDR_SIG_R);
  std::copy(rs.second.begin(), rs.second.end(), image.begin() + ECDSA_HDR_SIG_S);
  std::copy(q.first.begin(), q.first.end(), image.begin() + ECDSA_HDR_PUB_X);
  std::copy(q.second.begin(), q.second.end(), image.begin() + ECDSA_HDR_PUB_Y);
  const Number e = Reference_Sha256(data);
  std::copy(e.begin(), e.end(), image.begin() + ECDSA_HDR_DATA_DIGEST);
  // The key digest covers X then Y, 64 bytes, without the 0x04 prefix used in Reference_Key.
  std::vector<uint8_t> point(q.first.begin(), q.first.end());
  point.insert(point.end(), q.second.begin(), q.second.end());
  const Number qd = Reference_Sha256(point);
  std::copy(qd.begin(), qd.end(), image.begin() + ECDSA_HDR_PUB_DIGEST);
  // The data follows the header directly, so the image is ECDSA_HEADER_SIZE + data.size() bytes
  // long.
  image.insert(image.end(), data.begin(), data.end());
  return image;
}
