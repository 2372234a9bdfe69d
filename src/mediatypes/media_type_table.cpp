// The two extension maps, their one-time filling and the lookup.
#include "mediatypes/media_type_table.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "mediatypes/media_type_text.h"
#include "mediatypes/type_file_reader.h"
#include "text/unicode_text.h"

namespace dirserve::mediatypes {
namespace {

// Maps a file extension to its media type through two maps: one keyed by the exact spelling, one
// by the lower-cased spelling. The first Lookup fills both, built-in entries before the type
// files, so a later registration of the same key replaces an earlier one. After that the maps are
// only read, which lets threads look up without a lock and keeps the returned views valid.
struct BuiltIn {
  std::string_view extension;
  std::string_view media_type;
};

constexpr BuiltIn kBuiltInTypes[] = {
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpg", "image/jpeg"},
    {".js", "application/javascript"},
    {".wasm", "application/wasm"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".xml", "text/xml; charset=utf-8"},
};

// Extensions up to this length are lower-cased on the stack; typical ones
// are far shorter.
constexpr std::size_t kStackLowerCase = 32;
// Extensions up to this length are remembered by the last-lookup memo.
constexpr std::size_t kRememberedExtension = 16;

}  // namespace

// Scans backwards and stops at the first "/" or ".": "a.tar.gz" gives ".gz", "conf.d/readme" gives
// nothing, and "name." gives ".". The index runs one ahead so that the unsigned counter can end at
// 0.
std::string_view ExtensionOf(std::string_view name) {
  for (std::size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '/') {
      break;
    }
    if (name[i - 1] == '.') {
      return name.substr(i - 1);
    }
  }
  return {};
}

MediaTypeTable::MediaTypeTable(std::vector<std::string> type_files)
    : type_files_(std::move(type_files)) {}

std::string_view MediaTypeTable::Lookup(std::string_view extension) {
  std::call_once(fill_once_, [this] { Fill(); });
  if (const auto it = exact_.find(extension); it != exact_.end()) {
    return it->second;
  }
  Map::const_iterator it;
  if (extension.size() <= kStackLowerCase && text::IsAscii(extension)) {
    char buffer[kStackLowerCase];
    for (std::size_t i = 0; i < extension.size(); ++i) {
      const char c = extension[i];
      buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    it = lower_.find(std::string_view(buffer, extension.size()));
  } else {
    it = lower_.find(text::LowerCaseKey(extension));
  }
  return it != lower_.end() ? std::string_view(it->second) : std::string_view();
}

void MediaTypeTable::Fill() {
  ++fill_count_;
  // call_once lets a later lookup run the filling again if this one throws, so anything half
  // filled is dropped first.
  exact_.clear();
  lower_.clear();
  for (const BuiltIn& entry : kBuiltInTypes) {
    exact_.insert_or_assign(std::string(entry.extension), std::string(entry.media_type));
    lower_.insert_or_assign(std::string(entry.extension), std::string(entry.media_type));
  }
  const TypeFilesOutcome outcome = ReadTypeFiles(
      type_files_,
      [this](std::string_view media_type, std::span<const std::string_view> extensions) {
        // A type that fails the syntax check registers none of its extensions; entries they
        // already had stay.
        const std::optional<std::string> stored = StoredMediaTypeText(media_type);
        if (!stored) {
          return;
        }
        for (const std::string_view field : extensions) {
          Register(field, *stored);
        }
      });
  // What was registered before a stop stays in the maps.
  fill_stopped_ = outcome == TypeFilesOutcome::kStopped;
}

void MediaTypeTable::Register(std::string_view extension_field, const std::string& stored) {
  std::string extension = ".";
  extension += extension_field;
  lower_.insert_or_assign(text::LowerCaseKey(extension), stored);
  exact_.insert_or_assign(std::move(extension), stored);
}

MediaTypeTable& SystemMediaTypeTable() {
  // Never destroyed: worker threads may still look types up while the
  // process exits.
  static MediaTypeTable* const table = new MediaTypeTable(
      std::vector<std::string>(std::begin(kSystemTypeFiles), std::end(kSystemTypeFiles)));
  return *table;
}

std::string_view TypeForExtension(std::string_view extension) {
  // The last extension looked up on this thread and its type: requests mostly ask for files of
  // a few kinds, and the table never changes once filled, so the answer stays right.
  struct LastLookup {
    char extension[kRememberedExtension];
    std::size_t size = kRememberedExtension + 1;  // nothing remembered yet
    std::string_view type;
  };
  thread_local LastLookup last;
  if (extension.size() == last.size && std::string_view(last.extension, last.size) == extension) {
    return last.type;
  }
  const std::string_view type = SystemMediaTypeTable().Lookup(extension);
  if (extension.size() <= kRememberedExtension) {
    std::copy(extension.begin(), extension.end(), last.extension);
    last.size = extension.size();
    last.type = type;
  }
  return type;
}

}  // namespace dirserve::mediatypes
