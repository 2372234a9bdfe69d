// StaticSiteHandler: the handler name, the index.html redirect, the open under
// the root, the slash redirects, then directories or file contents.
#include "staticsite/static_site_handler.h"

#include "staticsite/directory_reply.h"
#include "staticsite/error_response.h"
#include "staticsite/file_content_reply.h"
#include "staticsite/lexical_clean.h"
#include "staticsite/relative_redirect.h"

namespace dirserve::staticsite {
namespace {

constexpr std::string_view kIndexSuffix = "/index.html";

}  // namespace

StaticSiteHandler::StaticSiteHandler(std::string_view document_root) : root_(document_root) {}

asio::awaitable<void> StaticSiteHandler::Serve(httpconn::ParsedRequest& request,
                                               httpconn::Response& response) {
  // Later steps, the file replies included, see the rooted form.
  if (request.path.empty() || request.path.front() != '/') {
    request.path = request.header.Keep("/", request.path);
  }
  const std::string_view path = request.path;

  // The index page is only ever served under its directory's URL; the check is
  // on the bytes of the path, before anything is opened.
  if (path.ends_with(kIndexSuffix)) {
    co_await RelativeRedirect(request, response, "./");
    co_return;
  }

  std::string cleaned;
  std::string_view handler_name = path;
  if (!IsCleanRootedPath(handler_name)) {
    cleaned = LexicalClean(path);
    handler_name = cleaned;
  }

  const OpenResult opened = root_.OpenUnderRoot(handler_name);
  if (!opened.Opened()) {
    const FailureReply reply = ReplyForFailure(opened.failure);
    co_await ErrorResponse(response, reply.text, reply.status);
    co_return;
  }
  const StatusResult stat = FileStatusOf(opened.fd.Get(), opened.fs_path);
  if (stat.error != 0) {
    const FailureReply reply = ReplyForFailure(ClassifyErrno(stat.error));
    co_await ErrorResponse(response, reply.text, reply.status);
    co_return;
  }
  // Reading a FIFO or a device could wait without end or have side effects.
  if (IsSpecialFile(stat.status.mode)) {
    co_await ErrorResponse(response, kForbiddenText, 403);
    co_return;
  }

  const bool trailing_slash = path.back() == '/';
  if (stat.status.is_directory && !trailing_slash) {
    std::string target(LastSegment(path));
    target.push_back('/');
    co_await RelativeRedirect(request, response, target);
    co_return;
  }
  if (!stat.status.is_directory && trailing_slash) {
    std::string target = "../";
    target.append(LastSegment(path));
    co_await RelativeRedirect(request, response, target);
    co_return;
  }

  if (stat.status.is_directory) {
    co_await DirectoryReply(request, response, root_, handler_name, opened.fd.Get(), opened.fs_path,
                            stat.status);
  } else {
    co_await FileContentReply(request, response, stat.status, opened.fd.Get());
  }
}

}  // namespace dirserve::staticsite
