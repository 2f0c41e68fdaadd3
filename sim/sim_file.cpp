#include "sim_file.h"

#include <strings.h>

#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <sstream>
#include <type_traits>

#include "usb/usb_location.h"
#include "sim_security.h"

namespace sim {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(Trim(cur));
  return parts;
}

bool Parse_Number(const std::string& text, uint64_t max, uint64_t* out) {
  return Parse_Sim_Number(Trim(text), max, out);
}

bool Parse_Outcome(const std::string& s, Outcome* out) {
  std::string l = Lower(s);
  if (l == "stall") *out = Outcome::Stall;
  else if (l == "timeout") *out = Outcome::Timeout;
  else if (l == "gone") *out = Outcome::Gone;
  else if (l == "stop") *out = Outcome::Ok;  // answered as usual, after the program was stopped there
  else return false;
  return true;
}

// A key's value as its parser read it.
struct Value {
  uint64_t Number = 0;  // a number, a flag, the request kinds of a list as bits
  int Byte = -1;        // the byte after an address; -1: none given
  std::string Text;     // a text, a file name (resolved), the word given
  std::vector<RequestFault> Faults;
};

struct KeyRow;
// Reads the value of a line for its row; false with *error set. `written` is the key as the line
// writes it.
using Parser = bool (*)(const KeyRow& row, const std::string& written, const std::string& value,
                        const std::string& base_dir, Value* out, std::string* error);
// Stores a value that its parser took.
using Field = void (*)(DeviceConfig& device, const Value& value);

struct KeyRow {
  const char* Name;   // as documented; a line may write it in any case
  Field Set;
  uint64_t Min, Max;  // the range of a number (of the byte, after an address)
  Parser Parse;
  // The text for a value out of the row's bounds; one that begins with ':' follows the key as the
  // line writes it. Null: "<key>: not a number up to <Max>".
  const char* Refusal = nullptr;
  const char* Words = nullptr;  // the words a value may be, '|' between them
};

bool Refuse(const KeyRow& row, const std::string& written, std::string* error) {
  if (row.Refusal && row.Refusal[0] == ':') *error = written + row.Refusal;
  else if (row.Refusal) *error = row.Refusal;
  else *error = written + ": not a number up to " + std::to_string(row.Max);
  return false;
}

// A number up to Max; one below Min gets the row's refusal.
bool Number(const KeyRow& row, const std::string& written, const std::string& value, const std::string&,
            Value* out, std::string* error) {
  if (!Parse_Number(value, row.Max, &out->Number)) {
    *error = written + ": not a number up to " + std::to_string(row.Max);
    return false;
  }
  return out->Number >= row.Min || Refuse(row, written, error);
}

// A number from Min to Max; any other value gets the row's refusal.
bool Ranged(const KeyRow& row, const std::string& written, const std::string& value, const std::string&,
            Value* out, std::string* error) {
  return (Parse_Number(value, row.Max, &out->Number) && out->Number >= row.Min) || Refuse(row, written, error);
}

// A flash size: a number up to Max, and a size that a flash can have. Checked here, not only when
// the device is built, so that the message names the line.
bool Flash_Size(const KeyRow& row, const std::string& written, const std::string& value, const std::string& base_dir,
                Value* out, std::string* error) {
  if (!Number(row, written, value, base_dir, out, error)) return false;
  return Flash_Size_Valid(static_cast<uint32_t>(out->Number)) || Refuse(row, written, error);
}

bool Text(const KeyRow&, const std::string&, const std::string& value, const std::string&, Value* out,
          std::string*) {
  out->Text = value;
  return true;
}

// A part of the interface path: not empty, with no character that would end it.
bool Path_Part(const KeyRow& row, const std::string& written, const std::string& value, const std::string&,
               Value* out, std::string* error) {
  if (value.empty() || value.find_first_of("#\\/ \t") != std::string::npos) return Refuse(row, written, error);
  out->Text = value;
  return true;
}

// Where a device sits on the bus: "<bus>-<port>[.<port>...]".
bool Port_Path(const KeyRow& row, const std::string& written, const std::string& value, const std::string&,
               Value* out, std::string* error) {
  usb::PortPath at;
  if (!usb::Parse_Port_Path(std::u16string(value.begin(), value.end()), &at)) return Refuse(row, written, error);
  out->Text = value;
  return true;
}

// A file name, relative to the simulator file's folder.
bool File(const KeyRow& row, const std::string& written, const std::string& value, const std::string& base_dir,
          Value* out, std::string* error) {
  if (value.empty()) return Refuse(row, written, error);
  std::filesystem::path p(value);
  if (p.is_relative() && !base_dir.empty()) p = std::filesystem::path(base_dir) / p;
  out->Text = p.string();
  return true;
}

bool Is_Word(const KeyRow& row, const std::string& lower) {
  const std::string words = std::string("|") + row.Words + "|";
  return lower.find('|') == std::string::npos && words.find("|" + lower + "|") != std::string::npos;
}

// One of the row's words, in any case; Text holds it in lower case.
bool Word(const KeyRow& row, const std::string& written, const std::string& value, const std::string&, Value* out,
          std::string* error) {
  out->Text = Lower(value);
  return Is_Word(row, out->Text) || Refuse(row, written, error);
}

// One of the row's words, or a number up to Max.
bool Number_Or_Word(const KeyRow& row, const std::string& written, const std::string& value, const std::string&,
                    Value* out, std::string* error) {
  if (Is_Word(row, Lower(value))) {
    out->Text = Lower(value);
    return true;
  }
  return Parse_Number(value, row.Max, &out->Number) || Refuse(row, written, error);
}

// Blank-separated items kind,n[,stall|timeout|gone|stop]; n counts from 1.
bool Request_Faults(const KeyRow&, const std::string&, const std::string& value, const std::string&, Value* out,
                    std::string* error) {
  std::istringstream in(value);
  std::string item;
  while (in >> item) {
    auto parts = Split(item, ',');
    RequestFault f;
    uint64_t nth = 0;
    if (parts.size() < 2 || parts.size() > 3 || !Request_Kind_From_Name(parts[0], &f.Kind)) {
      *error = "FailRequest: kind,n[,stall|timeout|gone|stop] (" + item + ")";
      return false;
    }
    if (!Parse_Number(parts[1], 0xFFFFFFFF, &nth) || nth == 0) {
      *error = "FailRequest: n counts from 1 (" + item + ")";
      return false;
    }
    f.Nth = static_cast<uint32_t>(nth);
    if (parts.size() == 3 && !Parse_Outcome(parts[2], &f.As)) {
      *error = "FailRequest: stall, timeout, gone or stop (" + item + ")";
      return false;
    }
    out->Faults.push_back(f);
  }
  return true;
}

// address[,byte]: a flash address, and a byte from Min to Max.
bool Address_Byte(const KeyRow& row, const std::string& written, const std::string& value, const std::string&,
                  Value* out, std::string* error) {
  auto parts = Split(value, ',');
  uint64_t byte = 0;
  if (parts.empty() || parts.size() > 2 || !Parse_Number(parts[0], 0xFFFFFF, &out->Number) ||
      (parts.size() == 2 && !Parse_Number(parts[1], row.Max, &byte))) {
    *error = written + ": address[,byte]";
    return false;
  }
  if (parts.size() == 2) {
    if (byte < row.Min) return Refuse(row, written, error);
    out->Byte = static_cast<int>(byte);
  }
  return true;
}

// Request kinds by name, or the groups erase, program, status and reset, comma-separated.
bool Request_Kinds(const KeyRow& row, const std::string& written, const std::string& value, const std::string&,
                   Value* out, std::string* error) {
  auto bit = [](RequestKind k) { return uint64_t{1} << static_cast<unsigned>(k); };
  const std::string list = Lower(value);
  size_t pos = 0;
  out->Number = 0;
  while (pos <= list.size()) {
    size_t comma = list.find(',', pos);
    if (comma == std::string::npos) comma = list.size();
    std::string word = list.substr(pos, comma - pos);
    while (!word.empty() && (word.front() == ' ' || word.front() == '\t')) word.erase(0, 1);
    while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.pop_back();
    RequestKind kind;
    if (word == "erase") out->Number |= bit(RequestKind::SpiSectorErase) | bit(RequestKind::SpiChipErase);
    else if (word == "program") out->Number |= bit(RequestKind::SpiPageProgram);
    else if (word == "status") out->Number |= bit(RequestKind::SpiWriteStatus);
    else if (word == "reset") out->Number |= bit(RequestKind::SelectRom) | bit(RequestKind::Reset) | bit(RequestKind::ResetToRom);
    else if (Request_Kind_From_Name(word, &kind)) out->Number |= bit(kind);
    else {
      Refuse(row, written, error);
      *error += " (" + word + ")";
      return false;
    }
    pos = comma + 1;
  }
  return true;
}

// A field of the record: numbers and flags take the number, texts the text.
template <auto Member>
void Set(DeviceConfig& d, const Value& v) {
  auto& field = d.*Member;
  using T = std::remove_reference_t<decltype(field)>;
  if constexpr (std::is_same_v<T, std::string>) field = v.Text;
  else field = static_cast<T>(v.Number);
}

template <int Port>
void Set_Flash_Path(DeviceConfig& d, const Value& v) {
  d.Flash[Port].Present = true;
  d.Flash[Port].Path = v.Text;
}

template <int Port>
void Set_Flash_Size(DeviceConfig& d, const Value& v) {
  d.Flash[Port].Present = true;
  d.Flash[Port].Size = static_cast<uint32_t>(v.Number);
}

template <auto Member>
void Set_Stuck(DeviceConfig& d, const Value& v) {
  d.*Member = v.Text == "start" ? ENGINE_STUCK_START : v.Text == "command" ? ENGINE_STUCK_COMMAND : ENGINE_STUCK_NONE;
}

void Set_Mode(DeviceConfig& d, const Value& v) { d.PowerOnMode = v.Text == "rom" ? Mode::Rom : Mode::Firmware; }
void Set_Driver(DeviceConfig& d, const Value& v) { d.WinUsb = v.Text == "winusb"; }
void Set_Rom_Pd_Version(DeviceConfig& d, const Value& v) {
  d.RomPdVersion = v.Text == "stall" ? -1 : static_cast<int64_t>(v.Number);
}
void Set_Status1(DeviceConfig& d, const Value& v) { d.Flash[0].Status1 = static_cast<uint8_t>(v.Number); }
void Set_Status2(DeviceConfig& d, const Value& v) { d.Flash[0].Status2 = static_cast<uint8_t>(v.Number); }
void Set_Stuck_Busy(DeviceConfig& d, const Value& v) { d.Flash[0].Faults.StuckBusy = v.Number != 0; }
void Add_Faults(DeviceConfig& d, const Value& v) {
  d.RequestFaults.insert(d.RequestFaults.end(), v.Faults.begin(), v.Faults.end());
}
void Set_Unerased_Byte(DeviceConfig& d, const Value& v) {
  FlashFaults& f = d.Flash[0].Faults;
  f.UnerasedByte = true;
  f.UnerasedAddress = static_cast<uint32_t>(v.Number);
  f.UnerasedValue = v.Byte;
}
void Set_Corrupt_Read(DeviceConfig& d, const Value& v) {
  FlashFaults& f = d.Flash[0].Faults;
  f.CorruptRead = true;
  f.CorruptAddress = static_cast<uint32_t>(v.Number);
  f.CorruptMask = v.Byte >= 0 ? static_cast<uint8_t>(v.Byte) : 0x01;
}

constexpr uint32_t MAX_PLUG_SECONDS = 86400;

// Every key of a device section.
constexpr KeyRow KEYS[] = {
    {"Chip", Set<&DeviceConfig::Chip>, 0, 0xFFFF, Number},
    {"ChipMode", Set<&DeviceConfig::ChipMode>, 0, 0xFF, Number},
    {"ChipVersion", Set<&DeviceConfig::ChipVersion>, 0, 0xFF, Number},
    {"Cable", Set<&DeviceConfig::CableState>, 0, 0xFF, Number},
    {"UfpStatus", Set<&DeviceConfig::UfpStatus>, 0, 0xFFFF, Number},
    {"Vid", Set<&DeviceConfig::Vid>, 0, 0xFFFF, Number},
    {"Pid", Set<&DeviceConfig::Pid>, 0, 0xFFFF, Number},
    {"RomVid", Set<&DeviceConfig::RomVid>, 0, 0xFFFF, Number},
    {"RomPid", Set<&DeviceConfig::RomPid>, 0, 0xFFFF, Number},
    {"BcdDevice", Set<&DeviceConfig::BcdDevice>, 0, 0xFFFF, Number},
    {"Address", Set<&DeviceConfig::Address>, 1, 127, Number, "Address: 1 to 127"},
    {"Mode", Set_Mode, 0, 0, Word, "Mode: firmware or rom", "firmware|rom"},
    {"Flash", Set_Flash_Path<0>, 0, 0, File, ": file name missing"},
    {"Flash2", Set_Flash_Path<1>, 0, 0, File, ": file name missing"},
    {"FlashSize", Set_Flash_Size<0>, 0, 0xFFFFFFFF, Flash_Size, ": a power of two from 4 KiB to 16 MiB"},
    {"Flash2Size", Set_Flash_Size<1>, 0, 0xFFFFFFFF, Flash_Size, ": a power of two from 4 KiB to 16 MiB"},
    {"FlashStatus1", Set_Status1, 0, 0xFF, Number},
    {"FlashStatus2", Set_Status2, 0, 0xFF, Number},
    {"Location", Set<&DeviceConfig::Location>, 0, 0, Text},
    {"PortPath", Set<&DeviceConfig::PortPath>, 0, 0, Port_Path,
     "PortPath: <bus>-<port>[.<port>...], numbers 1 to 9999, at most 7 ports"},
    {"Instance", Set<&DeviceConfig::Instance>, 0, 0, Path_Part, "Instance: no '#', '\\', '/' or blanks"},
    {"Openable", Set<&DeviceConfig::Openable>, 0, 1, Number},
    {"Plugged", Set<&DeviceConfig::Plugged>, 0, 1, Number},
    {"PlugAfter", Set<&DeviceConfig::PlugAfterSeconds>, 1, MAX_PLUG_SECONDS, Number, ": seconds from 1 to 86400"},
    {"UnplugAfter", Set<&DeviceConfig::UnplugAfterSeconds>, 1, MAX_PLUG_SECONDS, Number, ": seconds from 1 to 86400"},
    {"Driver", Set_Driver, 0, 0, Word, "Driver: winusb or other", "winusb|other"},
    {"FailRequest", Add_Faults, 0, 0, Request_Faults},
    {"StuckBusy", Set_Stuck_Busy, 0, 1, Number},
    {"UnerasedByte", Set_Unerased_Byte, 0, 0xFF, Address_Byte},
    {"CorruptRead", Set_Corrupt_Read, 1, 0xFF, Address_Byte, "CorruptRead: the mask must not be 0"},
    {"PowerCutAt", Set<&DeviceConfig::PowerCutAt>, 0, 0xFFFFFFFF, Number},
    {"RequestLog", Set<&DeviceConfig::RequestLog>, 0, 0, File, "RequestLog: file name missing"},
    {"ResetTime", Set<&DeviceConfig::ResetTimeMs>, 0, 600000, Ranged, "ResetTime: milliseconds, up to 600000"},
    {"RomPdVersion", Set_Rom_Pd_Version, 0, 0xFFFFFFFF, Number_Or_Word, "RomPdVersion: a 32-bit number or stall",
     "stall"},
    {"UnlockClient", Set<&DeviceConfig::UnlockClient>, 0, 127, Ranged, "UnlockClient: 0 to 127"},
    {"UnlockKeyFile", Set<&DeviceConfig::UnlockKeyFile>, 0, 0, File, "UnlockKeyFile: file name missing"},
    {"UnlockCounter", Set<&DeviceConfig::UnlockCounter>, 0, 0xFFFF, Ranged, "UnlockCounter: 0 to 0xFFFF"},
    {"LockedRefuses", Set<&DeviceConfig::LockedRefuses>, 0, 0, Request_Kinds,
     "LockedRefuses: erase, program, status, reset or a request kind"},
    {"TrngSeed", Set<&DeviceConfig::TrngSeed>, 0, UINT64_MAX, Ranged, "TrngSeed: a 64-bit number"},
    {"ScyCheckTime", Set<&DeviceConfig::ScyCheckSeconds>, 0, 100000, Ranged, "ScyCheckTime: seconds, at most 100000"},
    {"EccStuck", Set_Stuck<&DeviceConfig::EccStuck>, 0, 0, Word, "EccStuck: start, command or no", "start|command|no"},
    {"ShaStuck", Set_Stuck<&DeviceConfig::ShaStuck>, 0, 0, Word, "ShaStuck: start, command or no", "start|command|no"},
};

// One line's key and value into the device; false with *error set.
bool Read_Key(const std::string& key, const std::string& value, const std::string& base_dir, DeviceConfig* device,
              std::string* error) {
  for (const KeyRow& row : KEYS) {
    if (strcasecmp(row.Name, key.c_str()) != 0) continue;
    Value v;
    if (!row.Parse(row, key, value, base_dir, &v, error)) return false;
    row.Set(*device, v);
    return true;
  }
  *error = "unknown key " + key;
  return false;
}

}  // namespace

bool Parse_Sim_Number(const std::string& text, uint64_t max, uint64_t* out) {
  const char* b = text.data();
  const char* e = b + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    b += 2;
  }
  uint64_t v = 0;
  auto r = std::from_chars(b, e, v, base);
  if (b == e || r.ec != std::errc() || r.ptr != e || v > max) return false;
  *out = v;
  return true;
}

bool Parse_Sim_Text(const std::string& text, const std::string& base_dir,
                    std::vector<DeviceConfig>* out, std::string* error) {
  std::vector<DeviceConfig> devices;
  std::map<std::string, int> keys_seen;  // lower-case key, its line
  std::istringstream in(text);
  std::string raw;
  int line_no = 0;
  auto fail_at = [&](int line, const std::string& what) {
    if (error) *error = "line " + std::to_string(line) + ": " + what;
    return false;
  };
  auto fail = [&](const std::string& what) { return fail_at(line_no, what); };
  auto finish = [&]() -> bool {
    if (devices.empty()) return true;
    DeviceConfig& d = devices.back();
    if (!keys_seen.count("vid") || !keys_seen.count("pid")) return fail("[" + d.Name + "] needs Vid and Pid");
    if (!keys_seen.count("romvid")) d.RomVid = d.Vid;
    if (!keys_seen.count("rompid")) d.RomPid = d.Pid;
    // Each of the timed cable changes must change something: a plug finds the device unplugged.
    const uint32_t plug = d.PlugAfterSeconds, unplug = d.UnplugAfterSeconds;
    if (plug && plug == unplug) return fail("[" + d.Name + "] PlugAfter and UnplugAfter at the same second");
    if (plug && d.Plugged && !(unplug && unplug < plug))
      return fail("[" + d.Name + "] PlugAfter needs the device unplugged by then (Plugged=0, or an earlier UnplugAfter)");
    if (unplug && !d.Plugged && !(plug && plug < unplug))
      return fail("[" + d.Name + "] UnplugAfter needs the device plugged in by then (Plugged=1, or an earlier PlugAfter)");
    // Only a device that runs the exchange is ever locked; the device would refuse to be built.
    if (d.LockedRefuses != 0 && d.UnlockClient == 0)
      return fail_at(keys_seen["lockedrefuses"], "LockedRefuses needs UnlockClient");
    return true;
  };
  while (std::getline(in, raw)) {
    ++line_no;
    std::string line = raw;
    size_t semi = line.find(';');
    if (semi != std::string::npos) line.erase(semi);
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']' || line.size() < 3) return fail("bad section line");
      if (!finish()) return false;
      devices.emplace_back();
      devices.back().Name = Trim(line.substr(1, line.size() - 2));
      devices.back().Number = static_cast<int>(devices.size());
      keys_seen.clear();
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("expected key=value");
    if (devices.empty()) return fail("key outside a device section");
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    if (!keys_seen.emplace(Lower(key), line_no).second) return fail("key " + key + " given twice");
    std::string why;
    if (!Read_Key(key, value, base_dir, &devices.back(), &why)) return fail(why);
  }
  if (!finish()) return false;
  *out = std::move(devices);
  return true;
}

}  // namespace sim
