// The requests as the device tells them apart, and the ledger of one device's requests: the
// request log, the count of each kind and the faults planned for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "usb/usb_backend.h"

namespace sim {

enum class Outcome { Ok, Stall, Timeout, Gone };

// Every request the model tells apart; the names are those of the request log and the faults.
enum class RequestKind : uint8_t {
  Unknown,
  GetDescriptor,
  ReadReg,
  WriteReg,
  ReadBlock,
  WriteBlock,
  ReadBlockDesc,
  WriteBlockDesc,
  Sha256Set,
  Sha256Exe,
  EcdsaSign,
  EcdsaVerify,
  ShaChallenge,
  ScyUpdate,
  MathChlgRead,
  MathChlgExam,
  MathChlgSts,
  PdVersion,
  SpiReadStatus,
  SpiRead,
  TaskStatus,
  SpiChipErase,
  SpiSectorErase,
  SpiCommand,
  SpiWriteStatus,
  SpiPageProgram,
  I2cWrite,
  SelectRom,
  Reset,
  ResetToRom,
  Count
};

const char* Request_Kind_Name(RequestKind kind);
bool Request_Kind_From_Name(std::string_view name, RequestKind* kind);
RequestKind Request_Decode(const usb::SetupPacket& setup);
const char* Outcome_Name(Outcome outcome);  // "OK", "STALL", "TIMEOUT", "GONE"

// A timed-out transfer costs the host the WinUSB default time-out.
constexpr uint64_t TRANSFER_TIMEOUT_US = 5000000;
// Room for every request of the longest flow, the download of a whole 4 MB image.
constexpr size_t LOG_MAX_ENTRIES = 1u << 19;

struct LogEntry {
  uint64_t TimeUs = 0;  // the clock when the request arrived
  usb::SetupPacket Setup;
  RequestKind Kind = RequestKind::Unknown;
  std::vector<uint8_t> Data;  // OUT: the bytes sent; IN: the bytes answered
  bool Withheld = false;      // data not kept: it passed through the security engine's numbers
  Outcome Result = Outcome::Ok;
};

// Compact form, one line: kind, the five setup fields in hex, the data after "<" (IN) or ">"
// (OUT), and the outcome unless it was OK. E.g. "read_reg C0 E0 3401 0012 0001 < 5A".
// Withheld data shows as "withheld" in place of the bytes.
std::string Log_Text(const LogEntry& entry);

// The n-th request (1-based) of a kind fails with the given outcome: counted from the start for
// the faults of the simulator file, from the call for Add_Request_Fault. A fault as Gone pulls the
// device off the bus, like a power cut.
struct RequestFault {
  RequestKind Kind = RequestKind::Unknown;
  uint32_t Nth = 1;
  Outcome As = Outcome::Stall;
};

static_assert(static_cast<size_t>(RequestKind::Count) <= 64, "a set of kinds fits a 64-bit mask");

// The ledger: every request in arrival order (up to LOG_MAX_ENTRIES, then only counted as
// dropped), the count of each kind since the device was made, and the faults planned.
struct RequestLedger {
  std::vector<LogEntry> Entries;
  size_t Dropped = 0;
  uint32_t Counts[static_cast<size_t>(RequestKind::Count)] = {};
  std::vector<RequestFault> Faults;
};

// Counts a request of this kind; true when a fault fires on it, with its outcome in *as.
bool Ledger_Count(RequestLedger& ledger, RequestKind kind, Outcome* as);
void Ledger_Add(RequestLedger& ledger, LogEntry&& entry);
// A fault counted from now: its n-th request is the n-th after those already counted.
void Ledger_Add_Fault(RequestLedger& ledger, const RequestFault& fault);
uint32_t Ledger_Count_Of(const RequestLedger& ledger, RequestKind kind);
std::string Ledger_Text(const RequestLedger& ledger);  // Log_Text of each entry, one per line

}  // namespace sim
