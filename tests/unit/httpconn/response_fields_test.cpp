// ResponseFields: canonical names, the operations, the number a Content-Length keeps, the
// order by name, and fields beyond the inline table and store.
#include "httpconn/response_fields.h"

#include <string>

#include <gtest/gtest.h>

#include "httpconn/header_names.h"

namespace dirserve::httpconn {
namespace {

// Joins the fields in their stored order, with "|" after each one, so a single comparison checks
// names, values, order and count together. An empty set gives an empty string.
std::string Listed(const ResponseFields& f) {
  std::string s;
  for (std::size_t i = 0; i < f.Size(); ++i) {
    s.append(f.At(i).name).append("=").append(f.At(i).value).append("|");
  }
  return s;
}

// The expected name comes from CanonicalHeaderName and is not spelled out, so the test holds the
// two to the same form, also for names with a space or with bytes outside ASCII.
TEST(ResponseFields, NamesTakeTheCanonicalForm) {
  for (const char* name : {"content-length", "x-FOO-bar", "a--b", "-x", "Bad Name", "na\xc3\xafve",
                           "x-content-type-options"}) {
    ResponseFields f;
    f.Add(std::string_view(name), "v");
    EXPECT_EQ(f.At(0).name, CanonicalHeaderName(name)) << name;
    EXPECT_TRUE(f.Has(CanonicalHeaderName(name))) << name;
  }
}

// Names written in the code are classified when compiled; a canonical one is found and replaced
// by plain comparison, and a name in another case still meets it.
static_assert(FieldName("Content-Length").Canonical());
static_assert(FieldName("X-Content-Type-Options").Canonical());
static_assert(!FieldName("content-length").Canonical());
// The canonical form has one capital at the start of each dash-separated part, so this name is
// stored as "Etag".
static_assert(!FieldName("ETag").Canonical());
static_assert(!FieldName("Bad Name").Canonical());
static_assert(!FieldName("").Canonical());

// Two fields are left at the end: Content-Type, whose "a" was replaced by "b" across the
// difference in case, and Etag. X-Two was removed through its lower-case name.
TEST(ResponseFields, CanonicalAndOtherNamesMeet) {
  ResponseFields f;
  // The string_view hands over the name as run-time text, in contrast to the plain literals below.
  f.Add(std::string_view("content-TYPE"), "a");
  f.Add("X-Two", "2");
  f.Set("Content-Type", "b");
  EXPECT_EQ(f.Count("content-type"), 1u);
  EXPECT_EQ(f.Get(std::string_view("CONTENT-TYPE")), "b");
  f.Add("ETag", "t");
  EXPECT_TRUE(f.Has("Etag"));
  f.Del("x-two");
  EXPECT_FALSE(f.Has("X-Two"));
  EXPECT_EQ(f.Size(), 2u);
}

TEST(ResponseFields, Operations) {
  ResponseFields f;
  f.Add("content-type", "a");
  f.Add("X-One", "1");
  f.Add("CONTENT-TYPE", "b");
  // With equal names, Get answers with the one added first.
  EXPECT_EQ(f.Get("Content-Type"), "a");
  EXPECT_EQ(f.Count("content-type"), 2u);
  f.Set("Content-type", "c");
  // Set replaced both Content-Type fields, one on either side of X-One, by a single field that
  // stands after it.
  EXPECT_EQ(Listed(f), "X-One=1|Content-Type=c|");
  f.Del("CONTENT-TYPE");
  EXPECT_FALSE(f.Has("Content-Type"));
  // An absent field reads as empty text, so only Has or Count can tell it from a field with an
  // empty value.
  EXPECT_EQ(f.Get("Content-Type"), "");
  EXPECT_EQ(Listed(f), "X-One=1|");
  f.Clear();
  EXPECT_TRUE(f.Empty());
}

TEST(ResponseFields, ContentLengthKeepsItsNumberOnlyWhileItsFieldStands) {
  ResponseFields f;
  EXPECT_FALSE(f.ContentLength().has_value());
  f.SetContentLength(1024);
  EXPECT_EQ(f.Get("Content-Length"), "1024");
  EXPECT_EQ(f.ContentLength(), 1024);
  const ResponseFields copy = f;
  EXPECT_EQ(copy.ContentLength(), 1024);
  f.Set("Content-Length", "5");  // text from the handler: no number kept
  EXPECT_FALSE(f.ContentLength().has_value());
  f.SetContentLength(7);
  f.Del("content-length");
  EXPECT_FALSE(f.ContentLength().has_value());
  f.Clear();
  f.Add("Content-Length", "7");  // the store starts over: the old number must not return
  EXPECT_FALSE(f.ContentLength().has_value());

  // The field moves when fields before it go or the fields are sorted; the number stays.
  ResponseFields moved;
  moved.Set("X-First", "1");
  moved.Set("Accept-Ranges", "bytes");
  moved.SetContentLength(42);
  moved.Add("Content-Length", "9");  // a second value behind it leaves the first in charge
  moved.Del("X-First");
  EXPECT_EQ(moved.ContentLength(), 42);
  moved.Set("Age", "0");
  moved.SortByName();
  EXPECT_EQ(moved.ContentLength(), 42);
  moved.Del("Accept-Ranges");
  EXPECT_EQ(moved.ContentLength(), 42);
}

// The three Vary fields start out at positions 0, 2 and 4 and must come out as 1, 2, 3, which a
// sort that is not stable would not guarantee.
TEST(ResponseFields, SortByNameKeepsTheOrderOfEqualNames) {
  ResponseFields f;
  f.Add("Vary", "1");
  f.Add("Content-Type", "t");
  f.Add("Vary", "2");
  f.Add("Accept-Ranges", "bytes");
  f.Add("Vary", "3");
  f.SortByName();
  EXPECT_EQ(Listed(f), "Accept-Ranges=bytes|Content-Type=t|Vary=1|Vary=2|Vary=3|");
}

TEST(ResponseFields, ManyAndLongFieldsSpillAndStayIntact) {
  ResponseFields f;
  const std::string long_value(3000, 'v');
  std::string expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "X-F" + std::to_string(i);
    // The long value sits at index 5, so the fields after it are added once the store already
    // holds 3000 bytes more.
    const std::string value = i == 5 ? long_value : std::to_string(i);
    f.Add(name, value);
    expected.append(name).append("=").append(value).append("|");
  }
  EXPECT_EQ(Listed(f), expected);
  ResponseFields copy = f;
  EXPECT_EQ(Listed(copy), expected);
  copy.Del("x-f5");
  EXPECT_EQ(copy.Count("X-F5"), 0u);
  EXPECT_EQ(copy.Size(), 39u);
  copy.Clear();
  copy.Add("A", "b");
  EXPECT_EQ(Listed(copy), "A=b|");
  // The original is compared again after the copy was cut down, cleared and refilled, which shows
  // that the two share no storage.
  EXPECT_EQ(Listed(f), expected);
}

}  // namespace
}  // namespace dirserve::httpconn
