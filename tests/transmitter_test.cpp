// The UART transmitter's timing in virtual time: the instants the model gives, and the byte and
// pause sequences of the commands played through it as the Linux machine plays them.
#include "machine/transmitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_fixture.h"
#include "target/target.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace {

using case_names::PrintTo;
using pc::LineSettings;
using pc::Parity;
using pc::ProgramLine;

// A character is the start bit, the data bits, the parity bit and the stop bits at the line's
// rate: ten bit times for the program's 8N1 at every rate code.
TEST(TransmitterTest, RateCodesAndCharacterTimes) {
  const struct {
    LineSettings line;
    uint64_t character_ns;
  } cases[] = {
      {ProgramLine(0x03), 90909091},
      {ProgramLine(0x23), 66666667},
      {ProgramLine(0x43), 33333334},
      {ProgramLine(0x63), 16666667},
      {ProgramLine(0x83), 8333334},
      {ProgramLine(0xA3), 4166667},
      {ProgramLine(0xC3), 2083334},
      {ProgramLine(0xE3), 1041667},
      {ProgramLine(0xFF), 1041667},
      // Eleven bit times for 7E2 and 8N2, twelve for 8E2, seven for 5N1.
      {{.rate = 9600, .data_bits = 7, .stop_bits = 2, .parity = Parity::kEven}, 1145834},
      {{.rate = 9600, .data_bits = 8, .stop_bits = 2}, 1145834},
      {{.rate = 9600, .data_bits = 8, .stop_bits = 2, .parity = Parity::kEven}, 1250000},
      {{.rate = 110, .data_bits = 5, .stop_bits = 1}, 63636364},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.FormatName() + " at " + std::to_string(c.line.rate));
    machine::TransmitterModel model;
    model.SetLine(c.line);
    EXPECT_EQ(model.CharacterNs(), c.character_ns);
  }
}

struct InstantCase {
  const char* name;
  std::vector<uint64_t> written;  // when each byte is offered (never before the previous entry)
  std::vector<uint64_t> entered;  // when it gets into the holding register
  uint64_t idle;                  // when the line is quiet again
};

class TransmitterInstantTest : public ::testing::TestWithParam<InstantCase> {};

// A character takes 1000 ns here. An idle transmitter takes two bytes at once (one goes straight
// on into the shift register); the third waits until the first has left.
TEST_P(TransmitterInstantTest, BytesEnterWhenTheHoldingRegisterIsFree) {
  const InstantCase& c = GetParam();
  machine::TransmitterModel model;
  model.SetLine({.rate = 10'000'000});
  ASSERT_EQ(model.CharacterNs(), 1000u);
  std::vector<uint64_t> entered;
  uint64_t clock = 0;
  for (uint64_t at : c.written) {
    clock = std::max(clock, at);
    clock = model.EntryTime(clock);
    model.Enter(clock);
    entered.push_back(clock);
  }
  EXPECT_EQ(entered, c.entered);
  EXPECT_EQ(model.IdleTime(), c.idle);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, TransmitterInstantTest,
    ::testing::Values(
        InstantCase{"OneByte", {500}, {500}, 1500},
        InstantCase{"BackToBack", {0, 0, 0, 0}, {0, 0, 1000, 2000}, 4000},
        InstantCase{"WhileTheFirstIsShifted", {0, 300, 300}, {0, 300, 1000}, 3000},
        InstantCase{"AfterTheLineWentQuiet", {0, 1000, 5000}, {0, 1000, 5000}, 6000},
        InstantCase{"HoldingRegisterFreesAsTheShiftStarts", {0, 0, 1500}, {0, 0, 1500}, 3000}));

// ---- The commands through the model.

// Where each byte enters the transmitter and starts on the line when the machine pauses from
// the entry of the byte before, as the Linux machine does.
struct Timed {
  uint8_t byte;
  uint64_t entry_ns;
  uint64_t start_ns;
};
struct Played {
  std::vector<Timed> bytes;
  // For every byte after the first: the pauses asked between it and the byte before.
  std::vector<uint64_t> paused_ns;
};

Played Play(const std::vector<vpc::VirtualMachine::LineCall>& calls, unsigned rate) {
  machine::TransmitterModel model;
  model.SetLine({.rate = rate});
  Played played;
  uint64_t clock = 0;
  uint64_t pauses = 0;
  for (const auto& call : calls) {
    if (call.is_pause) {
      clock += call.ms * 1'000'000ull;
      pauses += call.ms * 1'000'000ull;
      continue;
    }
    clock = model.EntryTime(clock);
    const uint64_t start = std::max(clock, model.IdleTime());
    model.Enter(clock);
    if (!played.bytes.empty()) played.paused_ns.push_back(pauses);
    played.bytes.push_back({call.byte, clock, start});
    pauses = 0;
  }
  return played;
}

struct CommandCase {
  const char* name;
  void (*run)(vpc::VirtualMachine& vm, transfer::Transfers& transfers);
};

class CommandTimingTest : public vpc::CommandTest,
                          public ::testing::WithParamInterface<CommandCase> {};

// Every pause is counted from the entry of the byte before it, never shorter; the line carries
// one character at a time; bytes sent back to back follow each other at the line's rate.
TEST_P(CommandTimingTest, PausesCountFromTheEntryOfTheByteBefore) {
  GetParam().run(vm, transfers);
  const Played played = Play(vm.line_calls, 9600);
  const uint64_t character = 1041667;
  ASSERT_GE(played.bytes.size(), 2u);
  for (size_t i = 1; i < played.bytes.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    const Timed& before = played.bytes[i - 1];
    const Timed& now = played.bytes[i];
    const uint64_t paused = played.paused_ns[i - 1];
    EXPECT_GE(now.entry_ns - before.entry_ns, paused);
    EXPECT_GE(now.start_ns - before.start_ns, character);
    if (paused == 0 && i >= 2) {
      EXPECT_EQ(now.start_ns - before.start_ns, character);
    }
    // A pause longer than two characters leaves the line quiet for all of it but those two.
    if (paused > 2 * character) {
      EXPECT_GE(now.start_ns - (before.start_ns + character), paused - 2 * character);
    }
  }
}

void Bootstrap(vpc::VirtualMachine& vm, transfer::Transfers& transfers) {
  vpc::WriteFile("tinyld.bin", std::string(1059, '\x11'));
  vpc::WriteFile("pebblegx.bin", std::string(700, '\x22'));
  vm.Reply(std::string(1, '\0'), "\xC5", 5);
  vm.Key(vpc::CharKey(' '));
  ASSERT_TRUE(target::BootOnly(transfers.Link()).booted);
}
void DownloadFile(vpc::VirtualMachine&, transfer::Transfers& transfers) {
  vpc::WriteFile("d.hex", ":0400000011223344AE\n:00000001FF\n");
  vpc::DownloadNamed(transfers, "d.hex", '=');
}
void Burn(vpc::VirtualMachine& vm, transfer::Transfers& transfers) {
  vpc::WriteFile("burn.hex", ":0400000011223344AE\n:00000001FF\n");
  vm.on_send = [&vm, count = 0](uint8_t byte) mutable {
    count = byte == ':' ? 0 : count + 1;
    if (count % 2 == 0) vm.Arrive("+", vm.now + 1);
  };
  vm.stdin_text = "burn\n";
  transfer::BurnEEPROM(transfers);
}
void ByteEntry(vpc::VirtualMachine& vm, transfer::Transfers& transfers) {
  vm.stdin_text = "41\n";
  transfer::SendByte(transfers.Link());
  vm.stdin_text = "41\n42\n";
  transfer::SendByte(transfers.Link());
  transfer::SendByte(transfers.Link());
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTimingTest,
                         ::testing::Values(CommandCase{"Bootstrap", Bootstrap},
                                           CommandCase{"Download", DownloadFile},
                                           CommandCase{"Burn", Burn},
                                           CommandCase{"ByteEntry", ByteEntry}));

// Between the two loader images the line is quiet for the 100 ms pause less the two characters
// still in the transmitter when it began; the whole bootstrap takes its pauses and the line time
// of its bytes.
TEST_F(CommandTimingTest, TheLoaderImagesGoOutAtLineSpeedWithTheirPauseBetween) {
  Bootstrap(vm, transfers);
  const Played played = Play(vm.line_calls, 9600);
  const uint64_t character = 1041667;
  // 00, then 1,059 bytes of the first image and 700 of the second.
  ASSERT_GE(played.bytes.size(), 1u + 1059 + 700);
  const Timed& first_image_first = played.bytes[1];
  const Timed& first_image_last = played.bytes[1059];
  const Timed& second_image_first = played.bytes[1060];
  EXPECT_EQ(first_image_last.start_ns - first_image_first.start_ns, 1058 * character);
  const uint64_t quiet = second_image_first.start_ns - (first_image_last.start_ns + character);
  EXPECT_EQ(quiet, 100'000'000 - 2 * character);
}

// A byte handed to a device through the model, on a virtual clock: it waits for the holding
// register, then for a device that takes no more for now, and enters when the device took it; a
// dropped byte never enters.
TEST(TransmitterTest, AByteEntersWhenTheDeviceTookIt) {
  enum class Put { kSent, kBusy, kDropped };
  constexpr uint64_t kCharacter = 1041667;  // at 9600 baud
  const struct {
    const char* name;
    std::vector<Put> answers;  // the device's answers, in turn
    uint64_t room_ns;          // how long each wait for room takes
    uint64_t idle_ns;          // when the line is idle again afterwards
  } cases[] = {
      // Two bytes before it entered at 0: the holding register is free at one character, and the
      // byte follows them on the line.
      {"TakenAtOnce", {Put::kSent}, 0, 3 * kCharacter},
      {"TakenAfterAWaitWithinItsTime", {Put::kBusy, Put::kSent}, 500000, 3 * kCharacter},
      // Taken at 1,041,667 + 2 x 2 ms: it enters then, later than the line would have taken it.
      {"TakenAfterTwoLongWaits",
       {Put::kBusy, Put::kBusy, Put::kSent},
       2000000,
       kCharacter + 4000000 + kCharacter},
      {"Dropped", {Put::kBusy, Put::kDropped}, 3000000, 2 * kCharacter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    machine::TransmitterModel model;
    model.SetLine({.rate = 9600});
    model.Enter(0);
    model.Enter(0);
    uint64_t now = 0;
    size_t asked = 0;
    machine::PutThroughTransmitter(
        model, [&now] { return now; },
        [&now](uint64_t until) {
          if (until > now) now = until;
        },
        [&] { return c.answers[asked++]; }, [&now, &c] { now += c.room_ns; });
    EXPECT_EQ(asked, c.answers.size());
    EXPECT_EQ(model.IdleTime(), c.idle_ns);
  }
}

}  // namespace
