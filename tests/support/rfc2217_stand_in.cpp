// The RFC 2217 stand-in: one thread, one client at a time, answers written as each command ends.
#include "support/rfc2217_stand_in.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace support {
namespace {

// The Telnet and COM-PORT-OPTION codes the stand-in reads and writes.
namespace t {
constexpr uint8_t kIac = 255;
constexpr uint8_t kDont = 254;
constexpr uint8_t kDo = 253;
constexpr uint8_t kWill = 251;
constexpr uint8_t kSb = 250;
constexpr uint8_t kSe = 240;
constexpr uint8_t kComPort = 44;
constexpr uint8_t kSetControl = 5;
constexpr uint8_t kServerOffset = 100;

// Telnet marks commands with 255, so a data byte of 255 is sent twice; a single one would be read
// as the start of a command.
void AppendData(uint8_t byte, std::vector<uint8_t>& out) {
  out.push_back(byte);
  if (byte == kIac) out.push_back(kIac);
}
}  // namespace t

}  // namespace

Rfc2217StandIn::Rfc2217StandIn(bool answers_modem_lines)
    : answers_modem_lines_(answers_modem_lines) {
  server_.Start([this] { Run(); });
}

// Hands out a copy made under the lock, since the server thread may append while a test looks. The
// list runs on across connections; a new client does not clear it.
std::vector<uint8_t> Rfc2217StandIn::Controls() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return controls_;
}

void Rfc2217StandIn::Run() {
  int client = -1;
  for (;;) {
    // The second slot holds either the client or the listener, so a further client waits in the
    // listen backlog until the current one closes.
    pollfd fds[2] = {{server_.stop_fd(), POLLIN, 0},
                     {client >= 0 ? client : server_.listen_fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents == 0) continue;
    if (client < 0) {
      client = accept4(server_.listen_fd(), nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // The previous client may have gone in the middle of a command; without this reset the new
      // client's first bytes would be taken as the rest of it.
      state_ = State::kData;
      // The server takes COM-PORT-OPTION at once, as ser2net does.
      const uint8_t take[] = {t::kIac, t::kDo, t::kComPort};
      ssize_t ignored = send(client, take, sizeof take, MSG_NOSIGNAL);
      (void)ignored;
      continue;
    }
    uint8_t buffer[1024];
    const ssize_t n = read(client, buffer, sizeof buffer);
    if (n <= 0) {
      close(client);
      client = -1;
      continue;
    }
    std::vector<uint8_t> reply;
    Take(buffer, static_cast<size_t>(n), reply);
    if (!reply.empty()) {
      ssize_t ignored = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      (void)ignored;
    }
  }
  if (client >= 0) close(client);
}

// Works byte by byte and keeps its place in state_ and sub_, so a command split between two reads
// is still recognised. Plain data falls through unanswered.
void Rfc2217StandIn::Take(const uint8_t* bytes, size_t n, std::vector<uint8_t>& reply) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t byte = bytes[i];
    switch (state_) {
      case State::kData:
        if (byte == t::kIac) state_ = State::kCommand;
        break;
      case State::kCommand:
        if (byte == t::kSb) {
          sub_.clear();
          state_ = State::kSub;
        } else if (byte >= t::kWill && byte <= t::kDont) {
          // WILL, WONT, DO and DONT (251 to 254) carry one option byte more, which the next state
          // swallows so that it is not taken for data.
          state_ = State::kOption;
        } else {
          state_ = State::kData;
        }
        break;
      case State::kOption:
        state_ = State::kData;
        break;
      case State::kSub:
        if (byte == t::kIac) {
          state_ = State::kSubIac;
        } else {
          sub_.push_back(byte);
        }
        break;
      case State::kSubIac:
        // Inside a subnegotiation a doubled 255 stands for one data byte of 255 and does not end
        // it.
        if (byte == t::kIac) {
          sub_.push_back(byte);
          state_ = State::kSub;
          break;
        }
        state_ = State::kData;
        // An answer needs at least the option and a command code. Codes from 100 up are the
        // server's own, so they are not answered; the highest accepted, 99, becomes 199 and still
        // fits a byte.
        if (sub_.size() < 2 || sub_[0] != t::kComPort || sub_[1] >= t::kServerOffset) break;
        if (sub_[1] == t::kSetControl && sub_.size() == 3) {
          const uint8_t value = sub_[2];
          {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the decision to keep silent, so Controls() also shows the modem line
            // settings that got no answer.
            controls_.push_back(value);
          }
          const bool modem_line = value >= 7 && value <= 12;
          if (modem_line && !answers_modem_lines_) break;
        }
        // The answer repeats the setting: made as asked.
        reply.insert(reply.end(), {t::kIac, t::kSb, t::kComPort,
                                   static_cast<uint8_t>(sub_[1] + t::kServerOffset)});
        // Values are escaped again on the way out. Setting control value 8 arrives as 44 5 8 and
        // is answered with 255 250 44 105 8 255 240.
        for (size_t k = 2; k < sub_.size(); ++k) t::AppendData(sub_[k], reply);
        reply.insert(reply.end(), {t::kIac, t::kSe});
        break;
    }
  }
}

}  // namespace support
