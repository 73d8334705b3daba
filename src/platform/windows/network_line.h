// A serial port served over the network on Windows (rfc2217:// or tcp://, ser2net and the like).
// This build does not connect to one yet: opening says so in one line, and nothing else is
// reached.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "net/net_address.h"
#include "platform/windows/windows_line.h"

namespace pc {

class NetworkLine : public WindowsLine {
 public:
  // `wake` names the event signalled when an attempt to connect again has ended.
  explicit NetworkLine(const HANDLE& wake) : wake_(wake) {}
  NetworkLine(const NetworkLine&) = delete;
  NetworkLine& operator=(const NetworkLine&) = delete;

  // The port and its settings for the next Open.
  void Configure(const NetAddress& address, const std::string& path, int port_number,
                 uint8_t line_param);

  line::Opened Open(std::vector<uint8_t>& early, char* error, size_t error_size) override;
  void Close(uint64_t /*drain_deadline_ns*/, bool /*lost*/) override {}
  void Release() override {}
  line::Opened Reopen(std::vector<uint8_t>& /*early*/) override { return line::Opened::kAbsent; }
  line::Io TryPut(uint8_t /*byte*/) override { return {line::Io::Status::kEnd, 0, nullptr}; }
  line::Io Read(uint8_t* /*data*/, size_t /*size*/) override {
    return {line::Io::Status::kEnd, 0, nullptr};
  }
  Switched SetModemLine(ModemLine which, bool on, char* error, size_t error_size) override;
  const char* EndReason() const override { return "the connection was closed"; }
  bool Watched() const override { return false; }
  uint64_t ReopenIntervalMs() const override;
  bool Held() const override { return false; }
  HANDLE read_event() const override { return nullptr; }
  HANDLE put_event() const override { return nullptr; }

 private:
  const HANDLE& wake_;
  std::string path_;
  int port_number_ = 0;
};

}  // namespace pc
