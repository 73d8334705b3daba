// The Linux port finder on small sysfs and /dev trees made to look like machines: a USB adapter
// with its stable name, on-board UARTs of which some are only reserved numbers, none at all.
#include "platform/linux/port_finder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "line/port_list.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// A machine's /sys and /dev under a temporary folder, built by the case.
class FakeMachine {
 public:
  FakeMachine() : dir_("ports") {
    fs::create_directories(Sys("class/tty"));
    fs::create_directories(Dev(""));
  }
  std::string Sys(const std::string& path) const { return dir_.File("sys/" + path); }
  std::string Dev(const std::string& path) const { return dir_.File("dev/" + path); }
  std::string Root() const { return dir_.Path(); }

  void File(const std::string& path, const std::string& text) const {
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(support::WriteFile(path, text + "\n")) << path;
  }
  void Link(const std::string& path, const std::string& target) const {
    fs::create_directories(fs::path(path).parent_path());
    fs::create_symlink(target, path);
  }

  // A tty class entry leading to the device folder `device` (under sys/devices), as the kernel
  // makes one: /sys/class/tty/NAME -> the tty folder below the device, with `device` inside.
  void Tty(const std::string& name, const std::string& device) const {
    const std::string tty = "devices/" + device + "/tty/" + name;
    fs::create_directories(Sys(tty));
    Link(Sys("class/tty/" + name), "../../" + tty);
    Link(Sys(tty + "/device"), "../..");
    File(Dev(name), "");
  }
  // A tty with no device behind it: a virtual terminal, the console.
  void VirtualTty(const std::string& name) const {
    fs::create_directories(Sys("devices/virtual/tty/" + name));
    Link(Sys("class/tty/" + name), "../../devices/virtual/tty/" + name);
  }
  // A serial-core UART: its chip type, address and interrupt as the port's attributes.
  void Uart(const std::string& name, const std::string& device, int type, const std::string& port,
            const std::string& irq) const {
    Tty(name, device);
    const std::string tty = Sys("class/tty/" + name + "/");
    File(tty + "type", std::to_string(type));
    File(tty + "port", port);
    File(tty + "iomem_base", "0x0");
    File(tty + "irq", irq);
  }
  // A USB device folder with its ids and strings; a string left "" is a file the device lacks.
  void UsbDevice(const std::string& device, const std::string& vendor,
                 const std::string& product_id, const std::string& maker,
                 const std::string& product, const std::string& serial) const {
    const std::string at = Sys("devices/" + device + "/");
    File(at + "idVendor", vendor);
    File(at + "idProduct", product_id);
    if (!maker.empty()) File(at + "manufacturer", maker);
    if (!product.empty()) File(at + "product", product);
    if (!serial.empty()) File(at + "serial", serial);
  }

 private:
  support::TempDir dir_;
};

constexpr char kHub[] = "pci0000:00/0000:00:14.0/usb1";

struct MachineCase {
  const char* what;
  std::function<void(const FakeMachine&)> build;
  // The list, with @ for the fake machine's folder.
  const char* text;
};

const MachineCase kMachines[] = {
    {"a USB adapter with its stable name",
     [](const FakeMachine& m) {
       m.UsbDevice(std::string(kHub) + "/1-2", "0403", "6001", "FTDI", "FT232R USB UART",
                   "A50285BI");
       m.Tty("ttyUSB0", std::string(kHub) + "/1-2/1-2:1.0/ttyUSB0");
       m.Link(m.Dev("serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"), "../../ttyUSB0");
       m.Link(m.Dev("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0"), "../../ttyUSB0");
       m.VirtualTty("tty0");
       m.VirtualTty("console");
     },
     "@/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> @/dev/ttyUSB0: USB "
     "0403:6001, FTDI, FT232R USB UART, serial A50285BI\n"},
    {"two adapters, one without strings and without a stable name",
     [](const FakeMachine& m) {
       m.UsbDevice(std::string(kHub) + "/1-1", "2341", "0043", "Arduino (www.arduino.cc)", "", "");
       m.Tty("ttyACM0", std::string(kHub) + "/1-1/1-1:1.0");
       m.UsbDevice(std::string(kHub) + "/1-3/1-3.4", "1a86", "7523", "", "", "");
       m.Tty("ttyUSB1", std::string(kHub) + "/1-3/1-3.4/1-3.4:1.0/ttyUSB1");
       m.Link(m.Dev("serial/by-id/usb-Arduino__www.arduino.cc__0043-if00"), "../../ttyACM0");
     },
     "@/dev/serial/by-id/usb-Arduino__www.arduino.cc__0043-if00 -> @/dev/ttyACM0: USB 2341:0043, "
     "Arduino (www.arduino.cc)\n"
     "@/dev/ttyUSB1: USB 1a86:7523\n"},
    {"on-board UARTs: only those where a chip answered",
     [](const FakeMachine& m) {
       m.Uart("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", 4, "0x3F8", "4");
       m.Uart("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", 0, "0x2F8", "3");
       m.Uart("ttyS2", "platform/serial8250/serial8250:0/serial8250:0.2", 0, "0x3E8", "4");
       m.Uart("ttyS10", "pci0000:00/0000:00:16.3", 14, "0x0", "19");
       m.File(m.Sys("class/tty/ttyS10/iomem_base"), "0xFE030000");
       m.VirtualTty("tty1");
     },
     "@/dev/ttyS0: UART 16550A, I/O 0x3F8, IRQ 4\n"
     "@/dev/ttyS10: UART NS16550A, memory 0xFE030000, IRQ 19\n"},
    {"a port on another bus is named by that bus",
     [](const FakeMachine& m) {
       m.Tty("ttyAMA0", "platform/soc/3f201000.serial");
       fs::create_directories(m.Sys("bus/amba"));
       m.Link(m.Sys("devices/platform/soc/3f201000.serial/subsystem"), "../../../../bus/amba");
     },
     "@/dev/ttyAMA0: amba\n"},
    {"no serial port: only virtual terminals, no /dev/serial",
     [](const FakeMachine& m) {
       m.VirtualTty("tty0");
       m.VirtualTty("ptmx");
       m.Uart("ttyS0", "platform/serial8250/serial8250:0/serial8250:0.0", 0, "0x3F8", "4");
     },
     "No serial ports found.\n"},
};

std::string WithRoot(std::string text, const std::string& root) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + root.size())) {
    text.replace(at, 1, root);
  }
  return text;
}

TEST(PortFinderTest, ListsThePortsOfTheMachine) {
  for (const MachineCase& c : kMachines) {
    FakeMachine machine;
    c.build(machine);
    EXPECT_EQ(line::FormatPortList(platform::FindSerialPorts(machine.Sys(""), machine.Dev(""))),
              WithRoot(c.text, machine.Root()))
        << c.what;
  }
}

TEST(PortFinderTest, AMachineWithoutSysfsHasNoPorts) {
  support::TempDir empty("noports");
  EXPECT_TRUE(platform::FindSerialPorts(empty.File("sys"), empty.File("dev")).empty());
}

}  // namespace
