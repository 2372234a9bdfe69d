// TempTree: a directory tree made for one test under /tmp and removed after.
#pragma once

#include <string>
#include <string_view>

namespace dirserve::testing {

class TempTree {
 public:
  TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  ~TempTree();

  const std::string& Root() const { return root_; }
  std::string Path(std::string_view rel) const;  // Root() + "/" + rel

  void WriteFile(std::string_view rel, std::string_view content, int mode = 0644) const;
  void MakeDir(std::string_view rel, int mode = 0755) const;
  void Symlink(std::string_view target, std::string_view rel) const;
  // A Unix-domain socket file bound at `rel`; the file stays once its socket is closed.
  bool MakeSocket(std::string_view rel) const;
  void SetMtime(std::string_view rel, long long unix_seconds, long nsec = 0) const;

 private:
  std::string root_;
};

}  // namespace dirserve::testing
