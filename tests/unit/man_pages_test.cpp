// The manual pages against docs/console.md and docs/dialog.md: what a manual page says, the
// pages say in the same words, so that a statement changed in one place fails here until the
// other follows. The console's switches are the switch table row by row; every other sentence
// of a manual page (but its name, synopsis, files, examples and see-also) stands in its pages.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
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

// Markdown as read: code marks, emphasis and links' targets dropped.
std::string Markdown_Text(const std::string& raw) {
  const std::string md = Without_Page_Links(raw);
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
    if (c == '*' && std::isalnum(static_cast<unsigned char>(prev)) && !std::isalnum(static_cast<unsigned char>(next)) &&
        next != '.')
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

// The readable blocks of a page: each paragraph, list item, heading and table cell.
std::vector<std::string> Markdown_Blocks(const std::string& file) {
  std::vector<std::string> blocks;
  std::string current;
  auto flush = [&] {
    if (!Squeeze(current).empty()) blocks.push_back(Markdown_Text(current));
    current.clear();
  };
  for (const std::string& line : Lines_Of(kRoot / "docs" / file)) {
    const std::string text = Squeeze(line);
    if (text.empty()) {
      flush();
    } else if (text[0] == '|') {
      flush();
      std::stringstream cells(text.substr(1));
      for (std::string cell; std::getline(cells, cell, '|');) blocks.push_back(Markdown_Text(cell));
    } else if (text[0] == '#' || text.rfind("- ", 0) == 0 || line.rfind("    ", 0) == 0) {
      flush();
      current = text[0] == '#' ? text.substr(text.find(' ') + 1) : text.rfind("- ", 0) == 0 ? text.substr(2) : text;
      if (line.rfind("    ", 0) == 0 || text[0] == '#') flush();
    } else {
      current += " " + text;
    }
  }
  flush();
  return blocks;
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
};

// The paragraphs of a manual page, each with its section and, for a tagged one, its term.
std::vector<ManPiece> Man_Pieces(const std::string& page) {
  std::vector<ManPiece> pieces;
  ManPiece current;
  std::string section;
  bool wantTag = false;
  auto flush = [&] {
    current.Text = Squeeze(Roff_Text(current.Text));
    if (!current.Text.empty() || !current.Tag.empty()) pieces.push_back(current);
    current = ManPiece();
    current.Section = section;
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
        section = args.empty() ? "" : args[0];
        for (size_t i = 1; i < args.size(); ++i) section += " " + args[i];
        current.Section = section;
        continue;
      }
      if (macro == "PP" || macro == "P" || macro == "LP" || macro == "TP" || macro == "RS" || macro == "RE" ||
          macro == "nf" || macro == "fi") {
        flush();
        current.Line = n + 1;
        wantTag = macro == "TP";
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
  }
  flush();
  return pieces;
}

// The sentences of a text: a sentence ends at ". " before a capital, a quote or a parenthesis.
std::vector<std::string> Sentences(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    const char next = text[i + 2];
    if (text[i] == '.' && text[i + 1] == ' ' && (std::isupper(static_cast<unsigned char>(next)) || next == '"')) {
      out.push_back(text.substr(start, i + 1 - start));
      start = i + 2;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

bool Described_Section(const std::string& section) {
  for (const char* skipped : {"NAME", "SYNOPSIS", "FILES", "EXAMPLES", "SEE ALSO"})
    if (section == skipped) return false;
  return true;
}

// Every sentence of the page's described sections, tagged ones after their term, is in one block
// of the pages it is drawn from.
void Expect_Sentences_In_Pages(const std::string& page, const std::vector<std::string>& sources) {
  std::vector<std::string> blocks;
  for (const std::string& file : sources)
    for (const std::string& block : Markdown_Blocks(file)) blocks.push_back(block);
  int checked = 0;
  for (const ManPiece& piece : Man_Pieces(page)) {
    if (!Described_Section(piece.Section) || piece.Section == "SWITCHES") continue;
    for (const std::string& sentence : Sentences(piece.Text)) {
      // A manual page may end a sentence where its page goes on.
      const std::string words = sentence.ends_with('.') ? sentence.substr(0, sentence.size() - 1) : sentence;
      bool found = false;
      for (const std::string& block : blocks) found = found || block.find(words) != std::string::npos;
      ++checked;
      EXPECT_TRUE(found) << page << " line " << piece.Line << " (" << piece.Section << "): \"" << sentence
                         << "\" is in none of the pages it is drawn from";
    }
  }
  EXPECT_GT(checked, 10) << page;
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
  Expect_Sentences_In_Pages("kestrivon-console.1", {"console.md"});
  Expect_Sentences_In_Pages("kestrivon-dialog.1", {"dialog.md", "console.md"});
}

}  // namespace
