// MediaTypeTable: extension -> media type, filled once from the built-in
// entries and the system's type files on the first lookup.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dirserve::mediatypes {

// The extension of a file name: from the last "." of its final element, dot
// included; empty when there is none.
std::string_view ExtensionOf(std::string_view name);

// The registered media type of `extension` (".html"), or empty. The returned
// view stays valid for the life of the process.
std::string_view TypeForExtension(std::string_view extension);

class MediaTypeTable {
 public:
  // Nothing is read here: the files are read on the first Lookup.
  explicit MediaTypeTable(std::vector<std::string> type_files);
  MediaTypeTable(const MediaTypeTable&) = delete;
  MediaTypeTable& operator=(const MediaTypeTable&) = delete;

  // Exact table first, then the lower-case table; empty when unknown. Fills
  // the table on the first call (concurrent first callers wait for it); later
  // calls only read. The view lives as long as the table.
  std::string_view Lookup(std::string_view extension);

  // How often the filling ran (0 before the first lookup, 1 afterwards).
  std::size_t fill_count() const { return fill_count_.load(); }
  // Whether the filling stopped at a read failure.
  bool fill_stopped() const { return fill_stopped_; }

 private:
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  using Map = std::unordered_map<std::string, std::string, KeyHash, std::equal_to<>>;

  void Fill();
  void Register(std::string_view extension_field, const std::string& stored);

  const std::vector<std::string> type_files_;
  std::once_flag fill_once_;
  std::atomic<std::size_t> fill_count_{0};
  bool fill_stopped_ = false;
  Map exact_;
  Map lower_;
};

// The process-wide table over the system type files, used by TypeForExtension.
MediaTypeTable& SystemMediaTypeTable();

}  // namespace dirserve::mediatypes
