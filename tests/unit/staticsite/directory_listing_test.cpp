#include "staticsite/directory_listing.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace dirserve::staticsite {
namespace {

std::string OneLine(const ListingEntry& e) {
  std::string line = "kept";  // a line is appended to what is there
  AppendListingLine(line, e);
  EXPECT_TRUE(line.starts_with("kept"));
  return line.substr(4);
}

TEST(DirectoryListing, LinkTargetAndVisibleText) {
  struct Case {
    const char* name;
    bool dir;
    const char* href;
    const char* text;
  } cases[] = {
      {"docs", true, "docs/", "docs/"},
      {"my file.txt", false, "my%20file.txt", "my file.txt"},
      {"R&D.txt", false, "R&D.txt", "R&amp;D.txt"},
      {"a:b", true, "./a:b/", "a:b/"},
      {"*", false, "*", "*"},
      {"*", true, "%2A/", "*/"},
      {"x?y#z", false, "x%3Fy%23z", "x?y#z"},
      {"it's (1).txt", false, "it%27s%20%281%29.txt", "it&#39;s (1).txt"},
      {"100%.txt", false, "100%25.txt", "100%.txt"},
      {"\xc3\x9c"
       "bersicht.pdf",
       false, "%C3%9Cbersicht.pdf",
       "\xc3\x9c"
       "bersicht.pdf"},
      {"a+b=c;d,e$f~g", false, "a+b=c;d,e$f~g", "a+b=c;d,e$f~g"},
      {"<b>\"q\"!", false, "%3Cb%3E%22q%22%21", "&lt;b&gt;&#34;q&#34;!"},
      {"bad\xff\xfe", false, "bad%FF%FE", "bad\xff\xfe"},
      {"tab\there\n", false, "tab%09here%0A", "tab\there\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OneLine({c.name, c.dir}),
              std::string("<a href=\"") + c.href + "\">" + c.text + "</a>\n")
        << c.name;
  }
}

TEST(DirectoryListing, WorkedExampleIs113Bytes) {
  std::vector<ListingEntry> entries = {{"my file.txt", false}, {"docs", true}, {"R&D.txt", false}};
  SortListingEntries(entries);
  const std::string body = RenderDirectoryListing(entries);
  EXPECT_EQ(body,
            "<pre>\n"
            "<a href=\"R&D.txt\">R&amp;D.txt</a>\n"
            "<a href=\"docs/\">docs/</a>\n"
            "<a href=\"my%20file.txt\">my file.txt</a>\n"
            "</pre>\n");
  EXPECT_EQ(body.size(), 113u);
}

TEST(DirectoryListing, EmptyIs13Bytes) { EXPECT_EQ(RenderDirectoryListing({}), "<pre>\n</pre>\n"); }

// The body is written line by line: the lines of the entries between the
// opening and closing lines make it up exactly, a line feed in a name staying
// inside its entry's line.
TEST(DirectoryListing, BodyIsTheOpeningLineTheEntriesLinesAndTheClosingLine) {
  const std::vector<ListingEntry> entries = {{"a\nb", false}, {"c", true}};
  EXPECT_EQ(OneLine(entries[0]), "<a href=\"a%0Ab\">a\nb</a>\n");
  EXPECT_EQ(OneLine(entries[1]), "<a href=\"c/\">c/</a>\n");
  const std::string body = RenderDirectoryListing(entries);
  EXPECT_EQ(body, std::string(kListingOpen) + OneLine(entries[0]) + OneLine(entries[1]) +
                      std::string(kListingClose));
  EXPECT_EQ(body, "<pre>\n<a href=\"a%0Ab\">a\nb</a>\n<a href=\"c/\">c/</a>\n</pre>\n");
}

TEST(DirectoryListing, SortsByBareNameAsUnsignedBytes) {
  // The directory "a" must come before "a-b" although "a/" would sort after it.
  std::vector<ListingEntry> entries = {
      {"\xc3\xa9", false}, {"a.txt", false}, {"a-b", false},  {"a b", false},
      {"a", true},         {"B", false},     {"\x7f", false}, {"ab", false},
  };
  SortListingEntries(entries);
  std::vector<std::string> names;
  for (const auto& e : entries) {
    names.push_back(e.name);
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"B", "a", "a b", "a-b", "a.txt", "ab", "\x7f", "\xc3\xa9"}));
}

// Lists of many entries are sorted a run at a time and merged: the same order, for lengths
// around the run length and for a list of several merge passes; for names that share a long
// prefix, names shorter than the prefix and eight bytes past it, names that are alike for
// those eight bytes and differ later, and bytes of 0x80 and above.
TEST(DirectoryListing, LongListsSortLikeOneSort) {
  std::mt19937 random(12);
  const auto digits = [&random](std::size_t) { return "entry-" + std::to_string(random()); };
  const auto alike = [&random](std::size_t i) {
    std::string name = "shared-prefix-";
    const std::size_t length = i == 0 ? 0 : random() % 24;
    for (std::size_t k = 0; k < length; ++k) {
      name.push_back("ab\xff"[random() % 3]);
    }
    return name;
  };
  struct Case {
    std::size_t n;
    std::function<std::string(std::size_t)> name;
  } cases[] = {{1023, digits},  {1024, digits}, {1025, digits}, {2049, digits},
               {70001, digits}, {1, alike},     {3000, alike}};
  for (const Case& c : cases) {
    std::vector<ListingEntry> entries;
    std::set<std::string> unique;
    while (unique.size() < c.n) {
      std::string name = c.name(unique.size());
      if (unique.insert(name).second) {
        const bool is_directory = name.size() % 2 == 0;
        entries.push_back({std::move(name), is_directory});
      }
    }
    const std::vector<std::string> expected(unique.begin(), unique.end());
    SortListingEntries(entries);
    std::vector<std::string> names;
    for (const ListingEntry& e : entries) {
      names.push_back(e.name);
      EXPECT_EQ(e.is_directory, e.name.size() % 2 == 0) << e.name;  // each keeps its own kind
    }
    EXPECT_EQ(names, expected) << c.n;
  }
}

}  // namespace
}  // namespace dirserve::staticsite
