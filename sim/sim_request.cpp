/*
 * Turns setup packets into RequestKind values and names kinds and outcomes for the request log and
 * for fault settings. Log_Text formats one log entry as a single line. The ledger functions keep a
 * per-kind count, a log capped at LOG_MAX_ENTRIES, and the planned faults. Ledger_Count increments
 * a kind's count and then checks it against the faults. Ledger_Add_Fault turns a relative Nth into
 * an absolute count.
 */
#include "sim_request.h"

#include <cstdio>

#include "protocol/vendor_requests.h"

namespace sim {
namespace {

constexpr uint8_t USB_REQ_GET_DESCRIPTOR = 0x06;
constexpr uint8_t USB_TYPE_STANDARD_IN = 0x80;

struct KindName {
  RequestKind Kind;
  const char* Name;
};
// Request_Kind_Name indexes this table by the enum value, so entries must stay in enum order. The
// static_assert below checks only the count, not the order.
constexpr KindName KIND_NAMES[] = {
    {RequestKind::Unknown, "unknown"},
    {RequestKind::GetDescriptor, "get_descriptor"},
    {RequestKind::ReadReg, "read_reg"},
    {RequestKind::WriteReg, "write_reg"},
    {RequestKind::ReadBlock, "read_block"},
    {RequestKind::WriteBlock, "write_block"},
    {RequestKind::ReadBlockDesc, "read_block_desc"},
    {RequestKind::WriteBlockDesc, "write_block_desc"},
    {RequestKind::Sha256Set, "sha256_set"},
    {RequestKind::Sha256Exe, "sha256_exe"},
    {RequestKind::EcdsaSign, "ecdsa_sign"},
    {RequestKind::EcdsaVerify, "ecdsa_verify"},
    {RequestKind::ShaChallenge, "sha_challenge"},
    {RequestKind::ScyUpdate, "scy_update"},
    {RequestKind::MathChlgRead, "math_chlg_read"},
    {RequestKind::MathChlgExam, "math_chlg_exam"},
    {RequestKind::MathChlgSts, "math_chlg_sts"},
    {RequestKind::PdVersion, "pd_version"},
    {RequestKind::SpiReadStatus, "spi_read_status"},
    {RequestKind::SpiRead, "spi_read"},
    {RequestKind::TaskStatus, "task_status"},
    {RequestKind::SpiChipErase, "spi_chip_erase"},
    {RequestKind::SpiSectorErase, "spi_sector_erase"},
    {RequestKind::SpiCommand, "spi_command"},
    {RequestKind::SpiWriteStatus, "spi_write_status"},
    {RequestKind::SpiPageProgram, "spi_page_program"},
    {RequestKind::I2cWrite, "i2c_write"},
    {RequestKind::SelectRom, "select_rom"},
    {RequestKind::Reset, "reset"},
    {RequestKind::ResetToRom, "reset_to_rom"},
};
static_assert(sizeof(KIND_NAMES) / sizeof(KIND_NAMES[0]) == static_cast<size_t>(RequestKind::Count));

}  // namespace

const char* Request_Kind_Name(RequestKind kind) {
  size_t i = static_cast<size_t>(kind);
  // Any value at or past Count falls back to "unknown".
  return i < static_cast<size_t>(RequestKind::Count) ? KIND_NAMES[i].Name : "unknown";
}

bool Request_Kind_From_Name(std::string_view name, RequestKind* kind) {
  for (const KindName& k : KIND_NAMES) {
    // "unknown" is skipped, so that name never parses to a kind and cannot be given a fault.
    if (name == k.Name && k.Kind != RequestKind::Unknown) {
      *kind = k.Kind;
      return true;
    }
  }
  return false;
}

const char* Outcome_Name(Outcome outcome) {
  switch (outcome) {
    case Outcome::Ok: return "OK";
    case Outcome::Stall: return "STALL";
    case Outcome::Timeout: return "TIMEOUT";
    case Outcome::Gone: return "GONE";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

RequestKind Request_Decode(const usb::SetupPacket& s) {
  if (s.RequestType == USB_TYPE_STANDARD_IN && s.Request == USB_REQ_GET_DESCRIPTOR)
    return RequestKind::GetDescriptor;
  if (s.RequestType == REQ_TYPE_VENDOR_IN) {
    switch (s.Request) {
      case REQ_COMMAND:
        // The low byte of wValue picks the sub-command. Register commands leave the high byte to
        // carry other data.
        switch (s.Value & 0xFF) {
          case CMD_READ_REG: return RequestKind::ReadReg;
          case CMD_READ_BLOCK: return RequestKind::ReadBlock;
          case CMD_READ_BLOCK_DESC: return RequestKind::ReadBlockDesc;
          // These two need the whole wValue to equal the sub-command. A nonzero high byte with the
          // same low byte decodes as Unknown.
          case CMD_MATH_CHLG_READ: return s.Value == CMD_MATH_CHLG_READ ? RequestKind::MathChlgRead : RequestKind::Unknown;
          case CMD_MATH_CHLG_STS: return s.Value == CMD_MATH_CHLG_STS ? RequestKind::MathChlgSts : RequestKind::Unknown;
          default: return RequestKind::Unknown;
        }
      // Only the exact wValue counts as a PD version request.
      case REQ_PD_VERSION: return s.Value == REQ_PD_VERSION_VALUE ? RequestKind::PdVersion : RequestKind::Unknown;
      case REQ_SPI_READ_STATUS: return RequestKind::SpiReadStatus;
      case REQ_SPI_READ: return RequestKind::SpiRead;
      case REQ_TASK_STATUS: return RequestKind::TaskStatus;
      default: return RequestKind::Unknown;
    }
  }
  if (s.RequestType == REQ_TYPE_VENDOR_OUT) {
    switch (s.Request) {
      case REQ_COMMAND: {
        uint8_t sub = s.Value & 0xFF;
        switch (sub) {
          case CMD_WRITE_REG: return RequestKind::WriteReg;
          case CMD_WRITE_BLOCK: return RequestKind::WriteBlock;
          case CMD_WRITE_BLOCK_DESC: return RequestKind::WriteBlockDesc;
          default: break;
        }
        // The security and unlock commands carry no register: wValue is the sub-command alone.
        if (s.Value != sub) return RequestKind::Unknown;
        switch (sub) {
          case CMD_SHA256_SET: return RequestKind::Sha256Set;
          case CMD_SHA256_EXE: return RequestKind::Sha256Exe;
          case CMD_ECDSA_SIGN: return RequestKind::EcdsaSign;
          case CMD_ECDSA_VERIFY: return RequestKind::EcdsaVerify;
          case CMD_SHA_CHALLENGE: return RequestKind::ShaChallenge;
          case CMD_SCY_UPDATE: return RequestKind::ScyUpdate;
          case CMD_MATH_CHLG_EXAM: return RequestKind::MathChlgExam;
          default: return RequestKind::Unknown;
        }
      }
      case REQ_SPI_CHIP_ERASE: return RequestKind::SpiChipErase;
      case REQ_SPI_SECTOR_ERASE: return RequestKind::SpiSectorErase;
      case REQ_SPI_COMMAND: return RequestKind::SpiCommand;
      case REQ_SPI_WRITE_STATUS: return RequestKind::SpiWriteStatus;
      case REQ_SPI_PAGE_PROGRAM: return RequestKind::SpiPageProgram;
      case REQ_I2C_WRITE: return RequestKind::I2cWrite;
      case VDR_CMD_SELECT_ROM: return RequestKind::SelectRom;
      case VDR_CMD_RESET: return RequestKind::Reset;
      case VDR_CMD_RESET_TO_ROM: return RequestKind::ResetToRom;
      default: return RequestKind::Unknown;
    }
  }
  // Any other bmRequestType, such as a class request or a standard OUT, is Unknown.
  return RequestKind::Unknown;
}

std::string Log_Text(const LogEntry& e) {
  // 64 bytes hold the header line for the longest kind name and are reused for each " %02X" byte.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %02X %02X %04X %04X %04X", Request_Kind_Name(e.Kind),
                e.Setup.RequestType, e.Setup.Request, e.Setup.Value, e.Setup.Index, e.Setup.Length);
  std::string text = buf;
  // A withheld entry with wLength 0 prints nothing after the header.
  if (e.Withheld && e.Setup.Length) {
    // Bit 7 of bmRequestType is the IN direction.
    text += (e.Setup.RequestType & 0x80) ? " < withheld" : " > withheld";
  } else if (!e.Data.empty()) {
    text += (e.Setup.RequestType & 0x80) ? " <" : " >";
    for (uint8_t b : e.Data) {
      std::snprintf(buf, sizeof buf, " %02X", b);
      text += buf;
    }
  }
  if (e.Result != Outcome::Ok) {
    text += ' ';
    text += Outcome_Name(e.Result);
  }
  return text;
}

bool Ledger_Count(RequestLedger& ledger, RequestKind kind, Outcome* as) {
  // The count rises before the check, so Nth is 1-based: the first request of a kind sees n = 1.
  const uint32_t n = ++ledger.Counts[static_cast<size_t>(kind)];
  for (const RequestFault& f : ledger.Faults) {
    // Faults stay in the list, but since a count only rises, each one can match once. With two
    // faults on the same n, the earlier-added one decides the outcome.
    if (f.Kind == kind && f.Nth == n) {
      *as = f.As;
      return true;
    }
  }
  return false;
}

void Ledger_Add(RequestLedger& ledger, LogEntry&& entry) {
  // Past the cap, entries are not kept, but Dropped still counts them.
  if (ledger.Entries.size() < LOG_MAX_ENTRIES) ledger.Entries.push_back(std::move(entry));
  else ++ledger.Dropped;
}

void Ledger_Add_Fault(RequestLedger& ledger, const RequestFault& fault) {
  RequestFault f = fault;
  size_t i = static_cast<size_t>(f.Kind);
  // Nth becomes absolute: with 5 requests already counted, Nth 2 fires on the 7th. A kind outside
  // the table keeps its Nth as given.
  if (i < static_cast<size_t>(RequestKind::Count)) f.Nth += ledger.Counts[i];
  ledger.Faults.push_back(f);
}

uint32_t Ledger_Count_Of(const RequestLedger& ledger, RequestKind kind) {
  size_t i = static_cast<size_t>(kind);
  // Out-of-range kinds read as 0 rather than indexing past Counts.
  return i < static_cast<size_t>(RequestKind::Count) ? ledger.Counts[i] : 0;
}

std::string Ledger_Text(const RequestLedger& ledger) {
  std::string text;
  // Each entry ends with a newline, so an empty ledger gives an empty string.
  for (const LogEntry& e : ledger.Entries) {
    text += Log_Text(e);
    text += '\n';
  }
  return text;
}

}  // namespace sim
