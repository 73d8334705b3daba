// The slow-network relay: one thread that reads both ends and writes each chunk when it is due.
#include "support/delayed_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <vector>

namespace support {
namespace {

uint64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1'000'000'000 + static_cast<uint64_t>(t.tv_nsec);
}

int ConnectTo(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// A chunk on its way to `to`, due at `due_ns`; an empty chunk is the other end closing.
struct Chunk {
  uint64_t due_ns;
  int to;
  std::string bytes;
};

}  // namespace

// Starting the thread in the body is sound because server_ is the last member: the port and the
// delay are already set when Run first reads them. A one_way_ms of 50 is kept as 50,000,000 ns.
DelayedLink::DelayedLink(int target_port, unsigned one_way_ms)
    : target_port_(target_port), delay_ns_(uint64_t{one_way_ms} * 1'000'000) {
  server_.Start([this] { Run(); });
}

// Each pass of the loop sleeps until a descriptor is ready or the oldest chunk is due, queues what
// came in, then sends what is due. All the connection's state is local to this thread, so no lock
// is needed.
void DelayedLink::Run() {
  // One connection at a time: the client's end and the server's end.
  int client = -1;
  int server = -1;
  bool ended = false;  // one end closed: its close is on the way, nothing more is read
  std::deque<Chunk> on_the_way;
  // Clearing the queue belongs with the closing: a chunk names its target by descriptor number,
  // which the next connection may be given again.
  const auto drop = [&] {
    if (client >= 0) close(client);
    if (server >= 0) close(server);
    client = server = -1;
    ended = false;
    on_the_way.clear();
  };
  for (;;) {
    int timeout = -1;
    if (!on_the_way.empty()) {
      const uint64_t now = NowNs();
      const uint64_t due = on_the_way.front().due_ns;
      // Rounds up to whole milliseconds: with 2,300,000 ns left poll waits 3 ms. Rounding down
      // would wake it early and leave it spinning at timeout 0 for the last fraction.
      timeout = due <= now ? 0 : static_cast<int>((due - now + 999'999) / 1'000'000);
    }
    // poll skips negative descriptors and reports no events for them. So the listener is watched
    // only while there is no client, and neither end is read once one has closed.
    pollfd fds[4] = {{server_.stop_fd(), POLLIN, 0},
                     {client < 0 ? server_.listen_fd() : -1, POLLIN, 0},
                     {ended ? -1 : client, POLLIN, 0},
                     {ended ? -1 : server, POLLIN, 0}};
    if (poll(fds, 4, timeout) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) {
      client = accept4(server_.listen_fd(), nullptr, nullptr, SOCK_CLOEXEC);
      server = client >= 0 ? ConnectTo(target_port_) : -1;
      if (server < 0) drop();
      if (client >= 0) {
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      }
    }
    for (const auto& [index, to] : {std::pair{2, server}, std::pair{3, client}}) {
      if (fds[index].revents == 0 || fds[index].fd < 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[index].fd, buffer, sizeof buffer);
      // End of stream and a read error count alike. The empty chunk goes behind the data already
      // queued, so the other end still gets those bytes, on time, before its connection closes.
      if (n <= 0) ended = true;
      on_the_way.push_back(
          {NowNs() + delay_ns_, to, n > 0 ? std::string(buffer, static_cast<size_t>(n)) : ""});
      if (ended) break;
    }
    // One queue serves both directions: every chunk gets the same delay on a monotonic clock, so
    // the front is always the next one due.
    while (!on_the_way.empty() && on_the_way.front().due_ns <= NowNs()) {
      const Chunk chunk = on_the_way.front();
      on_the_way.pop_front();
      if (chunk.bytes.empty()) {
        drop();
        break;
      }
      for (size_t done = 0; done < chunk.bytes.size();) {
        // send may take only part of a chunk, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the test process.
        const ssize_t sent =
            send(chunk.to, chunk.bytes.data() + done, chunk.bytes.size() - done, MSG_NOSIGNAL);
        if (sent <= 0) break;
        done += static_cast<size_t>(sent);
      }
    }
  }
  drop();
}

}  // namespace support
