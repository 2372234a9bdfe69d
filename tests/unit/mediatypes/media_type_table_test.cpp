// MediaTypeTable built from test type files: parsing, registration, the two
// tables, read failures and the one-time filling.
#include "mediatypes/media_type_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/run_together.h"
#include "support/temp_tree.h"

namespace dirserve::mediatypes {
namespace {

using dirserve::testing::RunTogether;
using dirserve::testing::TempTree;

// Builds media type tables over small type files in a temporary tree and compares what they answer
// for given extensions. A test writes its files, gets a table from the fixture and passes it to
// ExpectLookups, where an empty expected text means that no type is reported. The first lookup
// reads the files, so they must be in place by then, though not yet at construction. The
// fill_stopped and fill_count results show whether a read failure cut the filling short and how
// often it ran.
struct Lookup {
  const char* extension;
  const char* expected;
};

// The table is taken by non-const reference because the first lookup on a new table fills it. A
// failed row does not end the loop, so one run reports each wrong extension.
void ExpectLookups(MediaTypeTable& table, std::initializer_list<Lookup> lookups) {
  for (const Lookup& l : lookups) {
    EXPECT_EQ(table.Lookup(l.extension), l.expected) << "extension " << l.extension;
  }
}

// The fixture owns both the files and the table. Members are destroyed in reverse order, so the
// table goes before the tree that holds its files.
class MediaTypeTableTest : public ::testing::Test {
 protected:
  // A table over the given files of the tree (names that are never written
  // stand for absent files).
  MediaTypeTable& Table(std::initializer_list<std::string_view> names) {
    std::vector<std::string> paths;
    for (const std::string_view name : names) {
      paths.push_back(tree_.Path(name));
    }
    // A second call destroys the earlier table, so a reference from a previous call must not be
    // used afterwards. LineLengthLimit relies on this to get a fresh, unfilled table for each set
    // of files.
    table_.emplace(std::move(paths));
    return *table_;
  }

  TempTree tree_;
  std::optional<MediaTypeTable> table_;
};

// The dot belongs to the result and the case is kept. A dot in a directory name does not count, so
// "dir.d/file" has no extension, while a name that is only a dot and a word, such as ".profile",
// is all extension.
TEST(ExtensionOf, LastDotOfTheFinalElement) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"archive.tar.gz", ".gz"}, {".profile", ".profile"}, {"notes.", "."}, {"README", ""},
      {"dir.d/file", ""},        {"/a.b/c.HTML", ".HTML"},
  };
  for (const auto& [name, extension] : cases) {
    EXPECT_EQ(ExtensionOf(name), extension) << name;
  }
}

// With no file to read, ".JPG" is still found through its lower-case form, while ".json" and
// ".jpeg" have no built-in entry.
TEST_F(MediaTypeTableTest, BuiltInsWithoutTypeFiles) {
  MediaTypeTable& table = Table({"absent1", "absent2"});
  ExpectLookups(table, {
                           {".JPG", "image/jpeg"},
                           {".json", ""},
                           {".htm", "text/html; charset=utf-8"},
                           {".jpeg", ""},
                           {".Wasm", "application/wasm"},
                           {"", ""},
                       });
  // A missing file is passed over and is not a read failure.
  EXPECT_FALSE(table.fill_stopped());
}

// The first field is the type and the others are its extensions. A field that starts with "#" ends
// the line, so neither "#comment" nor "word" is registered. The carriage return counts as white
// space, which keeps it out of ".crlf", and the last line is read without a line feed. A "text/"
// type gains a charset only if it has no parameters: "text/x-flow;format=flowed" yields empty
// text, and "Text/Plain" stays as written because the prefix is matched in lower case.
TEST_F(MediaTypeTableTest, LineAndFieldRules) {
  tree_.WriteFile("types",
                  "# a comment line\n"
                  "application/x-thing thing  #comment word\n"
                  "#application/x-hidden hidden\n"
                  "image/x-alone\n"
                  "application/x-commented #first\n"
                  "\t  application/x-tabs\ttab1\vtab2\ftab3   \n"
                  "application/x-crlf crlf\r\n"
                  "\n"
                  "text/x-foo foo\n"
                  "text/x-lat;charset=latin1 lat\n"
                  "text/x-flow;format=flowed flow\n"
                  "Text/Plain txt\n"
                  "bad/type/extra bad1 thing\n"
                  "application/x-last last");
  ExpectLookups(MediaTypeTableTest::Table({"types"}), {
                                                          {".thing", "application/x-thing"},
                                                          {".comment", ""},
                                                          {".word", ""},
                                                          {".#comment", ""},
                                                          {".hidden", ""},
                                                          {".alone", ""},
                                                          {".first", ""},
                                                          {".tab1", "application/x-tabs"},
                                                          {".tab2", "application/x-tabs"},
                                                          {".tab3", "application/x-tabs"},
                                                          {".crlf", "application/x-crlf"},
                                                          {".foo", "text/x-foo; charset=utf-8"},
                                                          {".lat", "text/x-lat;charset=latin1"},
                                                          {".flow", ""},
                                                          {".txt", "Text/Plain"},
                                                          {".bad1", ""},
                                                          {".last", "application/x-last"},
                                                      });
}

// The last entry wins both within a file and across files, and the absent file between the two
// does not stop the second from being read.
TEST_F(MediaTypeTableTest, LaterEntriesReplaceEarlierOnes) {
  tree_.WriteFile("first",
                  "application/x-one dup\n"
                  "application/x-two dup\n"
                  "application/xml xml\n"
                  "application/x-early cross\n");
  // The type given for png has a parameter but no charset, so its stored text is empty. It still
  // replaces the built-in image type, while gif, which no file names, keeps its own.
  tree_.WriteFile("second", "application/x-late cross\ntext/x-x;format=f png\n");
  ExpectLookups(Table({"first", "absent", "second"}), {
                                                          {".dup", "application/x-two"},
                                                          {".xml", "application/xml"},
                                                          {".cross", "application/x-late"},
                                                          {".png", ""},
                                                          {".gif", "image/gif"},
                                                      });
}

// Each entry is written under its exact spelling and under its lower-case form, and a lookup tries
// the exact table first. "Foo" sets exact ".Foo" and lower ".foo" to x-a; "foo" then sets exact
// ".foo" and overwrites lower ".foo" with x-b. So ".Foo" keeps x-a, while ".FOO" has no exact
// entry and gets x-b.
TEST_F(MediaTypeTableTest, ExactAndLowerCaseTablesAreUpdatedIndependently) {
  tree_.WriteFile("types",
                  "text/x-a Foo\n"
                  "text/x-b foo\n"
                  "application/postscript PS\n"
                  "application/x-ps ps\n"
                  "text/x-e;format=f HTML\n");
  // The "HTML" line empties exact ".HTML" and lower ".html" but leaves the built-in exact ".html"
  // alone. That is why ".html" still answers while ".Html", which falls through to the lower-case
  // table, is empty.
  ExpectLookups(Table({"types"}), {
                                      {".Foo", "text/x-a; charset=utf-8"},
                                      {".FOO", "text/x-b; charset=utf-8"},
                                      {".foo", "text/x-b; charset=utf-8"},
                                      {".PS", "application/postscript"},
                                      {".Ps", "application/x-ps"},
                                      // An exact hit counts even when the stored text is empty.
                                      {".HTML", ""},
                                      {".html", "text/html; charset=utf-8"},
                                      {".Html", ""},
                                  });
}

TEST_F(MediaTypeTableTest, UnicodeWhiteSpaceAndLowerCase) {
  tree_.WriteFile("types",
                  // NO-BREAK SPACE, IDEOGRAPHIC SPACE and NEXT LINE separate fields in a
                  // line with non-ASCII bytes; a lone 0x85 byte is no character and does not.
                  "application/x-u\xC2\xA0uone\xE3\x80\x80utwo\xC2\x85uthree\n"
                  "application/x-v v\x85w\n"
                  "application/x-greek \xCE\xA3\xCE\x9F\xCE\xA6\n"  // ΣΟΦ
                  "application/x-kelvin \xE2\x84\xAA\n"             // KELVIN SIGN
                  "application/x-dotted \xC4\xB0stanbul\n"          // İstanbul
                  "application/x-bad \xFF\xC3\x89T\xC3\n");         // invalid bytes kept
  ExpectLookups(Table({"types"}), {
                                      {".uone", "application/x-u"},
                                      {".utwo", "application/x-u"},
                                      {".uthree", "application/x-u"},
                                      {".v\x85w", "application/x-v"},
                                      {".v", ""},
                                      {".\xCE\xA3\xCE\x9F\xCE\xA6", "application/x-greek"},
                                      {".\xCF\x83\xCE\xBF\xCF\x86", "application/x-greek"},  // σοφ
                                      {".\xCE\xA3\xCE\xBF\xCF\x86", "application/x-greek"},  // Σοφ
                                      {".K", "application/x-kelvin"},
                                      {".istanbul", "application/x-dotted"},
                                      {".\xC4\xB0STANBUL", "application/x-dotted"},
                                      {".\xFF\xC3\xA9t\xC3", "application/x-bad"},
                                  });
}

// Unlike an absent file, a directory is a read failure. Entries from the file before it stay, the
// file after it is not read, and the built-in types still answer.
TEST_F(MediaTypeTableTest, DirectoryStopsFillingForGood) {
  tree_.WriteFile("first", "application/x-before before\napplication/xml xml\n");
  tree_.MakeDir("dir");
  tree_.WriteFile("third", "application/x-after after\n");
  MediaTypeTable& table = Table({"first", "dir", "third"});
  ExpectLookups(table, {
                           {".before", "application/x-before"},
                           {".xml", "application/xml"},
                           {".after", ""},
                           {".png", "image/png"},
                       });
  EXPECT_TRUE(table.fill_stopped());
  // Later changes to the files have no effect: the filling never runs again.
  tree_.WriteFile("first", "application/x-changed before\n");
  EXPECT_EQ(table.Lookup(".before"), "application/x-before");
  // A filling that stopped early still counts as done, so later lookups do not try again.
  EXPECT_EQ(table.fill_count(), 1u);
}

TEST_F(MediaTypeTableTest, FifoWithoutWriterReadsAsEmptyFile) {
  // Opening a FIFO must not wait for a writer: the filling goes on to the
  // next file. (A blocking open would hang here until the test times out.)
  tree_.WriteFile("first", "application/x-before before\n");
  // Without this check a failed mkfifo would leave the path absent, and the test would pass
  // without having opened a FIFO.
  ASSERT_EQ(::mkfifo(tree_.Path("fifo").c_str(), 0644), 0);
  tree_.WriteFile("third", "application/x-after after\n");
  MediaTypeTable& table = Table({"first", "fifo", "third"});
  ExpectLookups(table, {{".before", "application/x-before"}, {".after", "application/x-after"}});
  EXPECT_FALSE(table.fill_stopped());
}

TEST_F(MediaTypeTableTest, LineLengthLimit) {
  // A line of exactly 65,535 bytes before its line feed is read; one byte more
  // is a read failure that keeps what came before it.
  const std::string fits = "application/x-edge edge" + std::string(65535 - 23, ' ');
  // The text is 23 bytes and the padding 65,512 spaces, which makes 65,535; the line feed comes on
  // top. The second line proves that reading goes on after a line of the greatest length.
  tree_.WriteFile("fits", fits + "\napplication/x-after after\n");
  ExpectLookups(Table({"fits"}),
                {{".edge", "application/x-edge"}, {".after", "application/x-after"}});
  EXPECT_FALSE(table_->fill_stopped());

  tree_.WriteFile("long",
                  "application/x-before before\n"
                  "application/x-long " +
                      std::string(70000, 'x') +
                      " long\n"
                      "application/x-after after\n");
  // The overlong line ends the whole filling and not just its own file, so ".next" must stay
  // unknown too.
  tree_.WriteFile("next", "application/x-next next\n");
  ExpectLookups(
      Table({"long", "next"}),
      {{".before", "application/x-before"}, {".long", ""}, {".after", ""}, {".next", ""}});
  EXPECT_TRUE(table_->fill_stopped());

  // The limit holds for a last line without a line feed too.
  tree_.WriteFile("tail", "application/x-tail tail" + std::string(65536 - 23, ' '));
  // This tail is 23 + 65,513 = 65,536 bytes, one over the limit. The second file tells a stopped
  // filling from a last line that was merely dropped.
  tree_.WriteFile("next", "application/x-next next\n");
  ExpectLookups(Table({"tail", "next"}), {{".tail", ""}, {".next", ""}});
}

// The table is built before its file exists. Had the constructor read the files, "types" would
// have counted as absent and ".late" would have no type.
TEST_F(MediaTypeTableTest, FilledOnFirstLookupNotAtConstruction) {
  MediaTypeTable& table = Table({"types"});
  tree_.WriteFile("types", "application/x-late late\n");
  EXPECT_EQ(table.fill_count(), 0u);
  EXPECT_EQ(table.Lookup(".late"), "application/x-late");
  EXPECT_EQ(table.fill_count(), 1u);
}

TEST_F(MediaTypeTableTest, ConcurrentFirstLookupsFillOnce) {
  // Enough lines that the filling takes a while and the threads overlap it.
  std::string types;
  for (int i = 0; i < 20000; ++i) {
    types += "application/x-n" + std::to_string(i) + " n" + std::to_string(i) + "\n";
  }
  types += "application/x-wanted Wanted\n";
  tree_.WriteFile("types", types);
  MediaTypeTable& table = Table({"types"});

  constexpr int kThreads = 16;
  // The vector has its full size before the threads start, and each thread writes only its own
  // element, so no lock is needed.
  std::vector<std::string> seen(kThreads);
  // Odd threads go through the lower-case table and even ones through the exact table. Both
  // lookups ask for entries from the last two lines, so a thread that was let in during the
  // filling would miss them. The results are read right after this call, which therefore has to
  // wait for all its threads.
  RunTogether(kThreads, [&](int t) {
    seen[t] = std::string(table.Lookup(t % 2 ? ".WANTED" : ".Wanted")) + "|" +
              std::string(table.Lookup(".n19999"));
  });
  EXPECT_EQ(table.fill_count(), 1u);
  for (const std::string& s : seen) {
    EXPECT_EQ(s, "application/x-wanted|application/x-n19999");
  }
}

}  // namespace
}  // namespace dirserve::mediatypes
