// What the command tests share: a fresh virtual PC with the screen drawn and the port open, in a
// scratch directory; test cases that print as their names; the prompt line's text.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "frame/session.h"
#include "program/settings.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "text/file_name.h"
#include "transfer/transfer.h"
#include "virtual_machine.h"

namespace vpc {

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProgramState();
    screen.Draw();
    ASSERT_TRUE(link.ComOpen(session.Settings()));
  }
  void TearDown() override { link.ComClose(); }

  VirtualMachine vm;
  ScratchDir dir;
  // A fresh session for each test: the commands take its link, its screen.
  frame::Session session{frame::CommandLine{}, vm};
  screen::Screen& screen = session.Screen();
  serial::Link& link = session.Link();
  transfer::Transfers& transfers = session.Transfers();
};

// The download of the file a caller names (in UTF-8, as monitor start or a run gives it), or of the
// name asked for when `name` is null.
inline transfer::TransferResult DownloadNamed(transfer::Transfers& transfers, const char* name,
                                              uint8_t marker) {
  if (name == nullptr) return transfer::Download(transfers, nullptr, marker);
  text::FileName given;
  given.SetGiven(name);
  return transfer::Download(transfers, &given, marker);
}

inline std::string Trimmed(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}
inline std::string PromptRow() {
  return Trimmed(ScreenRow(screen::PromptRowOf(pc::ScreenHeight())));
}

}  // namespace vpc

// Test cases print as their names (found by argument-dependent lookup for cases declared in the
// test files' unnamed namespaces, which pull this in with a using-declaration).
namespace case_names {
template <typename Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}
}  // namespace case_names
