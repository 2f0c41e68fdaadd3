/*
 * Formats wide text by walking the UTF-16 format. Plain characters are copied as UTF-8. Each
 * conversion is rebuilt as a narrow spec and passed to snprintf, and the joined result becomes the
 * string's UTF-16 value again. Format only wraps FormatV with its va_list. LoadString copies a
 * string resource found by AfxFindString.
 */
#include "afx_base.h"

#include <cstdio>
#include <string>

#include "win32/win_text.h"
#include "afx_resources.h"

namespace {

// One conversion of the format, e.g. "%-08lX": the narrow spec and its letter.
struct Spec {
  // Starts as "%" and gathers flags, width, precision and each 'l'; an 'h' is never added.
  std::string Text;
  char Conversion = 0;
  // Picks the integer argument's type: 0 reads int, 1 long, 2 or more long long.
  int Longs = 0;
  bool Narrow = false;  // "hs": a narrow string
};

}  // namespace

void CString::Format(LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void CString::FormatV(LPCWSTR format, va_list args) {
  std::string out;
  const std::u16string f = format ? format : u"";
  char buffer[128];
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != u'%') {
      out += Wide_To_Utf8(std::u16string(1, f[i]));
      continue;
    }
    Spec s;
    s.Text = "%";
    size_t j = i + 1;
    while (j < f.size() && std::u16string(u"-+ #0").find(f[j]) != std::u16string::npos) s.Text += static_cast<char>(f[j++]);
    while (j < f.size() && ((f[j] >= u'0' && f[j] <= u'9') || f[j] == u'.')) s.Text += static_cast<char>(f[j++]);
    while (j < f.size() && (f[j] == u'l' || f[j] == u'h')) {
      if (f[j] == u'l') ++s.Longs, s.Text += 'l';
      if (f[j] == u'h') s.Narrow = true;
      ++j;
    }
    // A format that ends inside a spec, such as "abc%-0", drops that unfinished tail.
    if (j >= f.size()) break;
    s.Conversion = static_cast<char>(f[j]);
    i = j;
    switch (s.Conversion) {
      case '%': out += '%'; break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        std::string spec = s.Text + s.Conversion;
        // "%-08lX" gives Text "%-08l" and Longs 1, so the spec is "%-08lX" and the argument is
        // read as long.
        if (s.Longs >= 2)
          std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long long));
        else if (s.Longs == 1)
          std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, long));
        else
          std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(args, int));
        out += buffer;
        break;
      }
      case 'c': out += Wide_To_Utf8(std::u16string(1, static_cast<char16_t>(va_arg(args, int)))); break;
      case 's':
      case 'S': {
        std::string text;
        // 'S' reads a narrow string even without 'h'.
        if (s.Narrow || s.Conversion == 'S') {
          const char* narrow = va_arg(args, const char*);
          text = narrow ? narrow : "";
        } else {
          text = Wide_To_Utf8(va_arg(args, const WCHAR*));
        }
        // The 'l's were appended last, so cutting Longs characters removes exactly them: "%-10ls"
        // becomes "%-10s".
        std::string spec = s.Text.substr(0, s.Text.size() - s.Longs) + "s";
        // The length is measured first, so padded strings are not held to the 128-byte buffer; a
        // negative n yields an empty piece.
        int n = std::snprintf(nullptr, 0, spec.c_str(), text.c_str());
        std::string piece(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
        std::snprintf(piece.data(), piece.size(), spec.c_str(), text.c_str());
        piece.resize(static_cast<size_t>(n > 0 ? n : 0));
        out += piece;
        break;
      }
      case 'p':
        std::snprintf(buffer, sizeof buffer, "%p", va_arg(args, void*));
        out += buffer;
        break;
      // Any other letter is copied back as written, flags included.
      default: out += s.Text + s.Conversion; break;
    }
  }
  s_ = Utf8_To_Wide(out);
}

BOOL CString::LoadString(UINT id) {
  LPCWSTR text = AfxFindString(id);
  // On failure the string keeps its old text.
  if (!text) return FALSE;
  s_ = text;
  return TRUE;
}
