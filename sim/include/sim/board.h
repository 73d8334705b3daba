// The simulated GANTRYBOX board: what its firmware receives on the serial line and what it answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace sim {

// Fault switches and options of the simulated board.
struct BoardSwitches {
  bool silent = false;            // the bootstrap loader never answers the zero byte
  bool echo_zero = false;         // the loader echoes the zero byte before its identification
  uint8_t identification = 0xC5;  // the identification byte it answers with
  uint64_t reply_delay_ms = 0;    // time from a byte received to the answer it causes
  int withhold_ack = 0;           // the k-th '+' of an EEPROM burn is never sent (0: none)
  int late_ack = 0;               // the k-th '+' comes after the program's wait gave up (0: none)
  uint64_t late_ack_ms = 600;     // how late that '+' comes
  bool ack_noise = false;         // a noise byte before every '+'

  // Wardenflow already runs when the board is made, as after a bootstrap long ago.
  bool start_in_monitor = false;
  // Stands in for the reset button: a 0x00 that reaches a monitor waiting at its prompt, a hung
  // board, or any program after the line was quiet for kResetQuietMs, restarts the board in its
  // bootstrap loader, which then takes that 0x00 as the start of a handshake.
  bool reset_on_zero = false;
  // The board takes everything as usual but sends nothing at all.
  bool mute = false;
  // The monitors' "h" command ends with this many bytes of flood text after the help.
  size_t flood_on_help = 0;
};

// Which firmware runs; Running() names them.
enum class Program { kBootstrap, kLoader, kPebblerun, kWardenflow, kHung };

class Board {
 public:
  // How long the line must have been quiet before a 0x00 counts as a reset (reset_on_zero):
  // longer than any pause inside one of the program's transfers, shorter than a person.
  static constexpr uint64_t kResetQuietMs = 1000;
  static constexpr size_t kMemorySize = 1 << 20;
  static constexpr size_t kEepromSize = 1 << 16;

  explicit Board(BoardSwitches switches = {});

  // A byte the program sent, received at `now_ms`.
  void Receive(uint8_t byte, uint64_t now_ms);
  // Appends to `out` every byte the board has sent by `now_ms`, in order.
  void TakeOutput(uint64_t now_ms, std::string& out);
  // When the next byte not yet taken is due, or UINT64_MAX when nothing is pending.
  uint64_t NextOutputTime() const;

  // Queues `n` bytes of printable text at `now_ms` (a flood of board output).
  void Flood(size_t n, uint64_t now_ms);
  // The reset button: the bootstrap loader runs again; output not yet sent is lost.
  void Reset(uint64_t now_ms);

  BoardSwitches& Switches();
  // What the board holds: memory written by downloads (address -> byte) and the EEPROM.
  const std::vector<uint8_t>& Memory() const;  // 1 MiB, 0xFF where never written
  const std::vector<uint8_t>& Eeprom() const;  // 64 KiB, 0xFF when erased
  // Which program runs: "bootstrap", "loader", "pebblerun", "wardenflow" or "hung".
  std::string Running() const;
  Program RunningProgram() const { return program_; }

 private:
  // What the running program is doing with the bytes it receives.
  enum class Mode {
    kIdle,          // bootstrap: waiting for 0x00; monitors: reading a command line
    kChipImage,     // bootstrap: taking the 32 bytes of the loader image
    kFrame,         // loader: taking the framed image
    kAwaitStart,    // loader: image accepted, waiting for the line feed that starts it
    kGoAddress,     // Pebblerun: the two address bytes of 'G'
    kGoLineEnd,     // Pebblerun: the line end that executes 'G'
    kDownload,      // monitors: between download records
    kRecord,        // monitors: inside a binary download record
    kBurn,          // Wardenflow: EEPROM programming from HEX text
    kEraseConfirm,  // Wardenflow: after "@", waiting for the 0x01 that confirms the erase
  };

  void Send(const std::string& bytes, uint64_t due_ms);
  void Reply(const std::string& bytes);
  void ReceiveBootstrap(uint8_t byte);
  void ReceiveLoader(uint8_t byte);
  void ReceiveMonitor(uint8_t byte);
  void ExecuteLine();
  void FinishRecord();
  void ReceiveBurn(uint8_t byte);
  void FinishBurnRecord();
  void Acknowledge();
  void StartPebblerun();
  void StartWardenflow();
  bool AtRest() const;
  const char* Prompt() const;

  BoardSwitches switches_;
  std::vector<uint8_t> memory_;
  std::vector<uint8_t> eeprom_;
  Program program_ = Program::kBootstrap;
  Mode mode_ = Mode::kIdle;
  uint64_t now_ms_ = 0;
  uint64_t last_receive_ms_ = 0;
  bool received_any_ = false;

  struct Chunk {
    uint64_t due_ms;
    std::string bytes;
  };
  std::deque<Chunk> output_;

  std::vector<uint8_t> collected_;  // image bytes, frame bytes, go address or record bytes
  std::string line_;                // the monitor's command line
  uint32_t record_base_ = 0;        // from extended segment/linear address records
  size_t records_taken_ = 0;        // good data records of the current download or burn

  // EEPROM burn: characters since the last ':' (-1 before the first), the record's hex digits,
  // whether the record went wrong, and the '+' count of this burn.
  int burn_count_ = -1;
  std::string burn_digits_;
  bool burn_record_open_ = false;
  bool burn_record_bad_ = false;
  bool burn_finished_ = false;  // the end-of-file record came; the rest of its line is taken
  int acks_ = 0;
  size_t flood_lines_ = 0;
};

}  // namespace sim
