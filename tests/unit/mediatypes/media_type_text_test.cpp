// StoredMediaTypeText: the validity check of a type file's media-type field
// and the text stored for it.
#include "mediatypes/media_type_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace dirserve::mediatypes {
namespace {

struct TextCase {
  const char* input;
  std::optional<std::string> stored;  // nullopt: invalid, registers nothing
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

const TextCase kCases[] = {
    // The charset rule for "text/" types.
    {"text/x-foo", "text/x-foo; charset=utf-8"},
    {"text/x-Makefile", "text/x-makefile; charset=utf-8"},
    {"text/x-foo;charset=latin1", "text/x-foo;charset=latin1"},
    {"text/x-foo;Charset=\"Latin1\"", "text/x-foo;Charset=\"Latin1\""},
    {"text/x-foo;format=flowed", ""},
    {"text/x-foo;", ""},
    {"Text/Plain", "Text/Plain"},
    {"TEXT/x-foo;format=flowed", "TEXT/x-foo;format=flowed"},
    // Lower-casing before the token check is Unicode-aware: KELVIN SIGN is "k".
    {"text/\xE2\x84\xAA", "text/k; charset=utf-8"},
    // Other types are stored as written.
    {"application/X-Thing", "application/X-Thing"},
    {"image", "image"},
    {"application/x;a=b;c=\"d;e\"", "application/x;a=b;c=\"d;e\""},
    {"application/x;a=\"q\\\"uote\"", "application/x;a=\"q\\\"uote\""},
    {"application/x;a=b;", "application/x;a=b;"},
    // Invalid texts.
    {"text/", std::nullopt},
    {"/plain", std::nullopt},
    {"a/b/c", std::nullopt},
    {"a@b/c", std::nullopt},
    {"a/b]", std::nullopt},
    {"\xC3\xA9/x", std::nullopt},
    {"a/b;c", std::nullopt},
    {"a/b;c=", std::nullopt},
    {"a/b;=d", std::nullopt},
    {"a/b;c=d/e", std::nullopt},
    {"a/b;c=\"d", std::nullopt},
    {"a/b;c=d;;", std::nullopt},
    {"a/b;c=d\"e\"", std::nullopt},
};

class StoredTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StoredTextTest, ValidityAndStoredText) {
  EXPECT_EQ(StoredMediaTypeText(GetParam().input), GetParam().stored);
  EXPECT_EQ(IsValidMediaType(GetParam().input), GetParam().stored.has_value());
}

INSTANTIATE_TEST_SUITE_P(MediaTypeText, StoredTextTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace dirserve::mediatypes
