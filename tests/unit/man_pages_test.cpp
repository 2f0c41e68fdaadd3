// The manual pages against the pages they are drawn from: what a manual page says, its pages
// say in the same words, so that a statement changed in one place fails here until the other
// follows. Every sentence stands whole in its pages, a sentence cut short too; a tagged entry is
// a row of a table or a list item there; a line of an example is a line of an example there. The
// console's switches are the switch table row by row, its diagnostics are docs/troubleshooting.md,
// and kestrivon-make-pd-image(1) is that program's --help. Only the name, the synopsis and the
// see-also are left to the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::filesystem::path kRoot = std::filesystem::path(KESTRIVON_DOCS).parent_path();

std::vector<std::string> Lines_Of(const std::filesystem::path& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Blanks of any kind and length as one blank, none at the ends.
std::string Squeeze(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A link to another page of docs/ stands for nothing a manual page can show: the link goes,
// with the parentheses it stands alone in ("([libusb.md](libusb.md))", "(see [x.md](x.md))") or
// the ", " before it in a list in parentheses.
std::string Without_Page_Links(std::string md) {
  size_t open = 0;
  while ((open = md.find('[', open)) != std::string::npos) {
    const size_t middle = md.find("](", open);
    const size_t close = middle == std::string::npos ? middle : md.find(')', middle);
    if (close == std::string::npos || md.find(']', open) != middle ||
        md.substr(middle + 2, close - middle - 2).find(".md") == std::string::npos) {
      ++open;
      continue;
    }
    size_t from = open, to = close + 1;
    if (from >= 4 && md.compare(from - 4, 4, "see ") == 0) from -= 4;
    const bool closes = to < md.size() && md[to] == ')';
    if (from >= 4 && md.compare(from - 4, 4, " in ") == 0 && !closes) {
      md.erase(from - 4, to - from + 4);  // "marked "cleared" in [x.md](x.md): ..."
      open = from - 4;
      continue;
    }
    if (closes && from >= 1 && md[from - 1] == '(') {
      --from;  // the parenthesis, and the blank before it
      if (from >= 1 && md[from - 1] == ' ') --from;
      ++to;
    } else if (closes && from >= 2 && md.compare(from - 2, 2, ", ") == 0) {
      from -= 2;
    } else {
      ++open;
      continue;
    }
    md.erase(from, to - from);
    open = from;
  }
  return md;
}

// What points elsewhere in the pages stands for nothing a manual page shows either: the tests
// named in parentheses ("(`Suite.Name`)", "(`A.B`, `C.D`)") and the pointers "(see "X" below)".
std::string Without_Pointers(std::string md) {
  size_t open = 0;
  while ((open = md.find(" (", open)) != std::string::npos) {
    const size_t close = md.find(')', open);
    if (close == std::string::npos) break;
    const std::string inside = md.substr(open + 2, close - open - 2);
    // Every name in code marks is a test's, "Suite.Name", joined by ", " or " and ".
    bool tests = inside.size() > 2 && inside.front() == '`' && inside.back() == '`';
    std::stringstream parts(inside);
    int n = 0;
    for (std::string part; tests && std::getline(parts, part, '`'); ++n) {
      const size_t dot = part.find('.');
      tests = n % 2 ? dot != std::string::npos && dot + 1 < part.size() &&
                          std::isupper(static_cast<unsigned char>(part[dot + 1])) &&
                          part.find(' ') == std::string::npos
                    : part.empty() || part == ", " || part == " and " || part == ", and ";
    }
    const bool pointer = inside.rfind("see \"", 0) == 0 && (inside.ends_with("\" below") || inside.ends_with("\" above"));
    if (tests || pointer) {
      md.erase(open, close + 1 - open);
    } else {
      ++open;
    }
  }
  return md;
}

// Markdown as read: code marks, emphasis and links' targets dropped.
std::string Markdown_Text(const std::string& raw) {
  const std::string md = Without_Page_Links(Without_Pointers(raw));
  std::string out;
  for (size_t i = 0; i < md.size(); ++i) {
    const char c = md[i];
    const char prev = i ? md[i - 1] : ' ', next = i + 1 < md.size() ? md[i + 1] : ' ';
    if (c == '`') continue;
    if (c == '*' && next == '*') {
      ++i;
      continue;
    }
    // *emphasis*, but not the star of "(*.*)".
    if (c == '*' && ((prev == ' ' || prev == '(') && std::isalnum(static_cast<unsigned char>(next)))) continue;
    if (c == '*' && std::isalnum(static_cast<unsigned char>(prev)) && !std::isalnum(static_cast<unsigned char>(next)))
      continue;
    if (c == ']' && next == '(') {
      size_t close = md.find(')', i);
      if (close != std::string::npos) {
        i = close;
        continue;
      }
    }
    if (c == '[') {
      const size_t end = md.find(']', i);
      if (end != std::string::npos && md.compare(end, 2, "](") == 0) continue;
    }
    out += c;
  }
  return Squeeze(out);
}

// What the pages a manual page is drawn from say: each paragraph, list item, heading and table
// cell as a block, the rows of the tables, and the lines of the examples.
struct Source {
  std::vector<std::string> Blocks;
  std::vector<std::vector<std::string>> Rows;
  std::set<std::string> Code;
};

// A sentence as compared: the period that ends it may be left out (a table cell has none).
std::string Key(const std::string& sentence) {
  return sentence.ends_with('.') ? sentence.substr(0, sentence.size() - 1) : sentence;
}

// An item of a numbered list: "1. ...".
bool Numbered(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  return digits > 0 && text.compare(digits, 2, ". ") == 0;
}

void Add_Markdown(const std::string& file, Source* source) {
  std::string current;
  auto flush = [&] {
    if (!Squeeze(current).empty()) source->Blocks.push_back(Markdown_Text(current));
    current.clear();
  };
  for (const std::string& line : Lines_Of(kRoot / "docs" / file)) {
    const std::string text = Squeeze(line);
    if (text.empty()) {
      flush();
    } else if (text[0] == '|') {
      flush();
      std::stringstream cells(text.substr(1));
      std::vector<std::string> row;
      for (std::string cell; std::getline(cells, cell, '|');) row.push_back(Markdown_Text(cell));
      for (const std::string& cell : row) source->Blocks.push_back(cell);
      source->Rows.push_back(row);
    } else if (line.rfind("    ", 0) == 0 && current.empty()) {
      source->Code.insert(text);
      source->Blocks.push_back(Markdown_Text(text));
    } else if (text[0] == '#' || text.rfind("- ", 0) == 0 || Numbered(text)) {
      flush();
      current = text[0] == '#' || Numbered(text) ? text.substr(text.find(' ') + 1) : text.substr(2);
      if (text[0] == '#') flush();
    } else {
      current += " " + text;
    }
  }
  flush();
}

Source Markdown_Source(const std::vector<std::string>& files) {
  Source source;
  for (const std::string& file : files) Add_Markdown(file, &source);
  return source;
}

// A program's usage text: its paragraphs as blocks, an option's line with the lines indented
// under it as a row (the option, what it does).
Source Usage_Source(const std::string& usage) {
  Source source;
  std::stringstream in(usage);
  bool paragraph = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("      ", 0) == 0 && !source.Rows.empty()) {
      source.Rows.back()[1] = Squeeze(source.Rows.back()[1] + " " + line);
    } else if (line.rfind("  ", 0) == 0) {
      const size_t end = std::min(line.find(' ', 2), line.size());
      source.Rows.push_back({Squeeze(line.substr(0, end)), Squeeze(line.substr(end))});
    } else if (Squeeze(line).empty() || source.Blocks.empty() || !paragraph) {
      source.Blocks.push_back(Squeeze(line));
    } else {
      source.Blocks.back() = Squeeze(source.Blocks.back() + " " + line);
    }
    // A paragraph goes on over the lines that follow it, up to a blank or indented line.
    paragraph = line.rfind("  ", 0) != 0 && !Squeeze(line).empty();
  }
  for (const auto& row : source.Rows) source.Blocks.push_back(row[1]);
  return source;
}

// The text of roff input: font changes and escapes as they are shown.
std::string Roff_Text(const std::string& roff) {
  std::string out;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      out += roff[i];
      continue;
    }
    const char e = roff[++i];
    if (e == 'f' && i + 1 < roff.size()) ++i;                     // \fB \fI \fR \fP
    else if (e == '-' || e == 'e' || e == ' ') out += e == 'e' ? '\\' : e;
    else if (e == '(' && i + 2 < roff.size()) {
      const std::string name = roff.substr(i + 1, 2);
      out += name == "dq" ? "\"" : name == "aq" ? "'" : name == "em" ? "--" : "?";
      i += 2;
    } else if (e != '&') {
      out += '\\';
      out += e;
    }
  }
  return out;
}

// The words of a macro's arguments, quoted ones whole.
std::vector<std::string> Macro_Args(const std::string& rest) {
  std::vector<std::string> args;
  for (size_t i = 0; i < rest.size();) {
    if (rest[i] == ' ') {
      ++i;
      continue;
    }
    if (rest[i] == '"') {
      size_t end = rest.find('"', i + 1);
      if (end == std::string::npos) end = rest.size();
      args.push_back(rest.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = rest.find(' ', i);
      if (end == std::string::npos) end = rest.size();
      args.push_back(rest.substr(i, end - i));
      i = end;
    }
  }
  return args;
}

struct ManPiece {
  std::string Section;
  std::string Tag;  // the term of a .TP entry, else empty
  std::string Text;
  int Line = 0;
  bool Code = false;     // a line of an example (between .nf and .fi)
  bool Heading = false;  // a subsection's heading
};

// The paragraphs of a manual page, each with its section and, for a tagged one, its term.
std::vector<ManPiece> Man_Pieces(const std::string& page) {
  std::vector<ManPiece> pieces;
  ManPiece current;
  std::string section;
  bool wantTag = false, code = false;
  auto flush = [&] {
    current.Text = Squeeze(Roff_Text(current.Text));
    if (!current.Text.empty() || !current.Tag.empty()) pieces.push_back(current);
    current = ManPiece();
    current.Section = section;
    current.Code = code;
  };
  int n = 0;
  for (const std::string& line : Lines_Of(kRoot / "packaging" / "man" / page)) {
    ++n;
    if (current.Line == 0) current.Line = n;
    std::string text = line;
    if (!line.empty() && line[0] == '.') {
      const size_t blank = line.find(' ');
      const std::string macro = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
      const std::vector<std::string> args = Macro_Args(blank == std::string::npos ? "" : line.substr(blank + 1));
      if (macro == "SH" || macro == "SS") {
        flush();
        std::string heading = args.empty() ? "" : args[0];
        for (size_t i = 1; i < args.size(); ++i) heading += " " + args[i];
        if (macro == "SH") {
          section = heading;
        } else {
          // A subsection stays in its section; its heading is a heading of the pages.
          current.Text = heading;
          current.Heading = true;
          flush();
        }
        current.Section = section;
        continue;
      }
      if (macro == "PP" || macro == "P" || macro == "LP" || macro == "TP" || macro == "RS" || macro == "RE" ||
          macro == "nf" || macro == "fi") {
        flush();
        current.Line = n + 1;
        wantTag = macro == "TP";
        if (macro == "nf" || macro == "fi") code = macro == "nf";
        current.Code = code;
        continue;
      }
      if (macro.rfind("\\\"", 0) == 0 || macro == "TH") continue;
      // The font macros: .B and .I join their words with blanks, the others alternate fonts
      // with nothing between the words.
      text.clear();
      const bool spaced = macro == "B" || macro == "I";
      for (size_t i = 0; i < args.size(); ++i) text += (i && spaced ? " " : "") + args[i];
    }
    if (wantTag) {
      current.Tag = Squeeze(Roff_Text(text));
      wantTag = false;
      continue;
    }
    current.Text += " " + text;
    if (code) {
      flush();
      current.Line = n + 1;
    }
  }
  flush();
  return pieces;
}

// The sentences of a text: a sentence ends at ". " before a capital, a quote or a switch.
std::vector<std::string> Sentences(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const char next = text[i + 2];
    if (text[i] == '.' && text[i + 1] == ' ' &&
        (std::isupper(static_cast<unsigned char>(next)) || next == '"' || next == '/')) {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 2;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

bool Left_To_The_Page(const std::string& section) {
  for (const char* own : {"NAME", "SYNOPSIS", "SEE ALSO"})
    if (section == own) return true;
  return false;
}

// Every sentence, whole, is a sentence of one block of the source.
bool Sentences_In(const std::string& text, const Source& source, std::string* missing) {
  for (const std::string& sentence : Sentences(text)) {
    bool found = false;
    for (const std::string& block : source.Blocks)
      for (const std::string& said : Sentences(block)) found = found || Key(said) == Key(sentence);
    if (!found) {
      *missing = sentence;
      return false;
    }
  }
  return true;
}

// A tagged entry: a row of a table (its term, and what it says in a cell after it), a list item
// "term: what it says", or sentences of the source that name the term.
bool Entry_In(const ManPiece& piece, const Source& source) {
  for (const auto& row : source.Rows)
    for (size_t i = 1; i < row.size(); ++i)
      if (row[0] == piece.Tag && Key(row[i]) == Key(piece.Text)) return true;
  for (const std::string& block : source.Blocks)
    if (Key(block) == Key(piece.Tag + ": " + piece.Text)) return true;
  std::string missing;
  return piece.Text.find(piece.Tag) != std::string::npos && Sentences_In(piece.Text, source, &missing);
}

// Every piece of the page's sections (`only` names one, else all but `except` and those left to
// the page) stands in the source.
void Expect_Tied(const std::string& page, const Source& source, const std::string& only = "",
                 const std::set<std::string>& except = {}) {
  int checked = 0;
  for (const ManPiece& piece : Man_Pieces(page)) {
    if (Left_To_The_Page(piece.Section) || except.count(piece.Section)) continue;
    if (!only.empty() && piece.Section != only) continue;
    if (piece.Section == "SWITCHES" && !piece.Tag.empty()) continue;  // the switch table's test
    ++checked;
    const std::string where = page + " line " + std::to_string(piece.Line) + " (" + piece.Section + "): ";
    std::string missing;
    if (piece.Heading) {
      bool found = false;
      for (const std::string& block : source.Blocks) found = found || block == piece.Text;
      EXPECT_TRUE(found) << where << "the heading \"" << piece.Text << "\" is no block of its pages";
    } else if (piece.Code) {
      EXPECT_TRUE(source.Code.count(piece.Text)) << where << "the example line \"" << piece.Text
                                                 << "\" is no example line of its pages";
    } else if (!piece.Tag.empty()) {
      EXPECT_TRUE(Entry_In(piece, source)) << where << "\"" << piece.Tag << "\": \"" << piece.Text
                                           << "\" is no row, list item or sentences of its pages";
    } else {
      EXPECT_TRUE(Sentences_In(piece.Text, source, &missing))
          << where << "\"" << missing << "\" is no whole sentence of its pages";
    }
  }
  EXPECT_GE(checked, 2) << page << " " << only;
}

std::string Usage_Of(const std::string& program) {
  std::string out;
  FILE* pipe = popen((program + " --help").c_str(), "r");
  EXPECT_NE(pipe, nullptr) << program;
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << program;
  return out;
}

// The rows of the switch table in docs/console.md: the switch with its arguments, and what it
// does.
std::vector<std::pair<std::string, std::string>> Switch_Rows() {
  std::vector<std::pair<std::string, std::string>> rows;
  bool inSection = false;
  for (const std::string& line : Lines_Of(kRoot / "docs" / "console.md")) {
    if (line.rfind("## ", 0) == 0) inSection = line == "## Switches";
    if (!inSection || line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream in(line.substr(1));
    for (std::string cell; std::getline(in, cell, '|');) cells.push_back(Markdown_Text(cell));
    if (cells.size() < 3) continue;
    rows.emplace_back(cells[0] + (cells[1] == "-" ? "" : " " + cells[1]), cells[2]);
  }
  return rows;
}

TEST(ManPages, ConsoleSwitchesAreTheSwitchTable) {
  const std::vector<std::pair<std::string, std::string>> rows = Switch_Rows();
  ASSERT_GT(rows.size(), 30u);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const ManPiece& piece : Man_Pieces("kestrivon-console.1"))
    if (piece.Section == "SWITCHES" && !piece.Tag.empty()) entries.emplace_back(piece.Tag, piece.Text);
  ASSERT_EQ(entries.size(), rows.size()) << "kestrivon-console(1) SWITCHES and the switch table of docs/console.md";
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(entries[i].first, rows[i].first) << "switch " << i + 1;
    EXPECT_EQ(entries[i].second, rows[i].second) << rows[i].first;
  }
}

TEST(ManPages, EverySentenceStandsInThePages) {
  Expect_Tied("kestrivon-console.1", Markdown_Source({"console.md"}), "", {"SWITCHES", "DIAGNOSTICS"});
  // The paragraphs above the switches; the switches themselves are the table.
  Source switches = Markdown_Source({"console.md"});
  Expect_Tied("kestrivon-console.1", switches, "SWITCHES");
  Expect_Tied("kestrivon-console.1", Markdown_Source({"troubleshooting.md"}), "DIAGNOSTICS");
  Expect_Tied("kestrivon-dialog.1", Markdown_Source({"dialog.md", "console.md"}));
  Expect_Tied("kestrivon-make-pd-image.1", Usage_Source(Usage_Of(KESTRIVON_MAKE_PD_IMAGE)));
}

}  // namespace
