// The Windows port finder: HKLM\HARDWARE\DEVICEMAP\SERIALCOMM for the COM names that exist now,
// SetupAPI's Ports class for what a person recognises them by.
#include "platform/windows/port_finder.h"

// clang-format off
#include <windows.h>
#include <setupapi.h>
// clang-format on

#include <cwchar>
#include <string>

#include "platform/windows/windows_line.h"

namespace platform {

namespace {

// The device manager's class of serial and parallel ports.
const GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// A device's text property, "" when it has none.
std::string DeviceText(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  wchar_t text[512] = {};
  if (!SetupDiGetDeviceRegistryPropertyW(set, &device, property, nullptr,
                                         reinterpret_cast<BYTE*>(text),
                                         sizeof text - sizeof text[0], nullptr)) {
    return "";
  }
  return Utf8Of(text);
}

// "0403:6001" from a hardware id "USB\VID_0403&PID_6001&REV_0600", or "".
std::string UsbId(const std::string& hardware_id) {
  const size_t vid = hardware_id.find("VID_");
  const size_t pid = hardware_id.find("PID_");
  if (vid == std::string::npos || pid == std::string::npos) return "";
  if (vid + 8 > hardware_id.size() || pid + 8 > hardware_id.size()) return "";
  std::string id = hardware_id.substr(vid + 4, 4) + ":" + hardware_id.substr(pid + 4, 4);
  for (char& c : id) c = (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  return id;
}

// Fills in what the device manager knows of the device whose PortName is the port's name.
void AddDeviceDetails(std::vector<line::FoundPort>& ports) {
  HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device = {};
  device.cbSize = sizeof device;
  for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
    HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t name[64] = {};
    DWORD size = sizeof name - sizeof name[0];
    DWORD type = 0;
    const LONG status =
        RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string port_name = Utf8Of(name);
    for (line::FoundPort& port : ports) {
      if (_stricmp(port.name.c_str(), port_name.c_str()) != 0) continue;
      port.detail = DeviceText(set, device, SPDRP_FRIENDLYNAME);
      if (port.detail.empty()) port.detail = DeviceText(set, device, SPDRP_DEVICEDESC);
      port.maker = DeviceText(set, device, SPDRP_MFG);
      port.usb_id = UsbId(DeviceText(set, device, SPDRP_HARDWAREID));
      if (!port.usb_id.empty()) port.kind = "USB";
    }
  }
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<line::FoundPort> FindSerialPorts() {
  std::vector<line::FoundPort> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;
  }
  for (DWORD index = 0;; ++index) {
    // Each value: the kernel's device name ("\Device\Serial0") and its COM name as data.
    wchar_t device[256] = {};
    DWORD device_size = static_cast<DWORD>(std::size(device));
    wchar_t com[64] = {};
    DWORD com_size = sizeof com - sizeof com[0];
    DWORD type = 0;
    const LONG status = RegEnumValueW(key, index, device, &device_size, nullptr, &type,
                                      reinterpret_cast<BYTE*>(com), &com_size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;
    line::FoundPort port;
    port.name = Utf8Of(com);
    if (!port.name.empty()) ports.push_back(port);
  }
  RegCloseKey(key);
  AddDeviceDetails(ports);
  return ports;
}

}  // namespace platform
