// A warm keep-alive request for a small file makes no heap allocation and no
// coroutine frame, in every build the tests run in: the real connection and the
// static-site dispatcher serve a 1 KiB file over a socketpair on a loop this
// thread drives; after a few requests have warmed the thread's stores, the
// allocations and frames of the next ones are counted.
//
// Only this thread's allocations inside the measured window count. Under a
// sanitizer its allocator's hooks count them (malloc and operator new alike);
// in other builds the global operator new replaced below does. The frame block
// store counts the blocks it takes from the heap itself: it takes them with
// aligned_alloc, which ThreadSanitizer's hooks do not see.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "httpconn/connection.h"
#include "runtime/event_loop.h"
#include "runtime/frame_block_cache.h"
#include "runtime/task.h"
#include "staticsite/request_dispatcher.h"
#include "staticsite/static_site_handler.h"
#include "support/temp_tree.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DIRSERVE_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DIRSERVE_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifndef DIRSERVE_SANITIZER_ALLOCATOR
#define DIRSERVE_SANITIZER_ALLOCATOR 0
#endif

namespace {

// Whether this thread is inside a measured window, and the allocations it made there. Volatile:
// g++ takes malloc to leave every other object alone, so it would carry a value read before a
// malloc past it, not seeing the hook's count.
constinit thread_local volatile bool counting = false;
constinit thread_local volatile std::uint64_t allocations = 0;

void CountAllocation() {
  if (counting) {
    allocations = allocations + 1;
  }
}

}  // namespace

#if DIRSERVE_SANITIZER_ALLOCATOR

// g++ ships the sanitizer runtimes without this header; the declaration is the documented one.
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#else
extern "C" int __sanitizer_install_malloc_and_free_hooks(  // NOLINT(bugprone-reserved-identifier)
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));
#endif

namespace {

// Installed before main, while this is the only thread.
const bool counting_installed = __sanitizer_install_malloc_and_free_hooks(
                                    [](const volatile void*, std::size_t) { CountAllocation(); },
                                    [](const volatile void*) {}) != 0;

}  // namespace

#else

// The other forms (arrays, nothrow) call these by default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  CountAllocation();
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  CountAllocation();
  void* p = nullptr;
  const auto align = static_cast<std::size_t>(alignment);
  if (::posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, size == 0 ? 1 : size) ==
      0) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#pragma GCC diagnostic pop

namespace {
constexpr bool counting_installed = true;
}  // namespace

#endif

namespace dirserve::testing {
namespace {

// A bare request, and one with the fields a browser sends (more of them, longer values).
constexpr std::string_view kSmallRequest = "GET /small.txt HTTP/1.1\r\nHost: localhost\r\n\r\n";
constexpr std::string_view kBrowserRequest =
    "GET /small.txt HTTP/1.1\r\n"
    "Host: files.example.test\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br, zstd\r\n"
    "Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Sec-Fetch-Dest: document\r\n"
    "Sec-Fetch-Mode: navigate\r\n"
    "\r\n";

constexpr std::size_t kBodySize = 1024;

// What this thread allocated, the coroutine frames it made and the blocks its frame block store
// took from the heap while `run` ran.
struct Counts {
  std::uint64_t allocations = 0;
  std::uint64_t frames = 0;
  std::uint64_t heap_blocks = 0;
};
template <typename Run>
Counts Measure(Run run) {
  const std::uint64_t frames_before = runtime::frames_made;
  const std::uint64_t heap_blocks_before = runtime::heap_blocks_made;
  allocations = 0;
  counting = true;
  run();
  counting = false;
  return {allocations, runtime::frames_made - frames_before,
          runtime::heap_blocks_made - heap_blocks_before};
}

// A served tree with one 1 KiB file and one keep-alive connection to the real connection code over
// a socketpair, on a loop this thread drives.
class WarmConnection {
 public:
  WarmConnection() : body_(kBodySize, 'x') {
    tree_.WriteFile("small.txt", body_);
    dispatcher_.Register("/", std::make_shared<staticsite::StaticSiteHandler>(tree_.Root()));
    int fds[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client_ = fds[1];
    ::fcntl(client_, F_SETFL, O_NONBLOCK);
    httpconn::ServeConnection(loop_, fds[0], dispatcher_, /*non_blocking=*/false);
  }
  WarmConnection(const WarmConnection&) = delete;
  WarmConnection& operator=(const WarmConnection&) = delete;
  ~WarmConnection() {
    ::close(client_);
    loop_.Poll();
  }

  // Sends `request` and drives the loop until a whole reply (its head, then the body) has come
  // back, or until a thousand rounds in a row brought nothing; returns the reply, a view into a
  // buffer that the next request reuses. Allocates nothing itself.
  std::string_view Request(std::string_view request) {
    if (::send(client_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      return {};
    }
    std::size_t got = 0;
    for (int idle = 0; idle < 1000 && !Complete({buffer_, got}); ++idle) {
      loop_.Poll();
      ssize_t n;
      while (got < sizeof buffer_ &&
             (n = ::recv(client_, buffer_ + got, sizeof buffer_ - got, 0)) > 0) {
        got += static_cast<std::size_t>(n);
        idle = 0;
      }
    }
    return {buffer_, got};
  }

  // Whether `reply` is a 200 for the file, whole and nothing more.
  bool IsFileReply(std::string_view reply) const {
    const std::size_t head_end = reply.find("\r\n\r\n");
    return reply.starts_with("HTTP/1.1 200 OK\r\n") && head_end != std::string_view::npos &&
           reply.substr(head_end + 4) == body_;
  }

 private:
  static bool Complete(std::string_view reply) {
    const std::size_t head_end = reply.find("\r\n\r\n");
    return head_end != std::string_view::npos && reply.size() >= head_end + 4 + kBodySize;
  }

  TempTree tree_;
  std::string body_;
  staticsite::RequestDispatcher dispatcher_;
  runtime::EventLoop loop_;
  runtime::EventLoop::Driving driving_{loop_};
  int client_ = -1;
  char buffer_[65536];
};

// A few requests warm the thread's stores; then `kMeasured` more, each answered whole with the same
// number of bytes as the first, make no allocation and no frame.
void ExpectWarmRequestsAllocateNothing(std::string_view request) {
  ASSERT_TRUE(counting_installed);
  WarmConnection conn;
  std::size_t reply_size = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string_view reply = conn.Request(request);
    ASSERT_TRUE(conn.IsFileReply(reply)) << reply;
    reply_size = reply.size();
  }
  constexpr int kMeasured = 50;
  int whole_replies = 0;
  const Counts counts = Measure([&] {
    for (int i = 0; i < kMeasured; ++i) {
      const std::string_view reply = conn.Request(request);
      whole_replies += reply.size() == reply_size && conn.IsFileReply(reply) ? 1 : 0;
    }
  });
  EXPECT_EQ(whole_replies, kMeasured);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.frames, 0u);
  EXPECT_EQ(counts.heap_blocks, 0u);
}

// The count is live on this thread, for operator new and, where a sanitizer counts, malloc.
TEST(WarmRequestAllocations, CountingSeesThisThreadsAllocations) {
  ASSERT_TRUE(counting_installed);
  static void* volatile kept = nullptr;
  const Counts counts = Measure([] {
    kept = ::operator new(16);
    ::operator delete(kept);
    if (DIRSERVE_SANITIZER_ALLOCATOR) {
      kept = std::malloc(16);
      std::free(kept);
    }
  });
  EXPECT_EQ(counts.allocations, DIRSERVE_SANITIZER_ALLOCATOR ? 2u : 1u);
}

TEST(WarmRequestAllocations, SmallRequestMakesNoAllocationNorFrame) {
  ExpectWarmRequestsAllocateNothing(kSmallRequest);
}

TEST(WarmRequestAllocations, BrowserRequestMakesNoAllocationNorFrame) {
  ExpectWarmRequestsAllocateNothing(kBrowserRequest);
}

}  // namespace
}  // namespace dirserve::testing
