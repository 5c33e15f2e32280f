// A UDP datagram over the board's loopback between two processes, against
// the same over the host's loopback, in datagrams per second per core
// (datagrams over the process's CPU seconds, all threads together), measured
// in one run so that the ratio compares like with like.
//
// Board: a receiver program bound to 127.0.0.1 and a sender program, both
// processes of the board; the sender keeps at most kWindow datagrams
// unacknowledged and the receiver acknowledges every kAck, so that no queue
// overflows and every datagram is counted. Host: two threads and two UDP
// sockets on the host's 127.0.0.1 with the same window.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The host's sockets, for the baseline.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "per_core.h"
#include "sim/sim.h"
#include "support/inet_calls.h"
#include "user/process.h"

namespace {

constexpr unsigned kWindow = 32, kAck = 16;
constexpr unsigned kDatagrams = 4096;  // per iteration, a multiple of kAck
constexpr uint16_t kRxPort = 9000;

using bench::cpu_seconds;

// ---- the board's two processes ----

// argv: port, count, size. Exits 0 once every datagram came.
int prog_rx(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  boardtest::ProgramInet in{boardtest::ProgramIo{}};
  unsigned count = (unsigned)std::stoul(argv[2]);
  size_t size = std::stoul(argv[3]);
  long fd = in.socket();
  if (fd < 0 || in.bind((int)fd, boardtest::kLoopback, (uint16_t)std::stoul(argv[1]))) return 1;
  ppc_sockaddr_in from{};
  for (unsigned got = 0; got < count;) {
    if (in.recvfrom((int)fd, nullptr, size, 0, &from) != (long)size) return 2;
    if (++got % kAck == 0 && in.sendto((int)fd, "a", &from) != 1) return 3;
  }
  return in.close((int)fd) ? 4 : 0;
}

// argv: port, count, size.
int prog_tx(const std::vector<std::string> &argv, const std::vector<std::string> &) {
  boardtest::ProgramInet in{boardtest::ProgramIo{}};
  uint16_t port = (uint16_t)std::stoul(argv[1]);
  unsigned count = (unsigned)std::stoul(argv[2]);
  std::string payload(std::stoul(argv[3]), 'u');
  long fd = in.socket();
  if (fd < 0) return 1;
  ppc_sockaddr_in to = boardtest::inet_addr(boardtest::kLoopback, port);
  unsigned sent = 0, acked = 0;
  while (acked < count) {
    if (sent < count && sent - acked < kWindow) {
      long n = in.sendto((int)fd, payload, &to);
      if (n == -ECONNREFUSED) continue;
      if (n != (long)payload.size()) return 2;
      sent++;
    } else {
      if (in.recvfrom((int)fd, nullptr, 16) != 1) return 3;
      acked += kAck;
    }
  }
  return in.close((int)fd) ? 4 : 0;
}

struct Board {
  bool ok = false;
  boardtest::UserProcess *shell = nullptr;
};

Board &board() {
  static Board b;
  static bool tried = false;
  if (tried) return b;
  tried = true;
  try {
    boardtest::boot();
  } catch (...) {
    return b;
  }
  ulib::register_program("udp_rx", prog_rx);
  ulib::register_program("udp_tx", prog_tx);
  b.shell = new boardtest::UserProcess("shell");
  unsigned long flags = std::stoul(b.shell->read_file("/sys/class/net/lo/flags"), nullptr, 0);
  b.shell->write_file("/sys/class/net/lo/flags", std::to_string(flags | 1));
  b.ok = true;
  return b;
}

// Both programs for `count` datagrams of `size` bytes; true when both ended well.
bool board_run(Board &b, size_t size, unsigned count) {
  std::vector<std::string> args{std::to_string(kRxPort), std::to_string(count), std::to_string(size)};
  long rx = b.shell->spawn("udp_rx", args);
  if (rx < 0) return false;
  // The receiver is bound once it waits for its first datagram.
  sim_wait_pid_asleep((pid_t)rx);
  long tx = b.shell->spawn("udp_tx", args);
  int s1 = -1, s2 = -1;
  if (tx > 0) b.shell->wait(tx, &s2);
  b.shell->wait(rx, &s1);
  return tx > 0 && boardtest::exited(s1) && !boardtest::exit_status(s1) && boardtest::exited(s2) &&
         !boardtest::exit_status(s2);
}

void BM_BoardLoopback(benchmark::State &state) {
  Board &b = board();
  if (!b.ok) {
    state.SkipWithError("no board");
    return;
  }
  double datagrams = 0, cpu0 = cpu_seconds();
  for (auto _ : state) {
    if (!board_run(b, (size_t)state.range(0), kDatagrams)) {
      state.SkipWithError("a program failed");
      return;
    }
    datagrams += kDatagrams;
  }
  bench::report_per_core(state, "dgrams", "board", datagrams, cpu_seconds() - cpu0);
}

// ---- the host's loopback ----

int host_socket(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = (htons)(port);
  sin.sin_addr.s_addr = (htonl)(INADDR_LOOPBACK);
  if (::bind(fd, (struct sockaddr *)&sin, sizeof sin) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool host_run(size_t size, unsigned count) {
  int rx = host_socket(0), tx = host_socket(0);
  if (rx < 0 || tx < 0) return false;
  struct sockaddr_in rx_addr;
  socklen_t len = sizeof rx_addr;
  getsockname(rx, (struct sockaddr *)&rx_addr, &len);
  bool ok = true;
  std::thread receiver([&] {
    std::vector<char> buf(size + 1);
    struct sockaddr_in from;
    for (unsigned got = 0; got < count;) {
      socklen_t fl = sizeof from;
      if (recvfrom(rx, buf.data(), buf.size(), 0, (struct sockaddr *)&from, &fl) != (ssize_t)size) {
        ok = false;
        return;
      }
      if (++got % kAck == 0) sendto(rx, "a", 1, 0, (struct sockaddr *)&from, fl);
    }
  });
  std::vector<char> payload(size, 'u');
  unsigned sent = 0, acked = 0;
  char ack[16];
  while (acked < count && ok) {
    if (sent < count && sent - acked < kWindow) {
      if (sendto(tx, payload.data(), size, 0, (struct sockaddr *)&rx_addr, sizeof rx_addr) != (ssize_t)size) break;
      sent++;
    } else {
      if (recv(tx, ack, sizeof ack, 0) != 1) break;
      acked += kAck;
    }
  }
  receiver.join();
  ::close(rx);
  ::close(tx);
  return ok && acked == count;
}

void BM_HostLoopback(benchmark::State &state) {
  double datagrams = 0, cpu0 = cpu_seconds();
  for (auto _ : state) {
    if (!host_run((size_t)state.range(0), kDatagrams)) {
      state.SkipWithError("host loopback failed");
      return;
    }
    datagrams += kDatagrams;
  }
  bench::report_per_core(state, "dgrams", "host", datagrams, cpu_seconds() - cpu0);
}

void sizes(benchmark::internal::Benchmark *b) {
  for (int s : {64, 512, 1400}) b->Arg(s);
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_HostLoopback)->Apply(sizes);
BENCHMARK(BM_BoardLoopback)->Apply(sizes);

}  // namespace

int main(int argc, char **argv) { return bench::run_against(argc, argv, "host", "dgrams"); }
