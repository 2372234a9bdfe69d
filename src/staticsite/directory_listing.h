// DirectoryListing: the HTML body that links every entry of a directory,
// rendered from a list of entries with no file system in sight.
#pragma once

#include <cstddef>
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

// The same order reached a bounded piece of work at a time (a run of entries sorted, or a
// few thousand entries merged), so that a very large directory can be sorted between the
// turns of other connections. `entries` must outlive the sort and not change meanwhile.
class StepwiseListingSort {
 public:
  explicit StepwiseListingSort(std::vector<ListingEntry>& entries);
  // True while steps remain; `entries` is in order once it returns false.
  bool Step();

 private:
  bool Merge();
  void BeginPair();

  std::vector<ListingEntry>& entries_;
  std::vector<ListingEntry> scratch_;
  std::size_t sorted_ = 0;   // entries sorted in runs
  std::size_t width_;        // length of the sorted runs that the current pass merges
  bool in_scratch_ = false;  // the current pass reads from scratch_
  // The pair of runs being merged: [lo_, mid_) and [mid_, hi_), read at left_ and right_,
  // written at out_.
  std::size_t lo_ = 0, mid_ = 0, hi_ = 0, left_ = 0, right_ = 0, out_ = 0;
};

// The lines around the entries' lines.
inline constexpr std::string_view kListingOpen = "<pre>\n";
inline constexpr std::string_view kListingClose = "</pre>\n";
// Entries a listing renders between two looks at its turn.
inline constexpr std::size_t kListingLinesPerBatch = 256;

// One entry's line: "<a href=\"target\">text</a>\n" (a directory shown with a trailing "/").
void AppendListingLine(std::string& out, const ListingEntry& entry);

// The href of a display name: "*" as it is, else path-encoded, with "./" in
// front when a ":" comes before any "/" (so it cannot read as a scheme).
void AppendLinkTarget(std::string& out, std::string_view display_name);

// "<pre>\n", one "<a href=\"target\">text</a>\n" line per entry in the given
// order (directories shown with a trailing "/"), "</pre>\n". With `line_ends`
// the offset just past each line (opening and closing line included) is
// recorded there, so the lines can be written one after another; a name may
// hold a line feed, so the body cannot be split at line feeds afterwards.
std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries,
                                   std::vector<std::size_t>* line_ends = nullptr);

}  // namespace dirserve::staticsite
