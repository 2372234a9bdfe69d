// DirectoryListing rendering.
#include "staticsite/directory_listing.h"

#include <algorithm>

#include "staticsite/canonical_path.h"
#include "staticsite/html_escape.h"

namespace dirserve::staticsite {

namespace {

// Entries that one step sorts with std::sort, and that one step of a merge moves.
constexpr std::size_t kSortRun = 1024;
constexpr std::size_t kMergeStep = 4096;

// std::string compares through char_traits<char>, which orders bytes as unsigned char, so 0x80
// and above sort after all ASCII.
bool ByName(const ListingEntry& a, const ListingEntry& b) { return a.name < b.name; }

// A display name is the name with "/" after it for a directory. That "/" stays as it is under
// the path encoding and the HTML escaping, and it comes after any ":" of the name, so each
// rule can be applied to the bare name with the "/" appended afterwards.
bool ReadsAsScheme(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon != std::string_view::npos &&
         name.substr(0, colon).find('/') == std::string_view::npos;
}

}  // namespace

void SortListingEntries(std::vector<ListingEntry>& entries) {
  StepwiseListingSort sort(entries);
  while (sort.Step()) {
  }
}

StepwiseListingSort::StepwiseListingSort(std::vector<ListingEntry>& entries)
    : entries_(entries), width_(kSortRun) {}

bool StepwiseListingSort::Step() {
  const std::size_t n = entries_.size();
  if (sorted_ < n) {
    const std::size_t end = std::min(n, sorted_ + kSortRun);
    std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(sorted_),
              entries_.begin() + static_cast<std::ptrdiff_t>(end), ByName);
    sorted_ = end;
    return sorted_ < n || width_ < n;
  }
  if (width_ >= n) {
    return false;
  }
  if (scratch_.capacity() == 0) {
    // Filled by the first pass in order, so no entry is constructed before it is needed.
    scratch_.reserve(n);
    BeginPair();
  }
  return Merge();
}

void StepwiseListingSort::BeginPair() {
  const std::size_t n = entries_.size();
  mid_ = std::min(n, lo_ + width_);
  hi_ = std::min(n, lo_ + 2 * width_);
  left_ = lo_;
  right_ = mid_;
  out_ = lo_;
}

// Bottom-up merge passes, each doubling the length of the sorted runs, between entries_ and
// scratch_; a pair that is one run only is copied across.
bool StepwiseListingSort::Merge() {
  const std::size_t n = entries_.size();
  std::vector<ListingEntry>& from = in_scratch_ ? scratch_ : entries_;
  std::vector<ListingEntry>& to = in_scratch_ ? entries_ : scratch_;
  for (std::size_t moved = 0; moved < kMergeStep;) {
    if (out_ == hi_) {
      lo_ = hi_;
      if (lo_ == n) {
        width_ *= 2;
        in_scratch_ = !in_scratch_;
        lo_ = 0;
        if (width_ >= n) {
          if (in_scratch_) {
            entries_.swap(scratch_);
          }
          scratch_ = {};
          return false;
        }
        BeginPair();
        return true;  // the next pass reads the other vector
      }
      BeginPair();
      continue;
    }
    const bool take_left = left_ < mid_ && (right_ == hi_ || !ByName(from[right_], from[left_]));
    ListingEntry& next = from[take_left ? left_++ : right_++];
    if (out_ == to.size()) {
      to.push_back(std::move(next));
    } else {
      to[out_] = std::move(next);
    }
    ++out_;
    ++moved;
  }
  return true;
}

void AppendListingLine(std::string& out, const ListingEntry& entry) {
  out.append("<a href=\"");
  if (entry.name == "*" && !entry.is_directory) {
    out.append(entry.name);
  } else {
    if (ReadsAsScheme(entry.name)) {
      out.append("./");
    }
    AppendPathEncoded(out, entry.name);
    if (entry.is_directory) {
      out.push_back('/');
    }
  }
  out.append("\">");
  AppendHtmlEscaped(out, entry.name);
  if (entry.is_directory) {
    out.push_back('/');
  }
  out.append("</a>\n");
}

std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries) {
  std::size_t estimate = kListingOpen.size() + kListingClose.size();
  for (const ListingEntry& e : entries) {
    estimate += 2 * e.name.size() + 24;
  }
  std::string body;
  body.reserve(estimate);
  body.append(kListingOpen);
  for (const ListingEntry& e : entries) {
    AppendListingLine(body, e);
  }
  body.append(kListingClose);
  return body;
}

}  // namespace dirserve::staticsite
