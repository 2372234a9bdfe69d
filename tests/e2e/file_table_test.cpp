// Files and listings shared by the requests of a worker's turn, through the
// binary: a file or a directory changed between two requests is served as it
// is at the second one, however busy the workers are, and running out of
// descriptors gives back the kept files before anything fails.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "httpconn/http_date.h"
#include "support/raw_client.h"
#include "support/server_process.h"
#include "support/temp_tree.h"

namespace dirserve::testing {
namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const std::string kRequest = "GET /f.txt HTTP/1.1\r\nHost: x\r\n\r\n";

std::string HttpDateOf(const struct timespec& time) {
  char date[httpconn::kHttpDateMaxLength];
  return std::string(date, httpconn::FormatHttpDate(time.tv_sec, date));
}

// The reply for the file as it is now, as a server without any table gives it.
std::string ReplyForFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0444) == 0) {
    return "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "X-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 14\r\n\r\n"
           "403 Forbidden\n";
  }
  std::string body(static_cast<std::size_t>(st.st_size), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY);
  EXPECT_EQ(::read(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ::close(fd);
  const std::string modified = HttpDateOf(st.st_mtim);
  return "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " +
         std::to_string(body.size()) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nLast-Modified: " + modified +
         "\r\nDate: <date>\r\n\r\n" + body;
}

// The reply for the directory as it is now, as a server without any table gives it to user
// nobody: its listing (of names that need no escaping, in one buffer), or the failure reply
// when its entries cannot be examined.
std::string ReplyForListing(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") {
      names.push_back(name);
    }
  }
  ::closedir(dir);
  if ((st.st_mode & S_IXOTH) == 0 && !names.empty()) {
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain; charset=utf-8\r\n"
           "Last-Modified: " +
           HttpDateOf(st.st_mtim) +
           "\r\nX-Content-Type-Options: nosniff\r\nDate: <date>\r\nContent-Length: 24\r\n\r\n"
           "Error reading directory\n";
  }
  std::sort(names.begin(), names.end());
  std::string body = "<pre>\n";
  for (const std::string& name : names) {
    struct stat entry {};
    EXPECT_EQ(::lstat((path + "/" + name).c_str(), &entry), 0);
    const std::string shown = name + (S_ISDIR(entry.st_mode) ? "/" : "");
    body += "<a href=\"" + shown + "\">" + shown + "</a>\n";
  }
  body += "</pre>\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nLast-Modified: " +
         HttpDateOf(st.st_mtim) +
         "\r\nDate: <date>\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Connections that keep every worker busy asking for the file, so that no turn ends for want
// of work while the test changes it.
class Load {
 public:
  Load(std::uint16_t port, const std::string& request) {
    for (int i = 0; i < 4; ++i) {
      threads_.emplace_back([this, port, request] {
        std::vector<std::unique_ptr<RawConnection>> connections;
        for (int c = 0; c < 8; ++c) {
          connections.push_back(std::make_unique<RawConnection>("127.0.0.1", port));
        }
        std::string batch;
        for (int r = 0; r < 8; ++r) {
          batch += request;
        }
        while (!stop_.load()) {
          for (auto& c : connections) {
            c->Send(batch);
          }
          for (auto& c : connections) {
            for (int r = 0; r < 8; ++r) {
              c->ReadResponse(false, std::chrono::seconds(2));
            }
          }
        }
      });
    }
  }
  ~Load() {
    stop_.store(true);
    for (auto& t : threads_) {
      t.join();
    }
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

long OpenDescriptors(pid_t pid) {
  long count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

void Rewrite(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

struct Change {
  const char* name;
  std::function<void(const TempTree&, int round)> apply;
};

// Six rounds of every change between two requests: each reply, on the kept-alive connection
// before and after the change and on a new connection after it, is `reply()` as the tree stands
// then.
void ExpectServedAsItIsNow(const TempTree& tree, std::uint16_t port, const std::string& request,
                           const std::vector<Change>& changes,
                           const std::function<std::string()>& reply) {
  RawConnection kept_alive("127.0.0.1", port);
  for (int round = 0; round < 6; ++round) {
    for (const Change& change : changes) {
      ASSERT_TRUE(kept_alive.Send(request));
      EXPECT_EQ(MaskDate(kept_alive.ReadResponse()), reply()) << change.name;
      change.apply(tree, round);
      const std::string expected = reply();
      ASSERT_TRUE(kept_alive.Send(request));
      EXPECT_EQ(MaskDate(kept_alive.ReadResponse()), expected) << change.name << " " << round;
      RawConnection fresh("127.0.0.1", port);
      fresh.Send(request);
      EXPECT_EQ(MaskDate(fresh.ReadResponse()), expected) << change.name << " " << round;
    }
  }
}

// Each change between two requests, on one keep-alive connection and on a new one, while the
// workers are busy with the same file.
TEST(FileTable, FileChangedBetweenRequestsIsServedAsItIsNow) {
  TempTree tree;
  tree.WriteFile("f.txt", "first version of the file\n");
  RunOptions unprivileged;
  unprivileged.as_nobody = true;  // so that an unreadable file is unreadable to the server
  Served served = StartServing(tree.Root(), unprivileged);
  ASSERT_TRUE(served.process);
  Load load(served.port, kRequest);
  const std::string path = tree.Path("f.txt");

  const std::vector<Change> changes = {
      {"replaced by a rename",
       [](const TempTree& t, int round) {
         t.WriteFile("f.new", "replacement " + std::to_string(round) + "\n");
         ASSERT_EQ(::rename(t.Path("f.new").c_str(), t.Path("f.txt").c_str()), 0);
       }},
      {"rewritten in place",
       [&path](const TempTree&, int round) {
         Rewrite(path, round % 2 == 0 ? "REWRITTEN" : "rewritten");
       }},
      {"truncated", [&path](const TempTree&, int round) { ::truncate(path.c_str(), 5 + round); }},
      {"made unreadable", [&path](const TempTree&, int) { ::chmod(path.c_str(), 0); }},
      {"made readable again", [&path](const TempTree&, int) { ::chmod(path.c_str(), 0644); }},
  };
  ExpectServedAsItIsNow(tree, served.port, kRequest, changes,
                        [&path] { return ReplyForFile(path); });
}

// A listing shows an entry made between two requests; a FIFO is refused each time without
// waiting on it.
TEST(FileTable, DirectoriesAndSpecialFilesAreOpenedEachTime) {
  TempTree tree;
  tree.MakeDir("d");
  ASSERT_EQ(::mkfifo(tree.Path("d/fifo").c_str(), 0644), 0);
  Served served = StartServing(tree.Root());
  ASSERT_TRUE(served.process);
  Load load(served.port,
            "GET /d/ HTTP/1.1\r\nHost: x\r\n\r\nGET /d/fifo HTTP/1.1\r\nHost: x\r\n\r\n");
  RawConnection c("127.0.0.1", served.port);
  for (int round = 0; round < 10; ++round) {
    const std::string name = "new" + std::to_string(round);
    c.Send("GET /d/ HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(c.ReadResponse().find(name), std::string::npos);
    tree.WriteFile("d/" + name, "x");
    c.Send("GET /d/ HTTP/1.1\r\nHost: x\r\n\r\nGET /d/fifo HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(c.ReadResponse().find("<a href=\"" + name + "\">"), std::string::npos) << round;
    EXPECT_EQ(c.ReadResponse().rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << round;
  }
}

// Each change of a directory between two requests, on one keep-alive connection and on a new
// one, while the workers are busy listing it (its listing shared by the requests of a turn).
TEST(ListingTable, DirectoryChangedBetweenRequestsIsListedAsItIsNow) {
  TempTree tree;
  tree.MakeDir("d");
  tree.WriteFile("d/kind", "");
  RunOptions unprivileged;
  unprivileged.as_nobody = true;  // so that an unsearchable directory is unsearchable to it
  Served served = StartServing(tree.Root(), unprivileged);
  ASSERT_TRUE(served.process);
  const std::string request = "GET /d/ HTTP/1.1\r\nHost: x\r\n\r\n";
  Load load(served.port, request);
  const std::string path = tree.Path("d");
  const std::string kind = tree.Path("d/kind");

  const std::vector<Change> changes = {
      {"entry added",
       [](const TempTree& t, int round) { t.WriteFile("d/new" + std::to_string(round), ""); }},
      {"entry removed",
       [&path](const TempTree&, int round) {
         ::unlink((path + "/new" + std::to_string(round)).c_str());
       }},
      {"file replaced by a directory of its name",
       [&kind](const TempTree&, int) {
         ::unlink(kind.c_str());
         ::mkdir(kind.c_str(), 0755);
       }},
      {"directory replaced by a file of its name",
       [&kind](const TempTree& t, int) {
         ::rmdir(kind.c_str());
         t.WriteFile("d/kind", "");
       }},
      {"modification time changed",
       [](const TempTree& t, int round) { t.SetMtime("d", 1'600'000'000 + round); }},
      {"made unsearchable", [&path](const TempTree&, int) { ::chmod(path.c_str(), 0754); }},
      {"made searchable again", [&path](const TempTree&, int) { ::chmod(path.c_str(), 0755); }},
  };
  ExpectServedAsItIsNow(tree, served.port, request, changes,
                        [&path] { return ReplyForListing(path); });
}

// Room for one connection and one file: the files of one turn are kept, so the second open
// finds no descriptor until the table gives its own back.
TEST(FileTable, RunningOutOfDescriptorsEmptiesTheTable) {
  if (kSanitized) {
    GTEST_SKIP() << "the sanitizer runtimes need free descriptors";
  }
  TempTree tree;
  std::string pipelined;
  for (int i = 0; i < 6; ++i) {
    tree.WriteFile("f" + std::to_string(i), "file " + std::to_string(i) + "\n");
    pipelined += "GET /f" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  // The workers that start take what the limit leaves them: raise it until exactly two
  // descriptors stay free.
  Served served;
  for (long limit = 9; limit < 64 && !served.process; ++limit) {
    RunOptions options;
    options.nofile_limit = limit;
    served = StartServing(tree.Root(), options);
    ASSERT_TRUE(served.process);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the probe connection goes
    if (limit - OpenDescriptors(served.process->Pid()) != 2) {
      served = Served{};
    }
  }
  ASSERT_TRUE(served.process) << "no limit leaves two descriptors free";
  const long idle_descriptors = OpenDescriptors(served.process->Pid());
  for (int round = 0; round < 3; ++round) {
    // The previous round's connection is closed by its peer; the server may see that end only
    // after it accepted this round's connection, which would then take the last descriptor.
    for (int i = 0; i < 200 && OpenDescriptors(served.process->Pid()) > idle_descriptors; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    RawConnection c("127.0.0.1", served.port);
    ASSERT_TRUE(c.Send(pipelined));
    for (int i = 0; i < 6; ++i) {
      const std::string reply = MaskDate(c.ReadResponse());
      EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i << "\n" << reply;
      EXPECT_TRUE(reply.ends_with("\r\n\r\nfile " + std::to_string(i) + "\n")) << reply;
    }
  }
  EXPECT_EQ(served.process->Stdout(), "");
}

}  // namespace
}  // namespace dirserve::testing
