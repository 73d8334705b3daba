// The port list's text: order, the parts of a line, and bytes from a device shown safely.
#include "line/port_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using line::FormatPortList;
using line::FoundPort;

// One list of found ports and the exact text it must come out as; a new formatting rule is covered
// by adding a row to the table below.
struct ListCase {
  // Printed only when the row fails, to tell which one it was.
  const char* what;
  // Two rows give their ports out of order, so the expected text also checks the sorting.
  std::vector<FoundPort> ports;
  // The whole output, with a line feed after each line, the last one included.
  const char* text;
};

// A port's eight strings go by position: name, device, kind, USB id, maker, product, serial number
// and further detail. An empty one drops out together with its separator. Sorting compares runs of
// digits by value: ttyS2 and ttyS02x both count as 2 and come before ttyS10, where plain text
// order would give ttyS02x, ttyS10, ttyS2. A doubled backslash in the expected text is one printed
// backslash, so the single byte 0x1B comes out as the four characters \x1B.
const ListCase kCases[] = {
    {"no ports is one line saying so", {}, "No serial ports found.\n"},
    {"a USB adapter with its stable name, device and strings",
     {{"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "/dev/ttyUSB0", "USB",
       "0403:6001", "FTDI", "FT232R USB UART", "A50285BI", ""}},
     "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> /dev/ttyUSB0: USB "
     "0403:6001, FTDI, FT232R USB UART, serial A50285BI\n"},
    {"a UART named by its device alone, the device not repeated",
     {{"/dev/ttyS0", "/dev/ttyS0", "UART 16550A", "", "", "", "", "I/O 0x3F8, IRQ 4"}},
     "/dev/ttyS0: UART 16550A, I/O 0x3F8, IRQ 4\n"},
    {"a port with nothing known but its name",
     {{"/dev/ttyXR0", "", "", "", "", "", "", ""}},
     "/dev/ttyXR0\n"},
    {"numbers in names sorted as numbers",
     {{"/dev/ttyS10", "", "", "", "", "", "", ""},
      {"/dev/ttyS2", "", "", "", "", "", "", ""},
      {"/dev/ttyACM0", "", "", "", "", "", "", ""},
      {"/dev/ttyS02x", "", "", "", "", "", "", ""}},
     "/dev/ttyACM0\n/dev/ttyS2\n/dev/ttyS02x\n/dev/ttyS10\n"},
    {"COM ports in their order, with their friendly names",
     {{"COM10", "", "", "", "", "", "", "Communications Port (COM10)"},
      {"COM9", "", "USB", "067b:2303", "Prolific", "", "", "USB-to-Serial (COM9)"}},
     "COM9: USB 067b:2303, Prolific, USB-to-Serial (COM9)\nCOM10: Communications Port (COM10)\n"},
    {"an adapter's strings cannot reach the terminal as controls",
     {{"/dev/ttyUSB0", "", "USB", "1a86:7523", "evil\x1b]0;TITLE\x07", "line\nbreak", "\xff\xfe",
       ""}},
     "/dev/ttyUSB0: USB 1a86:7523, evil\\x1B]0;TITLE\\x07, line\\x0Abreak, serial \\xFF\\xFE\n"},
    {"UTF-8 in a maker's name kept, a cut or overlong sequence shown as bytes",
     {{"/dev/ttyUSB1", "", "USB", "", "M\xc3\xbcller", "\xe2\x82", "\xc0\xaf", ""}},
     "/dev/ttyUSB1: USB, M\xc3\xbcller, \\xE2\\x82, serial \\xC0\\xAF\n"},
};

TEST(PortListTest, LinesForTheFoundPorts) {
  for (const ListCase& c : kCases) {
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
    EXPECT_EQ(FormatPortList(c.ports), c.text) << c.what;
  }
}

}  // namespace
