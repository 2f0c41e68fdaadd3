/*
 * Converts between UTF-16 and UTF-8 by decoding the input into code points and re-encoding them,
 * and replaces anything undecodable with U+FFFD instead of failing. The pointer overloads measure
 * up to the first NUL and treat null as empty. The string overloads take the whole length,
 * embedded NULs included.
 */
#include "win32/win_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Callers pass only valid scalars, because both decoders map surrogates and out-of-range values to
// U+FFFD first. For example, U+00E9 gives C3 A9.
void Append_Utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void Append_Utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // U+1F600 becomes 0xF600 after the subtraction, which gives D83D and then DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 | (c >> 10));
    out += static_cast<char16_t>(0xDC00 | (c & 0x3FF));
  }
}

std::string Convert_To_Utf8(const char16_t* p, size_t n) {
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    char32_t c = p[i];
    // A high surrogate counts only when a low one follows it directly; a lone one, or one at the
    // very end, falls to the branch below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    Append_Utf8(out, c);
  }
  return out;
}

std::u16string Convert_To_Wide(const unsigned char* p, size_t n) {
  std::u16string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    int extra = 0;
    char32_t c = 0;
    char32_t min = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, min = 0x10000;
    } else {
      Append_Utf16(out, kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= n || (p[i + j] & 0xC0) != 0x80) break;
      c = (c << 6) | (p[i + j] & 0x3F);
    }
    if (j <= static_cast<size_t>(extra)) {
      // Truncated sequence: replace what was consumed, resynchronise on the next byte.
      Append_Utf16(out, kReplacement);
      // For E2 82 41, two bytes are consumed and the 41 is decoded next as A.
      i += j;
      continue;
    }
    i += j;
    // Catches overlong forms such as C0 80, lead bytes F5 to F7 that pass the mask but exceed
    // U+10FFFF, and encoded surrogates.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    Append_Utf16(out, c);
  }
  return out;
}

}  // namespace

std::string Wide_To_Utf8(const WCHAR* text) {
  if (!text) return std::string();
  size_t n = 0;
  while (text[n]) ++n;
  return Convert_To_Utf8(text, n);
}

std::string Wide_To_Utf8(const std::u16string& text) { return Convert_To_Utf8(text.data(), text.size()); }

std::u16string Utf8_To_Wide(const char* text) {
  if (!text) return std::u16string();
  size_t n = 0;
  while (text[n]) ++n;
  return Convert_To_Wide(reinterpret_cast<const unsigned char*>(text), n);
}

std::u16string Utf8_To_Wide(const std::string& text) {
  return Convert_To_Wide(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}
