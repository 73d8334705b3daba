// Tests of the simulated board under virtual time: handshake, loader images, downloads, start,
// EEPROM burn with its acknowledgements, erase; and of gantrybox-sim's command line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/firmware.h"
#include "sim/sim_options.h"
#include "support/intel_hex.h"

namespace {

using sim::Board;
using sim::BoardSwitches;

// The string is built from the iterator pair, so zero bytes inside an image or record survive; a C
// string would stop at the first one.
std::string Bytes(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Sends `bytes` at `now_ms` and returns what the board has sent by then.
std::string Feed(Board& board, const std::string& bytes, uint64_t now_ms) {
  // Every byte arrives at the same virtual instant. Time moves only through the `now_ms`
  // arguments, so the tests need no sleeping and their results do not depend on the speed of the
  // machine.
  for (char c : bytes) board.Receive(static_cast<uint8_t>(c), now_ms);
  std::string out;
  // Only output due by `now_ms` is collected. A delayed answer stays queued in the board, and a
  // later TakeOutput or Feed picks it up.
  board.TakeOutput(now_ms, out);
  return out;
}

// The HEX text as the program reads it from a DOS file for a burn: carriage returns dropped.
std::string WithoutCr(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

// One binary download record with its checksum.
std::string Record(char marker, uint8_t type, uint16_t offset, const std::vector<uint8_t>& data) {
  // The marker stays outside `bytes`, so it takes no part in the checksum and the same record can
  // be built for ':' or '='.
  std::string record(1, marker);
  // The order is length, offset high byte, offset low byte, type. The length is a single byte, so
  // `data` may hold at most 255 bytes.
  std::vector<uint8_t> bytes = {static_cast<uint8_t>(data.size()),
                                static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset),
                                type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  // The checksum makes all bytes after the marker add up to 0 modulo 256. For offset 0x0100 and
  // data 1, 2, 3 the sum is 3 + 1 + 0 + 0 + 1 + 2 + 3 = 10, so 0xF6 is appended.
  bytes.push_back(static_cast<uint8_t>(-sum));
  return record + Bytes(bytes);
}

// Brings a fresh board to Pebblerun as the bootstrap command does; returns the time reached.
uint64_t BootToPebblerun(Board& board) {
  // The order of the steps matters: the zero byte wakes the bootstrap, then come the two images,
  // then the line feed that starts the second one. Each Feed also drains the replies, so a caller
  // sees only what its own input produces.
  Feed(board, std::string(1, '\0'), 0);
  Feed(board, Bytes(sim::TinyldImage()), 100);
  Feed(board, Bytes(sim::PebblegxImage()), 200);
  Feed(board, "\n", 210);
  Feed(board, "\r\n\r", 710);
  // This lies after the last step at 710 ms, so callers that count on from it never send the board
  // back in time.
  return 1000;
}

// --- Bootstrap loader -------------------------------------------------------------------------

TEST(SimBootstrap, AnswersTheZeroByteAsItsSwitchesSay) {
  struct Case {
    const char* name;
    BoardSwitches switches;
    std::string sent;
    std::string answer;
  };
  BoardSwitches echo;
  echo.echo_zero = true;
  BoardSwitches silent;
  silent.silent = true;
  BoardSwitches other_id;
  other_id.identification = 0x55;
  // Strings that contain a zero byte are given with an explicit length, because the constructor
  // taking only a pointer would end them at that byte. In the echo case the zero comes back ahead
  // of the identification.
  const Case cases[] = {
      {"plain", {}, std::string("\0", 1), "\xC5"},
      {"bytes before the zero are ignored", {}, std::string("h\r\x55\x01\0", 5), "\xC5"},
      {"echo of the zero", echo, std::string("\0", 1), std::string("\0\xC5", 2)},
      {"silent", silent, std::string("\0\0", 2), ""},
      {"other identification", other_id, std::string("\0", 1), "\x55"},
  };
  // Each case gets its own board, since the zero byte moves a board out of its first state.
  for (const Case& c : cases) {
    Board board(c.switches);
    EXPECT_EQ(Feed(board, c.sent, 5), c.answer) << c.name;
  }
}

TEST(SimBootstrap, ReplyDelayHoldsTheAnswerBack) {
  BoardSwitches switches;
  switches.reply_delay_ms = 7;
  Board board(switches);
  // UINT64_MAX means that no output is queued. The same value returns at the end, once the answer
  // has been taken.
  EXPECT_EQ(board.NextOutputTime(), UINT64_MAX);
  // The byte arrives at 100 ms and the delay is 7 ms, so the answer is due at 107 ms: absent at
  // 106, present at 107.
  EXPECT_EQ(Feed(board, std::string(1, '\0'), 100), "");
  EXPECT_EQ(board.NextOutputTime(), 107u);
  std::string out;
  board.TakeOutput(106, out);
  EXPECT_EQ(out, "");
  board.TakeOutput(107, out);
  EXPECT_EQ(out, "\xC5");
  EXPECT_EQ(board.NextOutputTime(), UINT64_MAX);
}

TEST(SimBootstrap, GoodImagesStartPebblerunOnTheLineFeed) {
  Board board;
  Feed(board, std::string(1, '\0'), 0);
  // The first image is accepted without a word, so the change of state can be seen only through
  // Running().
  EXPECT_EQ(Feed(board, Bytes(sim::TinyldImage()), 100), "");
  EXPECT_EQ(board.Running(), "loader");
  EXPECT_EQ(Feed(board, Bytes(sim::PebblegxImage()), 200), "");
  EXPECT_EQ(Feed(board, "\r", 205), "") << "only the line feed starts the image";
  const std::string banner = Feed(board, "\n", 210);
  EXPECT_EQ(banner, "\r\nPebblerun V1.0 minimal monitor\r\n*");
  EXPECT_EQ(board.Running(), "pebblerun");
  // Two carriage returns and one line feed give exactly two prompts.
  EXPECT_EQ(Feed(board, "\r\n\r", 710), "\r\n*\r\n*")
      << "carriage returns prompt, line feeds do not";
}

TEST(SimBootstrap, ImagesThatDoNotCheckOutHangTheBoard) {
  struct Case {
    const char* name;
    std::string tinyld;
    std::string pebblegx;
    std::string said;  // what the board says before it hangs
  };
  std::string tinyld = Bytes(sim::TinyldImage());
  std::string pebblegx = Bytes(sim::PebblegxImage());
  std::string tinyld_lf = tinyld;
  std::replace(tinyld_lf.begin(), tinyld_lf.end(), '\r', '\n');  // a line-end translation
  std::string pebblegx_flipped = pebblegx;
  // One changed bit is enough to upset the checksum of the image while its length stays right.
  pebblegx_flipped[500] ^= 0x01;
  std::string pebblegx_unsigned = pebblegx;
  pebblegx_unsigned[2] = 'X';
  // Replacing 'P' by 'X' raises the byte sum by 8, so the last byte is lowered by 8. The checksum
  // still holds, and the signature alone is left as the reason for the refusal.
  pebblegx_unsigned.back() = static_cast<char>(pebblegx_unsigned.back() - ('X' - 'P'));
  const std::string empty_frame("\0\0\0", 3);
  // Two leading bytes and 2048 zero bytes make 2050 bytes in all, just over the limit that the
  // case is named after.
  const std::string long_frame = std::string("\xFF\x07", 2) + std::string(2048, '\0');
  const Case cases[] = {
      {"tinyld with CR as LF", tinyld_lf, pebblegx, ""},
      {"tinyld one byte short", tinyld.substr(1), pebblegx, ""},
      {"pebblegx with a flipped bit", tinyld, pebblegx_flipped, "\r\ntinyld: bad image\r\n"},
      {"pebblegx without the signature", tinyld, pebblegx_unsigned, "\r\ntinyld: bad image\r\n"},
      {"empty frame", tinyld, empty_frame, "\r\ntinyld: bad image\r\n"},
      {"frame longer than 2048 bytes", tinyld, long_frame, "\r\ntinyld: bad image\r\n"},
  };
  for (const Case& c : cases) {
    Board board;
    Feed(board, std::string(1, '\0'), 0);
    // Both images go out in one call, so `said` holds whatever either stage reports. A bad first
    // image hangs the board silently, while a bad second one is reported by the loader that is
    // already running.
    const std::string said = Feed(board, c.tinyld + c.pebblegx, 100);
    EXPECT_EQ(said, c.said) << c.name;
    EXPECT_EQ(board.Running(), "hung") << c.name;
    // The input holds line feeds, carriage returns, a monitor command and a closing zero byte.
    // None of them gets an answer from a hung board whose reset_on_zero has not been switched on.
    EXPECT_EQ(Feed(board, std::string("\n\r\n\rh\r\0", 7), 700), "") << c.name;
  }
}

TEST(SimBootstrap, ZeroByteRestartsAnIdleBoardOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    bool reset_on_zero;
    std::string before;  // sent at 0 ms to Wardenflow
    uint64_t zero_at;
    bool restarts;
  };
  // A zero byte restarts the board only when it cannot be data. After "d\r=\x10" the board has a
  // marker and a length of 16, so the zero belongs to the record. A half-typed line protects it
  // too, but no longer after a second of silence.
  const Case cases[] = {
      {"at the prompt", true, "", 10, true},
      {"switch off", false, "", 10, false},
      {"in the middle of a line", true, "h", 10, false},
      {"in the middle of a line after a quiet second", true, "h", 1000, true},
      {"inside a download record", true, "d\r=\x10", 10, false},
  };
  for (const Case& c : cases) {
    BoardSwitches switches;
    switches.start_in_monitor = true;
    switches.reset_on_zero = c.reset_on_zero;
    Board board(switches);
    Feed(board, c.before, 0);
    const std::string answer = Feed(board, std::string(1, '\0'), c.zero_at);
    // The whole answer is compared, so an echo or any other output counts as no restart; Running()
    // then confirms the state the board is in.
    EXPECT_EQ(answer == "\xC5", c.restarts) << c.name;
    EXPECT_EQ(board.Running(), c.restarts ? "bootstrap" : "wardenflow") << c.name;
  }
  BoardSwitches switches;
  switches.reset_on_zero = true;
  Board hung(switches);
  Feed(hung, std::string(1, '\0'), 0);
  // Thirty-two bytes that are no valid loader image bring the board to the hung state that the
  // last check needs.
  Feed(hung, std::string(32, 'x'), 100);
  ASSERT_EQ(hung.Running(), "hung");
  EXPECT_EQ(Feed(hung, std::string(1, '\0'), 200), "\xC5") << "a hung board restarts";
}

// --- Downloads --------------------------------------------------------------------------------

TEST(SimDownload, PebblerunTakesRecordsIntoMemory) {
  // `address` is a flat index into Memory(), with any segment or linear base already added.
  struct Check {
    uint32_t address;
    std::vector<uint8_t> bytes;
  };
  struct Case {
    const char* name;
    std::string records;
    std::string replies;
    std::vector<Check> memory;
  };
  std::string bad_sum = Record(':', 0x00, 0x0100, {1, 2, 3});
  // Adding one to the last byte spoils only the checksum: 0xF6 becomes 0xF7. Memory must then
  // still hold 0xFF, its value before any write.
  bad_sum.back() = static_cast<char>(bad_sum.back() + 1);
  // Worked addresses: segment 0x1234 times 16 plus offset 0x0010 gives 0x12350. Linear base 0x000E
  // gives the window 0xE0000 to 0xEFFFF, so four bytes from offset 0xFFFE fill its last two places
  // and then go on at 0xE0000. Base 0x0010 is accepted with '.', but the data record at 0x100000
  // is refused with 'E'.
  const Case cases[] = {
      {"data", Record(':', 0x00, 0x0100, {1, 2, 3}), ".", {{0x0100, {1, 2, 3}}}},
      {"bad checksum is not written", bad_sum, "E", {{0x0100, {0xFF, 0xFF, 0xFF}}}},
      {"segment address",
       Record(':', 0x02, 0, {0x12, 0x34}) + Record(':', 0x00, 0x0010, {7, 8}),
       "..",
       {{0x12350, {7, 8}}}},
      {"linear address, wrapping inside its window",
       Record(':', 0x04, 0, {0x00, 0x0E}) + Record(':', 0x00, 0xFFFE, {1, 2, 3, 4}),
       "..",
       {{0xEFFFE, {1, 2}}, {0xE0000, {3, 4}}}},
      {"beyond memory", Record(':', 0x04, 0, {0x00, 0x10}) + Record(':', 0x00, 0, {5}), ".E", {}},
      {"extended address of the wrong length", Record(':', 0x04, 0, {0x01}), "E", {}},
      {"unknown type", Record(':', 0x07, 0, {}), "E", {}},
      {"start address records are taken", Record(':', 0x03, 0, {0, 0, 0, 0}), ".", {}},
      {"bytes between records are dropped", "\r\n x" + Record(':', 0x00, 0, {9}), ".", {{0, {9}}}},
      {"another marker is not a record", Record('=', 0x00, 0, {9}), "", {{0, {0xFF}}}},
  };
  for (const Case& c : cases) {
    Board board;
    const uint64_t t = BootToPebblerun(board);
    // The carriage return runs the command. The line feed and second carriage return behind it
    // bring no reply, so they do not disturb the records that follow.
    EXPECT_EQ(Feed(board, "d\r\n\r", t), "d\r\nload\r\n") << c.name;
    EXPECT_EQ(Feed(board, c.records, t + 100), c.replies) << c.name;
    for (const Check& check : c.memory) {
      const std::vector<uint8_t> got(board.Memory().begin() + check.address,
                                     board.Memory().begin() + check.address + check.bytes.size());
      EXPECT_EQ(got, check.bytes) << c.name;
    }
    // The end record must work after every case, which shows that a refused record does not leave
    // download mode. Only the first 12 characters are compared, because the record count after
    // them differs between cases.
    EXPECT_EQ(Feed(board, Record(':', 0x01, 0, {}), t + 200).substr(0, 12), "\r\nload done:")
        << c.name;
  }
}

TEST(SimDownload, EndRecordLeavesDownloadMode) {
  Board board;
  const uint64_t t = BootToPebblerun(board);
  Feed(board, "d\r\n\r" + Record(':', 0x00, 0, {1}) + Record(':', 0x00, 16, {2}), t);
  // The count covers the two data records; the end record itself is not included.
  EXPECT_EQ(Feed(board, Record(':', 0x01, 0, {}), t + 10), "\r\nload done: 2 records\r\n*");
  // At the prompt the record is taken as typed characters. Its other bytes, 1, 0, 0, 0, 3 and
  // 0xFC, are not echoed, so the colon comes back alone, and the next check finds that the 3 was
  // not stored.
  EXPECT_EQ(Feed(board, Record(':', 0x00, 0, {3}), t + 20), ":") << "typing, not a record";
  EXPECT_EQ(board.Memory()[0], 1);
}

TEST(SimDownload, StartCommandFindsWardenflowOnlyWhenItWasLoadedWhole) {
  const std::string hex = sim::WardengxHex();
  // The same file without its third data record.
  std::string holed = hex;
  size_t at = 0;
  // Each search starts one place after the previous hit, so three rounds leave `at` on the third
  // record that begins with ":10", a record of 16 data bytes.
  for (int i = 0; i < 3; ++i) at = holed.find(":10", at + 1);
  // The length runs from the colon through the line feed, so the whole line goes and the records
  // around it stay intact.
  holed.erase(at, holed.find('\n', at) + 1 - at);
  struct Case {
    const char* name;
    std::string download;  // HEX text, or empty for none
    std::string start;
    bool runs;
  };
  // The start command is 'G' followed by two raw address bytes, 0xC0 and 0x00 for C0000. The zero
  // byte is why each string carries its length of 5.
  const Case cases[] = {
      {"loaded", hex, std::string("G\xC0\0\n\r", 5), true},
      {"not loaded", "", std::string("G\xC0\0\n\r", 5), false},
      {"a record missing", holed, std::string("G\xC0\0\n\r", 5), false},
      {"another address", hex, std::string("G\xB0\0\n\r", 5), false},
  };
  for (const Case& c : cases) {
    Board board;
    uint64_t t = BootToPebblerun(board);
    if (!c.download.empty()) {
      Feed(board, "d\r\n\r" + support::DownloadBytes(c.download, ':'), t);
      t += 2000;
    }
    const std::string reply = Feed(board, c.start, t + 250);
    // '>' is Wardenflow's prompt and '*' is Pebblerun's, so a '>' in the reply shows which monitor
    // is now answering.
    EXPECT_EQ(reply.find('>') != std::string::npos, c.runs) << c.name << ": " << reply;
    EXPECT_EQ(board.Running(), c.runs ? "wardenflow" : "pebblerun") << c.name;
    if (c.runs) {
      // The line feed completes the start command. The carriage return after it is already read by
      // Wardenflow, which accounts for the second prompt.
      EXPECT_EQ(reply, "G\r\nWardenflow V2.0 resident monitor\r\n>\r\n>") << c.name;
    }
  }
  Board board;
  const uint64_t t = BootToPebblerun(board);
  // Without the closing carriage return there is a single prompt, so the refusal itself puts
  // Pebblerun back at its command line.
  EXPECT_EQ(Feed(board, std::string("G\xC0\0\n", 4), t), "G\r\nno monitor at C0000\r\n*");
}

TEST(SimDownload, WardenflowTakesRecordsMarkedWithEquals) {
  BoardSwitches switches;
  switches.start_in_monitor = true;
  Board board(switches);
  Feed(board, "d\r\n\r", 10);
  EXPECT_EQ(Feed(board, Record(':', 0x00, 0, {1, 2, 3}), 100), "") << "':' is Pebblerun's marker";
  EXPECT_EQ(board.Memory()[0], 0xFF);
  const std::string replies = Feed(board, support::DownloadBytes(sim::SampleHex(), '='), 200);
  // There are 21 dots for 20 data records and one extended address record. The end record is
  // answered by the closing message instead of a dot, and the message counts data records only.
  EXPECT_EQ(replies, std::string(21, '.') + "\r\nload done: 20 records\r\n>");
  const std::vector<uint8_t> program = sim::SampleProgram();
  EXPECT_TRUE(
      std::equal(program.begin(), program.end(), board.Memory().begin() + sim::kSampleAddress));
  // The byte just past the program is still 0xFF, so nothing was written beyond its end.
  EXPECT_EQ(board.Memory()[sim::kSampleAddress + program.size()], 0xFF);
}

TEST(SimDownload, EscapeBetweenRecordsLeavesDownloadMode) {
  BoardSwitches switches;
  switches.start_in_monitor = true;
  Board board(switches);
  Feed(board, "d\r", 0);
  EXPECT_EQ(Feed(board, "\x1B", 10), "\r\nload aborted\r\n>");
  EXPECT_EQ(board.Running(), "wardenflow");
  // A help command that ends in a prompt shows that the monitor is reading lines again, not
  // looking for record markers.
  EXPECT_EQ(Feed(board, "h\r", 20).back(), '>');
}

// --- EEPROM -----------------------------------------------------------------------------------

class SimEeprom : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  // Puts a new board into burn mode and throws away its replies to the command. The switches are
  // taken by value because start_in_monitor is forced on: burning is a command of the resident
  // monitor. A test may call this again to replace the board that SetUp made.
  void Start(BoardSwitches switches) {
    switches.start_in_monitor = true;
    board_ = Board(switches);
    Feed(board_, "e\r\n\r", 0);
    now_ = 100;
  }

  // Sends `text` one character at a time, 5 ms apart, and returns for each character whether a
  // '+' came back before the next one went out ('1' or '0'); `other` collects everything else.
  std::string Burn(const std::string& text, std::string* other = nullptr) {
    std::string acks;
    for (char c : text) {
      // Output is taken at the very time the character is sent, so a '+' that is due later is
      // counted against a later character or not at all.
      const std::string out = Feed(board_, std::string(1, c), now_);
      now_ += 5;
      acks += out.find('+') != std::string::npos ? '1' : '0';
      // Two or more '+' after one character are marked '2', which cannot match an expected string
      // made of '0' and '1'. Doubled acknowledgements therefore fail the test.
      if (std::count(out.begin(), out.end(), '+') > 1) acks.back() = '2';
      if (other != nullptr) {
        for (char o : out) {
          if (o != '+') *other += o;
        }
      }
    }
    return acks;
  }

  // Replaced by Start, so the EEPROM contents and the burn state begin anew with each call.
  Board board_;
  // Virtual time at which the next character goes out. It keeps growing over several Burn calls,
  // and tests use it for the Feed that follows.
  uint64_t now_ = 0;
};

TEST_F(SimEeprom, AcknowledgesTheColonAndEveryByteOfARecord) {
  struct Case {
    const char* name;
    std::string text;
    std::string acks;
  };
  // The '+' comes on the colon and then on every second character, whatever that character is. A
  // record with D data bytes has D + 5 bytes in hex, so it earns D + 6 acknowledgements: 6 for the
  // end record, 7 for one data byte. A space or an extra line feed takes a place in the count like
  // a digit.
  const Case cases[] = {
      {"end of file record", ":00000001FF\n", "101010101010"},
      {"one data byte: D+6 acknowledgements", ":01000000AB54\n", "10101010101010"},
      {"an empty line after a record", ":01000000AB54\n\n", "101010101010101"},
      {"a space in a record moves the waits", ":01 000000AB54\n", "101010101010101"},
  };
  for (const Case& c : cases) {
    // The fixture prepares one board per test, so each further case has to set up its own.
    SetUp();
    EXPECT_EQ(Burn(c.text), c.acks) << c.name;
  }
}

TEST_F(SimEeprom, BurnsAWholeFileAndComesBackToThePrompt) {
  std::string other;
  const std::string text = WithoutCr(sim::SampleHex());
  // The total follows from D + 6 per record: 22 for each of the 20 data records, 8 for the address
  // record and 6 for the end record, which makes 454.
  const std::string acks = Burn(text, &other);
  // 20 data records of 16 bytes, one extended address record of 2, the end-of-file record.
  EXPECT_EQ(std::count(acks.begin(), acks.end(), '1'), 20 * 22 + 8 + 6);
  EXPECT_EQ(other, "\r\nburn done: 20 records\r\n>");
  // The EEPROM sees the low 16 address bits: the program at 0x10000 lands at 0x0000.
  const std::vector<uint8_t> program = sim::SampleProgram();
  EXPECT_TRUE(std::equal(program.begin(), program.end(), board_.Eeprom().begin()));
  EXPECT_EQ(board_.Eeprom()[program.size()], 0xFF);
  EXPECT_EQ(Feed(board_, "h\r", now_).substr(0, 3), "h\r\n") << "the monitor reads commands again";
}

TEST_F(SimEeprom, BadRecordsAreReportedAndNotWritten) {
  struct Case {
    const char* name;
    std::string text;
  };
  // The bytes 01, 00, 00, 00, 11 and EF add up to 0x101, one more than a valid record, which would
  // end in EE. In the last case the second colon closes the unfinished record, so the report comes
  // without a line feed.
  const Case cases[] = {
      {"bad checksum", ":0100000011EF\n"},
      {"not a digit", ":01000000X1EE\n"},
      {"short line", ":01000000\n"},
      {"short record cut by the next", ":010000:"},
  };
  for (const Case& c : cases) {
    SetUp();
    std::string other;
    Burn(c.text, &other);
    EXPECT_EQ(other, "\r\nbad record\r\n") << c.name;
    EXPECT_EQ(board_.Eeprom()[0], 0xFF) << c.name;
    // The board is still in burn mode after the bad record. `other` is left out of this call, so
    // only the acknowledgements are judged.
    EXPECT_EQ(Burn(":01000000AB54\n"), "10101010101010") << c.name << ": the next record is taken";
    EXPECT_EQ(board_.Eeprom()[0], 0xAB) << c.name;
  }
}

TEST_F(SimEeprom, WithheldAcknowledgementNeverComes) {
  BoardSwitches switches;
  switches.withhold_ack = 3;
  Start(switches);
  // Acknowledgements are counted from 1 with the colon as the first, so the third belongs to the
  // fifth character. Those after it still come on time.
  EXPECT_EQ(Burn(":00000001FF\n"), "101000101010");
  EXPECT_EQ(board_.NextOutputTime(), UINT64_MAX);
}

TEST_F(SimEeprom, LateAcknowledgementHoldsBackWhatFollowsIt) {
  BoardSwitches switches;
  switches.late_ack = 2;
  switches.late_ack_ms = 600;
  Start(switches);
  EXPECT_EQ(Burn(":00"), "100");
  // Burn adds 5 ms after each character. The three go out at 100, 105 and 110 ms, `now_` is then
  // 115, and the late '+' is due at 110 + 600 = 710 ms.
  const uint64_t second = now_ - 5;  // when the character owed the late '+' went out
  EXPECT_EQ(board_.NextOutputTime(), second + 600);
  EXPECT_EQ(Burn("00"), "00") << "later acknowledgements queue behind the late one";
  std::string out;
  board_.TakeOutput(second + 599, out);
  EXPECT_EQ(out, "");
  board_.TakeOutput(second + 600, out);
  // The third acknowledgement was earned at 120 ms but waited behind the late one, so both arrive
  // together and in order.
  EXPECT_EQ(out, "++");
}

TEST_F(SimEeprom, NoiseComesBeforeEveryAcknowledgement) {
  BoardSwitches switches;
  switches.ack_noise = true;
  Start(switches);
  std::string other;
  EXPECT_EQ(Burn(":00000001FF\n", &other), "101010101010");
  // Six '~' match the six acknowledgements of the end record, and none is added to the closing
  // message.
  EXPECT_EQ(other, "~~~~~~\r\nburn done: 0 records\r\n>");
}

TEST_F(SimEeprom, EscapeAbortsTheBurn) {
  std::string other;
  Burn(":0100", &other);
  Burn("\x1B", &other);
  EXPECT_EQ(other, "\r\nburn aborted\r\n>");
  // Back at the prompt a colon is ordinary typing, so no '+' answers it.
  EXPECT_EQ(Burn(":"), "0") << "no longer burning";
}

TEST_F(SimEeprom, EraseNeedsItsConfirmationByte) {
  Burn(WithoutCr(sim::SampleHex()));
  // The erase checks below mean something only if the EEPROM holds data first, so the test stops
  // here if the burn failed.
  ASSERT_NE(board_.Eeprom()[0], 0xFF);
  // The second carriage return is skipped and does not count as the answer to the question. The
  // byte after it decides: 0x01 erases, while 'X' cancels and leaves the contents alone.
  EXPECT_EQ(Feed(board_, "@\r\rX", now_), "@\r\nerase?\r\nerase cancelled\r\n>");
  EXPECT_NE(board_.Eeprom()[0], 0xFF);
  EXPECT_EQ(Feed(board_, "@\r\r\x01", now_ + 10), "@\r\nerase?\r\nEEPROM erased\r\n>");
  EXPECT_TRUE(std::all_of(board_.Eeprom().begin(), board_.Eeprom().end(),
                          [](uint8_t b) { return b == 0xFF; }));
}

// --- Monitor line, flood, mute ----------------------------------------------------------------

TEST(SimMonitor, EchoesTypingAndRunsTheLineOnCarriageReturn) {
  BoardSwitches switches;
  switches.start_in_monitor = true;
  Board board(switches);
  const std::string reply = Feed(board, "hx\x7F\r", 0);
  // DEL removes the 'x' both from the line and from the screen, by backspace, space, backspace.
  // The carriage return therefore runs plain "h".
  EXPECT_TRUE(reply.starts_with("hx\b \b\r\nWardenflow V2.0 commands\r\n")) << reply;
  EXPECT_EQ(reply.back(), '>');
  EXPECT_EQ(Feed(board, "zz\r", 1), "zz\r\n?\r\n>");
  // The dumped bytes are the ASCII letters WARDENFLO, so a board started in the monitor has the
  // Wardenflow image in memory at C0000.
  EXPECT_TRUE(
      Feed(board, "m C0000\r", 2).starts_with("m C0000\r\nC0000: 57 41 52 44 45 4E 46 4C 4F"));
  EXPECT_EQ(Feed(board, "\r\n", 3), "\r\n>");
}

TEST(SimMonitor, FloodIsExactlyAsLongAsAskedAndHarmless) {
  for (size_t n : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{20000}}) {
    Board board;
    board.Flood(n, 3);
    EXPECT_EQ(board.NextOutputTime(), 3u);
    std::string out;
    board.TakeOutput(3, out);
    EXPECT_EQ(out.size(), n);
    // '+' and '>' are the burn acknowledgement and Wardenflow's prompt. Flood text containing
    // either could be mistaken for a real reply.
    EXPECT_EQ(out.find_first_of("+>"), std::string::npos);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](char c) {
      return c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F);
    }));
  }
  BoardSwitches switches;
  switches.start_in_monitor = true;
  switches.flood_on_help = 5000;
  Board board(switches);
  const std::string reply = Feed(board, "h\r", 0);
  // The reply also holds the echo and the prompt, so it must be longer than the 5000 flood
  // characters alone.
  EXPECT_GT(reply.size(), 5000u);
  EXPECT_EQ(reply.back(), '>') << "the prompt comes after the flood";
}

TEST(SimMonitor, MuteBoardStillDoesTheWork) {
  BoardSwitches switches;
  switches.start_in_monitor = true;
  switches.mute = true;
  Board board(switches);
  EXPECT_EQ(Feed(board, "d\r" + support::DownloadBytes(sim::SampleHex(), '='), 0), "");
  // Silence alone would not show that the download was processed, so the test looks for the first
  // byte of the sample program in memory.
  EXPECT_EQ(board.Memory()[sim::kSampleAddress], 'T');
  // Muted output is dropped, not kept for later, so nothing is waiting to be sent.
  EXPECT_EQ(board.NextOutputTime(), UINT64_MAX);
}

TEST(SimMonitor, ResetDropsOutputNotYetSent) {
  BoardSwitches switches;
  switches.start_in_monitor = true;
  switches.reply_delay_ms = 50;
  Board board(switches);
  // With a delay of 50 ms the reply is still queued when the reset comes at 10 ms.
  Feed(board, "h\r", 0);
  board.Reset(10);
  EXPECT_EQ(board.NextOutputTime(), UINT64_MAX);
  EXPECT_EQ(board.Running(), "bootstrap");
  EXPECT_EQ(board.Memory()[sim::kWardenflowAddress], 'W') << "memory survives a reset";
}

// --- Firmware files ---------------------------------------------------------------------------

TEST(SimFirmware, ImagesFitTheProgramsLimits) {
  EXPECT_EQ(sim::TinyldImage().size(), sim::kTinyldSize);
  EXPECT_LE(sim::PebblegxImage().size(), 2048u);
  const std::string hex = sim::WardengxHex();
  // A record with two data bytes takes 15 characters plus CR and LF, hence 17. Segment C000 times
  // 16 is C0000, the address that the start command names.
  EXPECT_EQ(hex.substr(0, 17), ":02000002C0003C\r\n") << "segment record first";
  EXPECT_EQ(hex.substr(hex.size() - 13), ":00000001FF\r\n");
  EXPECT_EQ(sim::SampleHex().substr(0, 17), ":020000040001F9\r\n") << "linear record first";
}

TEST(SimFirmware, HexOpensANewWindowAtEvery64KiB) {
  // The first two bytes fill 0x2FFFE and 0x2FFFF; the other two belong to the window at 0x30000.
  // The data is therefore split and a second address record, with upper half 0003, goes in
  // between.
  const std::string hex = sim::IntelHex({1, 2, 3, 4}, 0x2FFFE, sim::HexAddressing::kLinear);
  EXPECT_EQ(hex,
            ":020000040002F8\r\n:02FFFE000102FE\r\n:020000040003F7\r\n:020000000304F7\r\n"
            ":00000001FF\r\n");
}

// --- gantrybox-sim's command line --------------------------------------------------------------

TEST(SimOptions, ParsesEveryOption) {
  // Values are given both as a separate argument and after '=', in decimal and in hex. Everything
  // after "--" belongs to the command, so the last "--reset" is passed on and not parsed.
  const char* argv[] = {"gantrybox-sim",
                        "--reset",
                        "--no-auto-reset",
                        "--silent",
                        "--echo-zero",
                        "--id",
                        "0x55",
                        "--reply-delay=12",
                        "--mute",
                        "--withhold-ack",
                        "3",
                        "--late-ack",
                        "4",
                        "--late-ack-ms",
                        "900",
                        "--ack-noise",
                        "--flood",
                        "100",
                        "--flood-on-help",
                        "0x200",
                        "--real-speed",
                        "--vanish-after",
                        "1500",
                        "--link",
                        "dev-link",
                        "--unplug-ms=700",
                        "--unplug-at",
                        "100,0x12C",
                        "--unplug-at=50",
                        "--dump-memory",
                        "m.bin",
                        "--dump-eeprom=e.bin",
                        "--log",
                        "l.txt",
                        "--",
                        "prog",
                        "--reset"};
  sim::SimOptions o = sim::DefaultSimOptions();
  std::string error;
  ASSERT_TRUE(sim::ParseSimOptions(static_cast<int>(std::size(argv)), argv, o, error)) << error;
  EXPECT_FALSE(o.switches.start_in_monitor);
  EXPECT_FALSE(o.switches.reset_on_zero);
  EXPECT_TRUE(o.switches.silent && o.switches.echo_zero && o.switches.mute && o.switches.ack_noise);
  EXPECT_EQ(o.switches.identification, 0x55);
  EXPECT_EQ(o.switches.reply_delay_ms, 12u);
  EXPECT_EQ(o.switches.withhold_ack, 3);
  EXPECT_EQ(o.switches.late_ack, 4);
  EXPECT_EQ(o.switches.late_ack_ms, 900u);
  EXPECT_EQ(o.flood, 100u);
  EXPECT_EQ(o.switches.flood_on_help, 0x200u);
  EXPECT_TRUE(o.real_speed);
  EXPECT_EQ(o.vanish_after_ms, 1500);
  EXPECT_EQ(o.link, "dev-link");
  EXPECT_EQ(o.unplug_ms, 700u);
  // Lists from repeated --unplug-at options are joined in the order given and not sorted; 0x12C is
  // 300.
  EXPECT_EQ(o.unplug_at_ms, (std::vector<uint64_t>{100, 300, 50}));
  EXPECT_EQ(o.dump_memory, "m.bin");
  EXPECT_EQ(o.dump_eeprom, "e.bin");
  EXPECT_EQ(o.log, "l.txt");
  EXPECT_EQ(o.command, (std::vector<std::string>{"prog", "--reset"}));
}

TEST(SimOptions, RefusesBadCommandLines) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // A missing value, an empty value and a number out of range each have their own outcome. "0x100"
  // is 256, one above the limit, and "0x" has no digits. An empty item in a list is reported as
  // '', even after a trailing comma. A bare "prog" is refused because a command must follow "--".
  const Case cases[] = {
      {{"--id", "0x100"}, "--id: '0x100' is not a number from 0 to 255"},
      {{"--id", "-1"}, "--id: '-1' is not a number from 0 to 255"},
      {{"--id", "0x"}, "--id: '0x' is not a number from 0 to 255"},
      {{"--flood", "12k"}, "--flood: '12k' is not a number from 0 to 1073741824"},
      {{"--flood"}, "--flood needs a value"},
      {{"--reply-delay="}, "--reply-delay: '' is not a number from 0 to 3600000"},
      {{"--mute=1"}, "--mute takes no value"},
      {{"--log="}, "--log needs a file name"},
      {{"--unplug-at", "100,,200"}, "--unplug-at: '' is not a number from 0 to 86400000"},
      {{"--unplug-at=100,"}, "--unplug-at: '' is not a number from 0 to 86400000"},
      {{"--unplug-at", "100,2s"}, "--unplug-at: '2s' is not a number from 0 to 86400000"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"prog"}, "unknown option 'prog'"},
      {{"--"}, "no command after --"},
  };
  for (const Case& c : cases) {
    // The program name goes first because the parser expects a full argument vector, as main
    // receives it.
    std::vector<const char*> argv = {"gantrybox-sim"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    sim::SimOptions o = sim::DefaultSimOptions();
    std::string error;
    EXPECT_FALSE(sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), o, error))
        << c.error;
    // The text is compared exactly, so a change in the wording of a message has to be made here as
    // well.
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
