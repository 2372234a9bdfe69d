// RequestFields: lookups by any case of a name, removal, kept texts, and
// views that survive the store growing past its first block and moves.
#include "httpconn/request_fields.h"

#include "httpconn/header_names.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dirserve::httpconn {
namespace {

std::string Listing(const RequestFields& fields) {
  std::string s;
  for (const auto& e : fields.Entries()) {
    s.append(e.name).append("=").append(e.value).append(";");
  }
  return s;
}

TEST(RequestFields, LookupsRemovalAndOrder) {
  RequestFields f;
  EXPECT_TRUE(f.Empty());
  f.Add("content-length", "5");
  f.Add("Bad Name", "x");
  f.Add("X-A", "1");
  f.Add("x-a", "2");
  f.Add("CONTENT-LENGTH", "5");
  EXPECT_EQ(Listing(f), "Content-Length=5;Bad Name=x;X-A=1;X-A=2;Content-Length=5;");
  EXPECT_EQ(f.Get("x-A"), "1");
  EXPECT_EQ(f.Count("X-a"), 2u);
  EXPECT_EQ(f.Values("x-a"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_TRUE(f.Has("Bad Name"));
  EXPECT_FALSE(f.Has("bad name"));  // not a token name: compared as it is
  EXPECT_EQ(f.Get("Missing"), "");

  f.DelAllButFirst("Content-Length");
  f.Del("x-a");
  EXPECT_EQ(Listing(f), "Content-Length=5;Bad Name=x;");
  f.Set("X-A", "3");
  f.Del("content-length");
  f.Del("Bad Name");
  EXPECT_EQ(Listing(f), "X-A=3;");
  f.Del("X-A");
  EXPECT_TRUE(f.Empty());
  EXPECT_EQ(Listing(f), "");
}

// Names are stored in the canonical form CanonicalHeaderName gives, whatever their length and
// wherever a "-" falls against the sixteen-byte pieces the fast path works in.
// The known names are looked up by their index: it must follow removals and fields of the
// name added again after them, and agree with the lookups by text.
TEST(RequestFields, KnownFieldsFollowRemovalAndReAdding) {
  RequestFields f;
  f.Add("HOST", "a");
  f.Add("X", "1");
  f.Del(KnownField::kHost);
  EXPECT_FALSE(f.Has(KnownField::kHost));
  EXPECT_EQ(f.Get(KnownField::kHost), "");
  f.Add("host", "b");
  f.Add("content-length", "1");
  f.Add("Content-Length", "2");
  f.Add("CONTENT-LENGTH", "3");
  EXPECT_EQ(f.Get(KnownField::kHost), "b");
  EXPECT_EQ(f.Count(KnownField::kHost), 1u);
  EXPECT_EQ(f.Count(KnownField::kContentLength), 3u);
  f.DelAllButFirst(KnownField::kContentLength);
  EXPECT_EQ(f.Count("content-length"), 1u);
  EXPECT_EQ(Listing(f), "X=1;Host=b;Content-Length=1;");
  const std::pair<KnownField, const char*> names[] = {
      {KnownField::kHost, "Host"},
      {KnownField::kExpect, "Expect"},
      {KnownField::kTrailer, "Trailer"},
      {KnownField::kConnection, "Connection"},
      {KnownField::kContentLength, "Content-Length"},
      {KnownField::kTransferEncoding, "Transfer-Encoding"},
      {KnownField::kRange, "range"},
      {KnownField::kIfMatch, "If-Match"},
      {KnownField::kIfRange, "IF-RANGE"},
      {KnownField::kIfNoneMatch, "If-None-Match"},
      {KnownField::kIfModifiedSince, "if-modified-since"},
      {KnownField::kIfUnmodifiedSince, "If-Unmodified-Since"}};
  for (const auto& [field, name] : names) {
    RequestFields g;
    // Names of the known ones' lengths (two of them share one) that are none of them.
    for (const char* other : {"Xost", "If-Matcx", "If-Modified-Sincx", "Transfer-Encodinx"}) {
      g.Add(other, "x");
    }
    g.Add(name, "v");
    EXPECT_EQ(g.Get(field), "v") << name;
    EXPECT_EQ(g.Get(name), "v") << name;
    EXPECT_EQ(g.Count(field), 1u) << name;
    g.Del(field);
    EXPECT_EQ(Listing(g), "Xost=x;If-Matcx=x;If-Modified-Sincx=x;Transfer-Encodinx=x;") << name;
  }
}

TEST(RequestFields, NamesInCanonicalForm) {
  const char* names[] = {"host",
                         "x",
                         "ACCEPT-ENCODING",
                         "abcdefghijklmno-pqrst",
                         "abcdefghijklmnop-qrst",
                         "-abcdefghijklmnop-",
                         "sec-ch-ua-platform-version-x9",
                         "0-1-2-a-B-c",
                         "x_forwarded-for",
                         "a~b-c!d",
                         "Bad Name-here",
                         "na\xc3\xafve-name-longer-than-16"};
  for (const char* name : names) {
    RequestFields f;
    f.Add(name, "v");
    ASSERT_FALSE(f.Empty());
    EXPECT_EQ((*f.Entries().begin()).name, CanonicalHeaderName(name)) << name;
    EXPECT_EQ(f.Get(name), "v") << name;
  }
}

TEST(RequestFields, ViewsStayValidAcrossGrowthAndMoves) {
  RequestFields f;
  const std::string_view kept = f.Keep("/", "docs");
  const std::string big(70000, 'v');  // larger than any block before it
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("n" + std::to_string(i));
    f.Add(names.back(), i == 1500 ? std::string_view(big) : std::string_view("ab"));
  }
  const std::string_view first_value = f.Get("n0");
  RequestFields moved = std::move(f);
  EXPECT_EQ(kept, "/docs");
  EXPECT_EQ(first_value, "ab");
  EXPECT_EQ(moved.Get("N1500"), big);
  EXPECT_EQ(moved.Get("n2999"), "ab");
  std::size_t count = 0;
  for (const auto& e : moved.Entries()) {
    ASSERT_EQ(e.name, "N" + names[count].substr(1));
    ++count;
  }
  EXPECT_EQ(count, 3000u);
}

}  // namespace
}  // namespace dirserve::httpconn
