// The dialog's language-file reader (the profile-file lookup under GetPrivateProfileStringW and
// its UTF-8 conversion) on fuzzed text. The input is "<section>\n<key>\n" and then the file.
// What must hold:
// - the conversion loses no ASCII character and keeps their order (so no bad byte hides a line
//   end, a bracket or an equals sign), leaves no lone surrogate, and gives valid UTF-8 back
//   byte for byte;
// - the lookup finds exactly what a plain model of the profile syntax finds in the converted
//   text, cut to the buffer and terminated in it; a miss gives the default the same way;
// - within a ProfileReadScope (one reading for every retry) each answer is the same as without.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "win32/win_text.h"
#include "win32/win_user.h"

namespace {

// True for well-formed UTF-8 (shortest forms, no surrogates, at most U+10FFFF), checked by the
// table of allowed byte ranges rather than by decoding.
bool Valid_Utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    unsigned char lo = 0x80, hi = 0xBF;
    size_t more = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      more = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      more = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      more = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (i + more >= s.size()) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool Same(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool Blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r'; }

std::u16string Trimmed(const std::u16string& s) {
  size_t b = 0, e = s.size();
  while (b < e && Blank(s[b])) ++b;
  while (e > b && Blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The profile syntax, line by line: "[name]" opens a section (names without regard to case,
// blanks around them ignored; a bracket line without ']' closes it), ';' starts a comment, the
// first "key = value" of the section wins, the value loses its blanks and one pair of quotes.
bool Model_Find(const std::u16string& text, const std::u16string& section, const std::u16string& key,
                std::u16string* value) {
  std::vector<std::u16string> lines(1);
  for (char16_t c : text) {
    if (c == u'\n') lines.emplace_back();
    else lines.back() += c;
  }
  bool in = false;
  for (const std::u16string& raw : lines) {
    const std::u16string line = Trimmed(raw);
    if (line.empty() || line[0] == u';') continue;
    if (line[0] == u'[') {
      const size_t close = line.find(u']');
      in = close != std::u16string::npos && Same(Trimmed(line.substr(1, close - 1)), section);
      continue;
    }
    const size_t eq = line.find(u'=');
    if (!in || eq == std::u16string::npos || !Same(Trimmed(line.substr(0, eq)), key)) continue;
    std::u16string v = Trimmed(line.substr(eq + 1));
    if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
    *value = v;
    return true;
  }
  return false;
}

std::string Take_Line(const uint8_t* data, size_t size, size_t* at) {
  std::string line;
  while (*at < size && data[*at] != '\n') line.push_back(static_cast<char>(data[(*at)++]));
  if (*at < size) ++*at;
  return line.substr(0, line.find('\0'));
}

// The lookup into a buffer of exactly `size` characters, so that a character written past it is
// a sanitizer report; what it copied and returned are checked against `expected`.
void Check_Lookup(const std::u16string& section, const std::u16string& key, const std::u16string& path,
                  const std::u16string& expected, DWORD size) {
  std::unique_ptr<WCHAR[]> buffer(new WCHAR[size]);
  for (DWORD i = 0; i < size; ++i) buffer[i] = u'\x5A5A';
  const DWORD got = GetPrivateProfileStringW(section.c_str(), key.c_str(), u"dflt", buffer.get(), size, path.c_str());
  const size_t kept = std::min<size_t>(expected.size(), size - 1);
  FUZZ_CHECK(got == kept);
  FUZZ_CHECK(std::memcmp(buffer.get(), expected.data(), kept * sizeof(WCHAR)) == 0);
  FUZZ_CHECK(buffer[kept] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  const std::u16string section = Utf8_To_Wide(Take_Line(data, size, &at));
  const std::u16string key = Utf8_To_Wide(Take_Line(data, size, &at));
  const std::string bytes(reinterpret_cast<const char*>(data) + at, size - at);
  Fuzz_Folder();
  const std::u16string path = Utf8_To_Wide(Fuzz_Write("Multilingual.ini", data + at, size - at));

  // The conversion: every ASCII byte comes through, in order; no lone surrogate; valid text
  // comes back as it was.
  const std::u16string wide = Utf8_To_Wide(bytes);
  std::string asciiIn, asciiOut;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) < 0x80) asciiIn += c;
  for (size_t i = 0; i < wide.size(); ++i) {
    const char16_t c = wide[i];
    if (c < 0x80) asciiOut += static_cast<char>(c);
    if (c >= 0xD800 && c <= 0xDBFF) {
      FUZZ_CHECK(i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF);
      ++i;
    } else {
      FUZZ_CHECK(c < 0xDC00 || c > 0xDFFF);
    }
  }
  FUZZ_CHECK(asciiIn == asciiOut);
  if (Valid_Utf8(bytes)) FUZZ_CHECK(Wide_To_Utf8(wide) == bytes);

  // The lookup against the model, on the text as the reader converts it (without its BOM).
  const std::string body = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
  std::u16string expected;
  if (!Model_Find(Utf8_To_Wide(body), section, key, &expected)) expected = u"dflt";
  for (DWORD bufferSize : {DWORD{1}, DWORD{2}, DWORD{16}, DWORD{2048}}) {
    Check_Lookup(section, key, path, expected, bufferSize);
    const ProfileReadScope oneReading;
    Check_Lookup(section, key, path, expected, bufferSize);
    Check_Lookup(section, key, path, expected, bufferSize * 2);
  }
  return 0;
}
