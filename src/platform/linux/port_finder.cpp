// The Linux port finder: /sys/class/tty for the ports, the USB device above each for its ids and
// strings, /dev/serial/by-id for the names that stay when the adapter is plugged elsewhere.
#include "platform/linux/port_finder.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace platform {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, without its line end; "" when it cannot be read.
std::string ReadAttribute(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!in || !std::getline(in, text)) return "";
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

bool Exists(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// The chip a serial-core port's `type` names (the kernel's PORT_ numbers).
std::string UartType(int type) {
  static const char* const kNames[] = {
      "",      "8250",     "16450",  "16550", "16550A", "Cirrus", "16650",    "16650V2",
      "16750", "Startech", "16C950", "16654", "16850",  "RSA",    "NS16550A",
  };
  if (type > 0 && type < static_cast<int>(std::size(kNames))) return kNames[type];
  return "type " + std::to_string(type);
}

// A serial-core port's address and interrupt: "I/O 0x3F8, IRQ 4".
std::string UartDetail(const fs::path& tty) {
  std::string detail;
  const std::string port = ReadAttribute(tty / "port");
  const std::string memory = ReadAttribute(tty / "iomem_base");
  if (!port.empty() && port != "0x0") {
    detail = "I/O " + port;
  } else if (!memory.empty() && memory != "0x0") {
    detail = "memory " + memory;
  }
  const std::string irq = ReadAttribute(tty / "irq");
  if (!irq.empty() && irq != "0") detail += (detail.empty() ? "IRQ " : ", IRQ ") + irq;
  return detail;
}

// The USB device a port's device belongs to: the nearest folder above it, within the sysfs tree,
// that carries idVendor and idProduct; fills the USB fields and says whether it found one.
bool ReadUsbDevice(const fs::path& sys_root, fs::path at, line::FoundPort& port) {
  std::error_code error;
  fs::path top = fs::weakly_canonical(sys_root, error);
  // "/sys/" and "/sys" are the same top.
  if (top.filename().empty()) top = top.parent_path();
  for (; !at.empty() && at != at.parent_path(); at = at.parent_path()) {
    if (at == top) return false;
    if (!Exists(at / "idVendor") || !Exists(at / "idProduct")) continue;
    port.kind = "USB";
    port.usb_id = ReadAttribute(at / "idVendor") + ":" + ReadAttribute(at / "idProduct");
    port.maker = ReadAttribute(at / "manufacturer");
    port.product = ReadAttribute(at / "product");
    port.serial = ReadAttribute(at / "serial");
    return true;
  }
  return false;
}

// The stable names under /dev/serial/by-id, by the device each leads to ("ttyUSB0").
std::map<std::string, std::string> ReadStableNames(const fs::path& dev_root) {
  std::map<std::string, std::string> names;
  std::error_code error;
  const fs::path folder = dev_root / "serial" / "by-id";
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code link_error;
    const fs::path target = fs::read_symlink(it->path(), link_error);
    if (link_error) continue;
    const std::string device = target.filename().string();
    const std::string link = it->path().string();
    // One name a device, the same one on every run.
    auto [entry, added] = names.emplace(device, link);
    if (!added && link < entry->second) entry->second = link;
  }
  return names;
}

}  // namespace

std::vector<line::FoundPort> FindSerialPorts(const std::string& sys_root,
                                             const std::string& dev_root) {
  std::vector<line::FoundPort> ports;
  const std::map<std::string, std::string> stable = ReadStableNames(dev_root);
  std::error_code error;
  const fs::path classes = fs::path(sys_root) / "class" / "tty";
  for (fs::directory_iterator it(classes, error), end; !error && it != end; it.increment(error)) {
    const fs::path tty = it->path();
    // Consoles, virtual terminals and pseudo-terminals have no device behind them.
    if (!Exists(tty / "device")) continue;
    line::FoundPort port;
    // sysfs writes a device in a folder under /dev with '!' for '/'.
    std::string node = tty.filename().string();
    for (char& c : node) c = c == '!' ? '/' : c;
    port.device = (fs::path(dev_root) / node).string();
    const auto name = stable.find(fs::path(node).filename().string());
    port.name = name != stable.end() ? name->second : port.device;

    // A serial-core port (a UART on the board or a card) says which chip answered; 0 is a number
    // kept for a chip that is not there.
    const std::string type_text = ReadAttribute(tty / "type");
    if (!type_text.empty()) {
      int type = 0;
      try {
        type = std::stoi(type_text);
      } catch (const std::exception&) {
        type = 0;
      }
      if (type == 0) continue;
      port.kind = "UART " + UartType(type);
      port.detail = UartDetail(tty);
    }
    std::error_code device_error;
    const fs::path device = fs::canonical(tty / "device", device_error);
    if (!device_error && !ReadUsbDevice(sys_root, device, port) && port.kind.empty()) {
      // Neither USB nor a UART: named by the bus it hangs on.
      std::error_code bus_error;
      const fs::path bus = fs::read_symlink(device / "subsystem", bus_error);
      if (!bus_error) port.kind = bus.filename().string();
    }
    ports.push_back(port);
  }
  return ports;
}

}  // namespace platform
