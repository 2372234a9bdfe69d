// StaticSiteHandler: the handler name, the index.html redirect, the open under
// the root, the slash redirects, then directories or file contents.
#include "staticsite/static_site_handler.h"

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "runtime/worker_turn.h"

#include "staticsite/directory_reply.h"
#include "staticsite/error_response.h"
#include "staticsite/file_content_reply.h"
#include "staticsite/file_hold.h"
#include "staticsite/file_table.h"
#include "staticsite/lexical_clean.h"
#include "staticsite/redirects.h"

namespace dirserve::staticsite {
namespace {

bool LacksDescriptors(int error_number) { return error_number == EMFILE || error_number == ENFILE; }

// The buffer of this thread's last file-system path: the next request builds its path in it, so
// a warm request does not allocate for it.
thread_local std::string spare_path;

// Hands the buffer back when the request ends, from wherever the path went (the open takes it).
class SparePathReturn {
 public:
  SparePathReturn(std::string& built, std::string& opened) : built_(built), opened_(opened) {}
  SparePathReturn(const SparePathReturn&) = delete;
  SparePathReturn& operator=(const SparePathReturn&) = delete;
  ~SparePathReturn() {
    std::string& holder = built_.capacity() >= opened_.capacity() ? built_ : opened_;
    if (holder.capacity() > spare_path.capacity()) {
      spare_path = std::move(holder);
    }
  }

 private:
  std::string& built_;
  std::string& opened_;
};

// The name the path stands for, cleaned; a canonical path is that already, but for a trailing
// "/", and is checked no further. `cleaned` holds it when it had to be made.
std::string_view HandlerName(const httpconn::ParsedRequest& request, std::string& cleaned) {
  std::string_view name = request.path;
  if (request.path_canonical) {
    if (name.size() > 1 && name.back() == '/') {
      name.remove_suffix(1);
    }
  } else if (!IsCleanRootedPath(name)) {
    cleaned = LexicalClean(request.path);
    name = cleaned;
  }
  return name;
}

// What a request's path opens to: a file another request of this turn opened after this one's
// head was read (it serves this one as that open would have), or an open of this request's own
// with its status. A regular file this request opened is kept for the turn's other requests
// when there are any.
struct OpenedTarget {
  FileTable::Lease kept;
  OpenResult opened;
  StatusResult stat;
  std::uint64_t open_stamp = 0;

  const FileStatus& Status() const { return kept ? kept.Status() : stat.status; }
};

// Fills `target` for `fs_path`; false, with the failure answered in `reply`, when the path
// cannot be served.
bool OpenTarget(const httpconn::ParsedRequest& request, std::string& fs_path, OpenedTarget& target,
                httpconn::Reply& reply) {
  FileTable& table = FileTable::Here();
  target.kept = table.Find(fs_path, request.head_read_stamp);
  if (target.kept) {
    return true;
  }
  target.open_stamp = runtime::WorkerTurn::Here().Stamp();
  OpenResult& opened = target.opened;
  opened = DocumentRoot::OpenFileSystemPath(std::move(fs_path));
  // Descriptors kept for the turn are given back before a lack of them is answered.
  if (!opened.Opened() && LacksDescriptors(opened.error_number) &&
      runtime::WorkerTurn::Here().ReleaseDescriptors()) {
    opened = DocumentRoot::OpenFileSystemPath(std::move(opened.fs_path));
  }
  if (!opened.Opened()) {
    const FailureReply failure = ReplyForFailure(opened.failure);
    ErrorResponse(reply, failure.text, failure.status);
    return false;
  }
  target.stat = FileStatusOf(opened.fd.Get(), opened.fs_path);
  if (target.stat.error != 0) {
    const FailureReply failure = ReplyForFailure(ClassifyErrno(target.stat.error));
    ErrorResponse(reply, failure.text, failure.status);
    return false;
  }
  // Reading a FIFO or a device could wait without end or have side effects.
  if (IsSpecialFile(target.stat.status.mode)) {
    ErrorResponse(reply, kForbiddenText, 403);
    return false;
  }
  if (request.read_with_others) {
    target.kept = table.Keep(opened.fs_path, target.open_stamp, opened.fd, target.stat.status);
  }
  return true;
}

}  // namespace

StaticSiteHandler::StaticSiteHandler(std::string_view document_root) : root_(document_root) {}

void StaticSiteHandler::Serve(httpconn::ParsedRequest& request, httpconn::Reply& reply) {
  // Later steps, the file replies included, see the rooted form.
  if (request.path.empty() || request.path.front() != '/') {
    request.path = request.header.Keep("/", request.path);
  }
  const std::string_view path = request.path;
  if (NamesIndexPage(path)) {
    RelativeRedirect(request, reply, kIndexPageTarget);
    return;
  }

  std::string cleaned;
  const std::string_view handler_name = HandlerName(request, cleaned);
  std::string fs_path = std::exchange(spare_path, std::string());
  root_.FileSystemPathOfClean(handler_name, fs_path);
  OpenedTarget target;
  const SparePathReturn give_back(fs_path, target.opened.fs_path);
  if (!OpenTarget(request, fs_path, target, reply)) {
    return;
  }

  const FileStatus& status = target.Status();
  const bool trailing_slash = path.back() == '/';
  if (status.is_directory != trailing_slash) {
    RelativeRedirect(request, reply, SlashRedirectTarget(path, status.is_directory));
    return;
  }
  if (status.is_directory) {
    // Never kept in the file table: the open is this request's own.
    DirectoryReply(request, reply, root_, handler_name,
                   OpenDirectory{std::move(target.opened.fd), target.opened.fs_path,
                                 target.stat.status, target.open_stamp});
  } else if (target.kept) {
    FileContentReply(request, reply, status, FileHold(std::move(target.kept)));
  } else {
    FileContentReply(request, reply, status, FileHold(std::move(target.opened.fd)));
  }
}

}  // namespace dirserve::staticsite
