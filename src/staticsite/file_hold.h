// FileHold: the file a reply answers from, held until the reply's body is
// sent: a descriptor of the request's own, or a lease on one the turn's file
// table keeps (with its bytes when they were read at the open).
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "staticsite/file_table.h"
#include "staticsite/unique_fd.h"

namespace dirserve::staticsite {

class FileHold {
 public:
  FileHold() = default;
  explicit FileHold(UniqueFd own) : own_(std::move(own)) {}
  explicit FileHold(FileTable::Lease lease) : lease_(std::move(lease)) {}

  int Fd() const { return lease_ ? lease_.Fd() : own_.Get(); }
  // All of the file's bytes, when they were read at the open: the reply takes its bytes from
  // there and neither reads nor moves the descriptor.
  std::optional<std::string_view> Bytes() const { return lease_ ? lease_.Bytes() : std::nullopt; }

 private:
  UniqueFd own_;
  FileTable::Lease lease_;
};

}  // namespace dirserve::staticsite
