// The link's counts, the receive path's tap, the headless machine's copy of what arrived and the
// session's machine: what a scripted run reads its counts and its text from.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frame/options.h"
#include "frame/session.h"
#include "pc/pc.h"
#include "program/settings.h"
#include "run/headless_machine.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "virtual_machine.h"

namespace {

// The bytes the ring holds, taken out.
std::string TakeAll(serial::Link& link) {
  std::string bytes;
  while (link.ComDataReady()) bytes += static_cast<char>(link.ComGetByte());
  return bytes;
}

// A count in a report is what reached the line: the bytes the device took, from the port's
// opening on, never those a lost device dropped.
TEST(LinkSentCount, IsWhatTheDeviceTookSinceTheOpening) {
  struct Case {
    const char* name;
    int lost_from;  // the byte the device is lost before (-1: never)
    int back_from;  // the byte it is back before (-1: never)
    size_t took;    // of the five bytes
  };
  const Case cases[] = {
      {"NeverLost", -1, -1, 5},
      {"LostBeforeAnyByte", 0, -1, 0},
      {"LostHalfway", 2, -1, 2},
      {"LostAndBack", 1, 3, 3},
  };
  const std::string sent = "ABCDE";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vpc::ResetProgramState();
    vpc::VirtualMachine vm;
    screen::Screen screen;
    serial::Link link(screen);
    // A count left from a port opened before does not carry over.
    ASSERT_TRUE(link.ComOpen(program::Settings{}));
    link.ComPutLine("old");
    link.ComClose();
    ASSERT_TRUE(link.ComOpen(program::Settings{}));
    EXPECT_EQ(link.SentCount(), 0u);
    vm.wire.clear();
    for (int i = 0; i < static_cast<int>(sent.size()); ++i) {
      if (i == c.lost_from) vm.lost_reason = "hang-up";
      if (i == c.back_from) vm.lost_reason = nullptr;
      link.ComPutByte(static_cast<uint8_t>(sent[i]));
    }
    EXPECT_EQ(link.SentCount(), c.took);
    EXPECT_EQ(vm.wire.size(), c.took);
    link.ComClose();
  }
}

// Why the port could not be opened is the device's own reason, until a port opens.
TEST(LinkOpenFailure, IsTheDevicesReasonUntilAPortOpens) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  screen::Screen screen;
  serial::Link link(screen);
  EXPECT_EQ(link.OpenFailure(), "");
  vm.serial_open_fails = true;
  EXPECT_FALSE(link.ComOpen(program::Settings{}));
  EXPECT_EQ(link.OpenFailure(), vm.serial_error);
  EXPECT_NE(vm.stderr_text.find("Error : " + vm.serial_error), std::string::npos);
  vm.serial_open_fails = false;
  ASSERT_TRUE(link.ComOpen(program::Settings{}));
  EXPECT_EQ(link.OpenFailure(), "");
  link.ComClose();
}

// A tap on the receive path hears every byte in order, each before the link's ring holds it (so
// that what the tap keeps is never behind what the program has taken); taken away, it hears
// nothing more while the link goes on receiving.
TEST(ReceiveTap, HearsEachByteBeforeTheLinkUntilTakenAway) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  screen::Screen screen;
  serial::Link link(screen);
  ASSERT_TRUE(link.ComOpen(program::Settings{}));
  std::string tapped;
  bool ahead_of_the_ring = true;
  pc::SetReceiveTap([&](const uint8_t* bytes, size_t count) {
    if (link.ComDataReady()) ahead_of_the_ring = false;
    tapped.append(reinterpret_cast<const char*>(bytes), count);
  });
  std::string taken;
  const std::string arriving = "boot\r\n>";
  for (size_t i = 0; i < arriving.size(); ++i) {
    vm.Arrive(arriving.substr(i, 1), 10 * (i + 1));
    pc::Delay(10);
    taken += TakeAll(link);
  }
  EXPECT_EQ(tapped, arriving);
  EXPECT_EQ(taken, arriving);
  EXPECT_TRUE(ahead_of_the_ring);
  pc::SetReceiveTap(nullptr);
  vm.Arrive("more", vm.now + 5);
  pc::Delay(10);
  EXPECT_EQ(tapped, arriving);
  EXPECT_EQ(TakeAll(link), "more");
  link.ComClose();
}

// The headless machine keeps a copy of what arrives for the run to look in, over the base's own
// serial device; what is forgotten is no longer looked at, and the count goes on from it. A second
// one made after the first went starts from nothing, and the first's copy is no longer written.
TEST(HeadlessMachineCopy, KeepsWhatArrivedForTheRun) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  {
    run::HeadlessMachine headless(vm, false);
    const pc::MachineInstalled installed(headless);
    screen::Screen screen;
    serial::Link link(screen);
    ASSERT_TRUE(link.ComOpen(program::Settings{}));
    EXPECT_TRUE(vm.serial_is_open);
    vm.Arrive("hello", 5);
    pc::Delay(10);
    EXPECT_EQ(headless.ReceivedCount(), 5u);
    EXPECT_TRUE(headless.ReceivedContains(0, "hello"));
    EXPECT_TRUE(headless.ReceivedContains(3, "lo"));
    EXPECT_FALSE(headless.ReceivedContains(2, "el"));
    headless.ForgetReceivedBefore(3);
    EXPECT_EQ(headless.ReceivedCount(), 5u);
    EXPECT_FALSE(headless.ReceivedContains(0, "hel"));
    EXPECT_TRUE(headless.ReceivedContains(0, "lo"));
    vm.Arrive(" world", 15);
    pc::Delay(10);
    EXPECT_EQ(headless.ReceivedCount(), 11u);
    EXPECT_TRUE(headless.ReceivedContains(4, "o world"));
    EXPECT_EQ(TakeAll(link), "hello world");
    link.ComClose();
  }
  run::HeadlessMachine next(vm, false);
  const pc::MachineInstalled installed(next);
  screen::Screen screen;
  serial::Link link(screen);
  ASSERT_TRUE(link.ComOpen(program::Settings{}));
  vm.Arrive("x", vm.now + 1);
  pc::Delay(5);
  EXPECT_EQ(next.ReceivedCount(), 1u);
  EXPECT_TRUE(next.ReceivedContains(0, "x"));
  link.ComClose();
}

// A session runs on the machine it is given: installed while it lives, the one before put back
// at its end, also for a session made inside another.
TEST(SessionMachine, IsInstalledForTheSessionsLife) {
  vpc::ResetProgramState();
  vpc::VirtualMachine vm;
  ASSERT_EQ(&pc::Current(), &vm);
  run::HeadlessMachine headless(vm, false);
  {
    frame::Session outer(frame::CommandLine{}, vm);
    EXPECT_EQ(&outer.Machine(), &vm);
    {
      frame::Session inner(frame::CommandLine{}, headless);
      EXPECT_EQ(&pc::Current(), &headless);
      EXPECT_EQ(&inner.Machine(), &headless);
      // The program's calls reach the session's machine: the headless one answers every key wait.
      EXPECT_EQ(pc::ReadKey(), run::HeadlessMachine::kAnswerKey);
    }
    EXPECT_EQ(&pc::Current(), &vm);
  }
  EXPECT_EQ(&pc::Current(), &vm);
}

}  // namespace
