// limit_server: the least an HTTP/1.1 server can do for a small file, as the
// reference beside the peers in bench/load.sh. It answers every request head
// with one prebuilt reply of the same head fields and the same 1,024-byte body
// size as dirserve's answer for the benchmark's 1 KiB file, so the bytes on
// the wire match while nothing is parsed, opened or formatted per request.
//
// One thread a worker (-w N, default 2), each with its own epoll holding its
// connections edge-triggered; all of them accept from one listening socket
// (-b HOST:PORT), which is in every worker's epoll with EPOLLEXCLUSIVE so
// that a new connection wakes one worker. A worker accepts until nothing
// waits and hands a connection to the worker holding the fewest when it
// holds clearly more, as dirserve does, so a burst of connections does not
// all land on one core. Each read looks for complete heads ("\r\n\r\n"); the
// replies to all the heads found are sent with one sendmsg over an iovec
// array that points at the prebuilt reply. A head with "Connection: close"
// gets the same reply with that field added, as dirserve's does, and then the
// connection is closed, as it is on end of file, on an error and on a head
// larger than the read buffer.
//
//   build/release/bench/limit_server -b 127.0.0.1:8080 -w 2

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBodyBytes = 1024;
// Room for the unanswered part of a connection's input: a head that does not
// fit closes the connection.
constexpr std::size_t kReadRoom = 16384;
// Replies gathered into one sendmsg at most (the iovec array's length).
constexpr std::size_t kBatch = 1024;
static_assert(kBatch <= IOV_MAX);
constexpr int kEvents = 256;

// The replies, built before the workers start and only read afterwards: the
// one for every head, and the same with "Connection: close" for a head that
// asks for the close.
std::string reply;
std::string close_reply;

std::string HttpDate(std::time_t when) {
  std::tm parts{};
  gmtime_r(&when, &parts);
  std::array<char, 64> text{};
  std::size_t n = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return std::string(text.data(), n);
}

// The head fields, in their order, of dirserve's reply for the 1 KiB .bin
// file (with "Connection: close" last when `close`), the start time as
// Last-Modified and Date, then the body.
std::string BuildReply(const std::string& date, bool close) {
  std::string text =
      "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(kBodyBytes) +
      "\r\nContent-Type: application/octet-stream\r\nLast-Modified: " + date + "\r\nDate: " + date +
      (close ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n");
  text.append(kBodyBytes, 'x');
  return text;
}

// A worker: its epoll, its count of connections, and the connections other
// workers handed it (announced on its eventfd).
struct Worker {
  int epoll = -1;
  int wake = -1;
  std::atomic<long> held{0};
  std::mutex mutex;
  std::vector<int> handed;  // under mutex
};

std::vector<std::unique_ptr<Worker>> workers;

// The epoll data of the listening socket and of a worker's eventfd; every
// other event's data is a Connection.
char listener_mark;
char wake_mark;

struct Connection {
  Worker* owner = nullptr;
  int fd = -1;
  bool readable = false;     // input may be waiting: the last read did not come back short
  bool input_ended = false;  // the peer ended its input: read until recv says so
  bool closing = false;      // a head asked for the close: no more heads are taken
  std::size_t have = 0;      // bytes in `in`, all of them after the last head answered
  std::size_t scanned = 0;   // bytes of `in` already searched for the end of a head
  std::size_t unsent = 0;    // bytes of replies still to send
  std::array<char, kReadRoom> in{};
};

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) {
      return false;
    }
  }
  return true;
}

// Whether the head (without its final "\r\n\r\n") has a Connection field
// whose value contains "close", in any case.
bool AsksForClose(std::string_view head) {
  constexpr std::string_view kField = "\r\nconnection:";
  constexpr std::string_view kClose = "close";
  for (std::size_t at = 0; at + kField.size() <= head.size(); ++at) {
    if (!EqualsNoCase(head.substr(at, kField.size()), kField)) {
      continue;
    }
    std::size_t end = head.find("\r\n", at + kField.size());
    std::string_view value =
        head.substr(at + kField.size(), end == std::string_view::npos ? std::string_view::npos
                                                                      : end - at - kField.size());
    for (std::size_t i = 0; i + kClose.size() <= value.size(); ++i) {
      if (EqualsNoCase(value.substr(i, kClose.size()), kClose)) {
        return true;
      }
    }
  }
  return false;
}

// Takes the complete heads in the input, at most kBatch, and adds a reply
// for each to the bytes to send; the rest of the input moves to the front.
// Returns whether it took any.
bool TakeHeads(Connection& c) {
  std::string_view input(c.in.data(), c.have);
  std::size_t start = 0;
  std::size_t taken = 0;
  std::size_t from = c.scanned >= 3 ? c.scanned - 3 : 0;
  while (taken < kBatch && !c.closing) {
    std::size_t end = input.find("\r\n\r\n", from);
    if (end == std::string_view::npos) {
      break;
    }
    if (AsksForClose(input.substr(start, end - start))) {
      c.closing = true;
    }
    c.unsent += c.closing ? close_reply.size() : reply.size();
    ++taken;
    start = end + 4;
    from = start;
  }
  if (c.closing) {
    c.have = 0;  // what follows a head asking for the close is not read
    c.scanned = 0;
    return true;
  }
  if (start > 0) {
    std::memmove(c.in.data(), c.in.data() + start, c.have - start);
    c.have -= start;
  }
  // A full batch stopped before searching the rest.
  c.scanned = taken == kBatch ? 0 : c.have;
  return taken > 0;
}

enum class Sent { kAll, kBlocked, kFailed };

// One sendmsg of the unsent replies (at most kBatch of them).
Sent SendReplies(Connection& c) {
  const std::string& last = c.closing ? close_reply : reply;
  std::array<iovec, kBatch> parts{};
  while (c.unsent > 0) {
    std::size_t count = 0;
    std::size_t asked = 0;
    auto add = [&](const std::string& text, std::size_t bytes) {  // the last `bytes` of text
      parts[count].iov_base = const_cast<char*>(text.data() + text.size() - bytes);
      parts[count].iov_len = bytes;
      ++count;
      asked += bytes;
    };
    // The unsent bytes are the end of: keep-alive replies, then `last`.
    std::size_t before_last = c.unsent > last.size() ? c.unsent - last.size() : 0;
    if (before_last > 0) {
      std::size_t first = before_last % reply.size();
      add(reply, first == 0 ? reply.size() : first);
      while (asked < before_last && count < kBatch - 1) {
        add(reply, reply.size());
      }
    }
    if (asked == before_last) {
      add(last, c.unsent - before_last);
    }
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = count;
    ssize_t n = ::sendmsg(c.fd, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno == EAGAIN || errno == EWOULDBLOCK ? Sent::kBlocked : Sent::kFailed;
    }
    c.unsent -= static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked) {
      return Sent::kBlocked;  // the socket's buffer is full: wait for EPOLLOUT
    }
  }
  return Sent::kAll;
}

void Close(Connection* c) {
  ::close(c->fd);
  c->owner->held.fetch_sub(1, std::memory_order_relaxed);
  delete c;
}

// Moves the connection as far as it can go without waiting: sends what is
// unsent, answers the heads it has, reads more while input may be waiting.
void Serve(Connection* c) {
  for (;;) {
    if (c->unsent > 0) {
      Sent sent = SendReplies(*c);
      if (sent == Sent::kFailed) {
        Close(c);
        return;
      }
      if (sent == Sent::kBlocked) {
        return;
      }
    }
    if (c->closing) {
      Close(c);
      return;
    }
    if (TakeHeads(*c)) {
      continue;
    }
    if (!c->readable) {
      return;
    }
    if (c->have == c->in.size()) {
      Close(c);  // a head larger than the read buffer
      return;
    }
    std::size_t room = c->in.size() - c->have;
    ssize_t n = ::recv(c->fd, c->in.data() + c->have, room, 0);
    if (n > 0) {
      c->have += static_cast<std::size_t>(n);
      // A short read took everything the socket had: new input raises a new edge. An end of
      // input that came with the data raises none, so then the next read has to see it.
      c->readable = static_cast<std::size_t>(n) == room || c->input_ended;
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      c->readable = false;
      return;
    }
    Close(c);  // end of input or an error
    return;
  }
}

// Registers a connection counted in `worker` with the worker's epoll and
// serves it: the request often came with the handshake's last packet.
void Adopt(Worker& worker, int fd) {
  auto* c = new Connection;
  c->owner = &worker;
  c->fd = fd;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
  event.data.ptr = c;
  if (::epoll_ctl(worker.epoll, EPOLL_CTL_ADD, fd, &event) < 0) {
    std::perror("limit_server: epoll_ctl");
    Close(c);
    return;
  }
  c->readable = true;
  Serve(c);
}

// Connections that arrive together are all taken by whichever worker woke
// first, so a worker holding clearly more than the one holding the fewest
// hands the new one over; otherwise it keeps it (a hand-over costs a wake-up).
void Place(Worker& self, int fd) {
  long mine = self.held.load(std::memory_order_relaxed);
  Worker* fewest = &self;
  long fewest_held = mine;
  for (auto& worker : workers) {
    long held = worker->held.load(std::memory_order_relaxed);
    if (held < fewest_held) {
      fewest = worker.get();
      fewest_held = held;
    }
  }
  long slack = mine / 4 > 2 ? mine / 4 : 2;
  Worker& target = mine > fewest_held + slack ? *fewest : self;
  target.held.fetch_add(1, std::memory_order_relaxed);
  if (&target == &self) {
    Adopt(self, fd);
    return;
  }
  {
    std::lock_guard lock(target.mutex);
    target.handed.push_back(fd);
  }
  std::uint64_t one = 1;
  if (::write(target.wake, &one, sizeof one) < 0) {
    std::perror("limit_server: write (eventfd)");
  }
}

// Accepts until nothing waits.
void AcceptAll(Worker& self, int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Place(self, fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      std::perror("limit_server: accept4");  // such as EMFILE: the listener stays ready
    }
    return;
  }
}

void AdoptHanded(Worker& self) {
  std::uint64_t count = 0;
  if (::read(self.wake, &count, sizeof count) < 0 && errno != EAGAIN) {
    std::perror("limit_server: read (eventfd)");
  }
  std::vector<int> fds;
  {
    std::lock_guard lock(self.mutex);
    fds.swap(self.handed);
  }
  for (int fd : fds) {
    Adopt(self, fd);
  }
}

void Work(Worker& self, int listener) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.ptr = &listener_mark;
  if (::epoll_ctl(self.epoll, EPOLL_CTL_ADD, listener, &event) < 0) {
    std::perror("limit_server: epoll_ctl (listening socket)");
    std::exit(1);
  }
  std::array<epoll_event, kEvents> events{};
  for (;;) {
    int n = ::epoll_wait(self.epoll, events.data(), kEvents, -1);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::perror("limit_server: epoll_wait");
      std::exit(1);
    }
    for (int i = 0; i < n; ++i) {
      void* data = events[i].data.ptr;
      if (data == &listener_mark) {
        AcceptAll(self, listener);
        continue;
      }
      if (data == &wake_mark) {
        AdoptHanded(self);
        continue;
      }
      auto* c = static_cast<Connection*>(data);
      if ((events[i].events & (EPOLLERR | EPOLLHUP)) != 0) {
        Close(c);
        continue;
      }
      if ((events[i].events & EPOLLRDHUP) != 0) {
        c->input_ended = true;
      }
      if ((events[i].events & (EPOLLIN | EPOLLRDHUP)) != 0) {
        c->readable = true;
      }
      Serve(c);
    }
  }
}

// "HOST:PORT", "[HOST]:PORT" or ":PORT" (every address) to a listening socket.
int Listen(const std::string& where) {
  std::size_t colon = where.rfind(':');
  if (colon == std::string::npos) {
    std::fprintf(stderr, "limit_server: -b wants HOST:PORT, not '%s'\n", where.c_str());
    std::exit(2);
  }
  std::string host = where.substr(0, colon);
  std::string port = where.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int error = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (error != 0) {
    std::fprintf(stderr, "limit_server: %s: %s\n", where.c_str(), ::gai_strerror(error));
    std::exit(2);
  }
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int on = 1;
  // No-delay on the listening socket: every accepted socket inherits it.
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0 ||
      ::bind(fd, found->ai_addr, found->ai_addrlen) < 0 || ::listen(fd, SOMAXCONN) < 0) {
    std::fprintf(stderr, "limit_server: cannot listen on %s: %s\n", where.c_str(),
                 std::strerror(errno));
    std::exit(1);
  }
  ::freeaddrinfo(found);
  return fd;
}

[[noreturn]] void Usage(int status) {
  std::fprintf(status == 0 ? stdout : stderr,
               "usage: limit_server -b HOST:PORT [-w WORKERS]\n"
               "Answers every HTTP request head with one prebuilt 200 reply of 1,024 bytes.\n");
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  std::string where;
  long count = 2;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(0);
    }
    if ((arg == "-b" || arg == "-w") && i + 1 < argc) {
      const char* value = argv[++i];
      if (arg == "-b") {
        where = value;
        continue;
      }
      char* end = nullptr;
      count = std::strtol(value, &end, 10);
      if (*end != '\0' || count < 1 || count > 1024) {
        std::fprintf(stderr, "limit_server: -w wants a count from 1 to 1024, not '%s'\n", value);
        std::exit(2);
      }
      continue;
    }
    Usage(2);
  }
  if (where.empty()) {
    Usage(2);
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::string date = HttpDate(std::time(nullptr));
  reply = BuildReply(date, false);
  close_reply = BuildReply(date, true);
  int listener = Listen(where);
  for (long i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    worker->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &wake_mark;
    if (worker->epoll < 0 || worker->wake < 0 ||
        ::epoll_ctl(worker->epoll, EPOLL_CTL_ADD, worker->wake, &event) < 0) {
      std::perror("limit_server: epoll_create1, eventfd");
      return 1;
    }
    workers.push_back(std::move(worker));
  }
  std::vector<std::thread> threads;
  for (long i = 1; i < count; ++i) {
    threads.emplace_back(Work, std::ref(*workers[i]), listener);
  }
  Work(*workers[0], listener);
}
