// DirectoryListing: the HTML body that links every entry of a directory,
// rendered line by line from a list of entries with no file system in sight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dirserve::staticsite {

struct ListingEntry {
  std::string name;           // the bytes the directory holds
  bool is_directory = false;  // from the entry's own status (links are never directories)
};

// Ascending by bare name, bytes compared as unsigned values.
void SortListingEntries(std::vector<ListingEntry>& entries);

// The same order reached a bounded piece of work at a time (a pass over a few thousand names,
// a run of entries sorted, a few thousand entries merged or put in place), so that a very
// large directory can be sorted between the turns of other connections. `entries` must
// outlive the sort and not change meanwhile.
//
// What is sorted is a small item per entry: the eight bytes of its name that follow the
// prefix all names share, as one integer, and the entry's index. Names that share a long
// prefix (entry-0001, entry-0002, ...) are then told apart by one integer comparison, and
// only names equal in those eight bytes are compared as bytes.
class StepwiseListingSort {
 public:
  explicit StepwiseListingSort(std::vector<ListingEntry>& entries);
  // True while steps remain; `entries` is in order once it returns false.
  bool Step();

 private:
  struct Item {
    std::uint64_t key;    // the name's bytes after the common prefix, first byte highest
    std::uint32_t index;  // into entries_
  };
  bool Before(const Item& a, const Item& b) const;
  bool Merge();
  void BeginPair();
  bool PutInPlace();

  std::vector<ListingEntry>& entries_;
  std::vector<Item> items_;
  std::vector<Item> scratch_;
  std::vector<ListingEntry> ordered_;
  std::size_t prefix_ = 0;       // bytes every name starts with, once prefix_seen_ == size
  std::size_t prefix_seen_ = 0;  // names the prefix covers
  std::size_t sorted_ = 0;       // items sorted in runs
  std::size_t width_;            // length of the sorted runs that the current pass merges
  bool in_scratch_ = false;      // the current pass reads from scratch_
  bool merged_ = false;          // items_ is in order
  // The pair of runs being merged: [lo_, mid_) and [mid_, hi_), read at left_ and right_,
  // written at out_.
  std::size_t lo_ = 0, mid_ = 0, hi_ = 0, left_ = 0, right_ = 0, out_ = 0;
};

// The first and last lines of every listing.
inline constexpr std::string_view kListingOpen = "<pre>\n";
inline constexpr std::string_view kListingClose = "</pre>\n";

// Appends the entry's line: "<a href=\"target\">text</a>\n", where a directory
// is shown with a trailing "/" and the target is the display name path-encoded
// ("*" as it is), with "./" in front when a ":" comes before any "/" (so it
// cannot read as a scheme). A name may hold a line feed, so one entry's line
// may hold several.
void AppendListingLine(std::string& out, const ListingEntry& entry);

// Listing lines rendered for writing, with the place of every line longer than the limit
// given to AppendListingLines (a writer that frames pieces by size must know them).
struct RenderedLines {
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  std::string bytes;
  std::vector<Span> long_lines;
};

// Appends the lines of `entries` from `from` on until `out` holds `limit` bytes or more, or the
// entries end; returns the index of the first entry not rendered.
std::size_t AppendListingLines(RenderedLines& out, const std::vector<ListingEntry>& entries,
                               std::size_t from, std::size_t limit, std::size_t long_line);

// The whole body: kListingOpen, the line of every entry in the given order,
// kListingClose.
std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries);

// About the size of the whole body for `entries` (room for every name escaped twice over).
std::size_t ListingSizeEstimate(const std::vector<ListingEntry>& entries);

}  // namespace dirserve::staticsite
