// DirectoryListing rendering.
#include "staticsite/directory_listing.h"

#include <algorithm>
#include <string_view>

#include "staticsite/canonical_path.h"
#include "staticsite/html_escape.h"

namespace dirserve::staticsite {

namespace {

// Entries that one step sorts with std::sort, and that one step of a merge moves.
constexpr std::size_t kSortRun = 1024;
constexpr std::size_t kMergeStep = 4096;

// Names that one step scans for the common prefix, or puts in place.
constexpr std::size_t kScanStep = 8192;

// Bytes compare as unsigned values, so 0x80 and above sort after all ASCII. A name shorter than
// the eight bytes is padded with zero bytes, which sort first, as a name that is a prefix of
// another does: no name holds a zero byte.
std::uint64_t OrderKey(std::string_view name, std::size_t from) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    key <<= 8;
    if (from + i < name.size()) {
      key |= static_cast<unsigned char>(name[from + i]);
    }
  }
  return key;
}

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

bool StepwiseListingSort::Before(const Item& a, const Item& b) const {
  if (a.key != b.key) {
    return a.key < b.key;
  }
  // Equal keys are rare (names alike for eight bytes past the shared prefix): the whole names
  // decide. std::string compares through char_traits<char>, which orders bytes as unsigned char.
  return entries_[a.index].name < entries_[b.index].name;
}

bool StepwiseListingSort::Step() {
  const std::size_t n = entries_.size();
  if (prefix_seen_ < n) {
    if (prefix_seen_ == 0) {
      prefix_ = entries_[0].name.size();
      items_.reserve(n);
    }
    const std::size_t end = std::min(n, prefix_seen_ + kScanStep);
    const std::string_view first = entries_[0].name;
    for (; prefix_seen_ < end && prefix_ > 0; ++prefix_seen_) {
      const std::string_view name = entries_[prefix_seen_].name;
      const std::size_t limit = std::min(prefix_, name.size());
      std::size_t same = 0;
      while (same < limit && name[same] == first[same]) {
        ++same;
      }
      prefix_ = same;
    }
    if (prefix_ == 0) {
      prefix_seen_ = n;
    }
    return true;
  }
  if (sorted_ < n) {
    const std::size_t end = std::min(n, sorted_ + kSortRun);
    for (std::size_t i = sorted_; i < end; ++i) {
      items_.push_back(Item{OrderKey(entries_[i].name, prefix_), static_cast<std::uint32_t>(i)});
    }
    std::sort(items_.begin() + static_cast<std::ptrdiff_t>(sorted_),
              items_.begin() + static_cast<std::ptrdiff_t>(end),
              [this](const Item& a, const Item& b) { return Before(a, b); });
    sorted_ = end;
    return true;
  }
  if (!merged_ && width_ < n) {
    if (scratch_.capacity() == 0) {
      scratch_.resize(n);
      BeginPair();
    }
    merged_ = !Merge();
    return true;
  }
  merged_ = true;
  return PutInPlace();
}

void StepwiseListingSort::BeginPair() {
  const std::size_t n = items_.size();
  mid_ = std::min(n, lo_ + width_);
  hi_ = std::min(n, lo_ + 2 * width_);
  left_ = lo_;
  right_ = mid_;
  out_ = lo_;
}

// Bottom-up merge passes, each doubling the length of the sorted runs, between items_ and
// scratch_; a pair that is one run only is copied across. False once items_ is in order.
bool StepwiseListingSort::Merge() {
  const std::size_t n = items_.size();
  const std::vector<Item>& from = in_scratch_ ? scratch_ : items_;
  std::vector<Item>& to = in_scratch_ ? items_ : scratch_;
  for (std::size_t moved = 0; moved < kMergeStep;) {
    if (out_ == hi_) {
      lo_ = hi_;
      if (lo_ == n) {
        width_ *= 2;
        in_scratch_ = !in_scratch_;
        lo_ = 0;
        if (width_ >= n) {
          if (in_scratch_) {
            items_.swap(scratch_);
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
    const bool take_left = left_ < mid_ && (right_ == hi_ || !Before(from[right_], from[left_]));
    to[out_++] = from[take_left ? left_++ : right_++];
    ++moved;
  }
  return true;
}

// The entries moved into the items' order; false once they are all there.
bool StepwiseListingSort::PutInPlace() {
  const std::size_t n = items_.size();
  if (ordered_.size() == n) {
    if (n > 0) {
      entries_.swap(ordered_);
    }
    ordered_ = {};
    items_ = {};
    return false;
  }
  if (ordered_.capacity() == 0) {
    ordered_.reserve(n);
  }
  const std::size_t end = std::min(n, ordered_.size() + kScanStep);
  for (std::size_t i = ordered_.size(); i < end; ++i) {
    ordered_.push_back(std::move(entries_[items_[i].index]));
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

std::size_t AppendListingLines(RenderedLines& out, const std::vector<ListingEntry>& entries,
                               std::size_t from, std::size_t limit, std::size_t long_line) {
  for (; from < entries.size() && out.bytes.size() < limit; ++from) {
    const std::size_t start = out.bytes.size();
    AppendListingLine(out.bytes, entries[from]);
    if (out.bytes.size() - start > long_line) {
      out.long_lines.push_back({start, out.bytes.size() - start});
    }
  }
  return from;
}

std::size_t ListingSizeEstimate(const std::vector<ListingEntry>& entries) {
  std::size_t estimate = kListingOpen.size() + kListingClose.size();
  for (const ListingEntry& e : entries) {
    estimate += 2 * e.name.size() + 24;
  }
  return estimate;
}

std::string RenderDirectoryListing(const std::vector<ListingEntry>& entries) {
  std::string body;
  body.reserve(ListingSizeEstimate(entries));
  body.append(kListingOpen);
  for (const ListingEntry& e : entries) {
    AppendListingLine(body, e);
  }
  body.append(kListingClose);
  return body;
}

}  // namespace dirserve::staticsite
