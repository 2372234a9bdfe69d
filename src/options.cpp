// Command-line options: the option table, the parsing passes, the usage text
// and option list, and the quoted form used by the messages.
#include "options.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "text/unicode_text.h"

namespace dirserve {
namespace {

// Turns the argument vector into a CommandLineOutcome: settings to start with, or text for
// standard error and an exit status. ParseCommandLine() walks the arguments once, looks each name
// up in the option table and writes the value through the table's member pointer. An error leaves
// at once through Reject(). The same table drives OptionList(), so help and parsing share one
// source, and QuotedForm() escapes values for both the list and the error messages.
enum class OptionKind { kBoolean, kText };

struct OptionSpec {
  std::string_view name;
  OptionKind kind;
  // Used only for the help text; the value in effect comes from the initializers in Settings, so
  // the two must be changed together.
  std::string_view recorded_default;
  std::string_view help;
  std::string_view type_word;  // empty for a boolean option
  // The pointer that matches `kind` must be set, since ParseCommandLine() dereferences it without
  // a check.
  bool Settings::*flag = nullptr;
  std::string Settings::*text = nullptr;
};

// Kept in byte order of the names, the order of the option list.
constexpr OptionSpec kOptions[] = {
    {"b", OptionKind::kText, ":8000", "Address to bind", "string", nullptr, &Settings::BindAddr},
    {"f", OptionKind::kText, "./", "Path to serve", "string", nullptr, &Settings::PathToServe},
    {"h", OptionKind::kBoolean, "false", "Show this help message.", "", &Settings::ShowHelp,
     nullptr},
};

constexpr std::string_view kDefaultProgramName = "dirserve";

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& o : kOptions) {
    if (o.name == name) {
      return &o;
    }
  }
  return nullptr;
}

// Matches whole spellings only, so "tRUE" or an empty value gives nullopt.
std::optional<bool> ParseTruthValue(std::string_view v) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) {
      return true;
    }
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) {
      return false;
    }
  }
  return std::nullopt;
}

std::string UsageText(const std::vector<std::string>& argv) {
  std::string out = "Usage of ";
  out += argv.empty() ? std::string(kDefaultProgramName) : argv[0];
  out += ":\n";
  out += OptionList();
  return out;
}

CommandLineOutcome Reject(const std::string& message, const std::vector<std::string>& argv) {
  // A new outcome keeps `start` false and drops the settings read from earlier arguments.
  CommandLineOutcome out;
  out.exit_status = 2;
  if (!message.empty()) {
    out.to_stderr = message + "\n";
  }
  out.to_stderr += UsageText(argv);
  return out;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Highest digit first, padded with zeros: 0x85 with 4 digits is shifted by 12, 8, 4 and 0 and
  // gives "0085".
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(kHex[(value >> shift) & 0xF]);
  }
}

}  // namespace

std::string OptionList() {
  std::string out;
  for (const OptionSpec& o : kOptions) {
    // "  -h" is 4 bytes long and keeps its help after a tab; "  -b string" is 11 and moves it to
    // the next line.
    std::string entry = "  -";
    entry += o.name;
    if (!o.type_word.empty()) {
      entry += ' ';
      entry += o.type_word;
    }
    // A short entry keeps its help text on the same line.
    entry += entry.size() <= 4 ? "\t" : "\n    \t";
    entry += o.help;
    if (o.kind == OptionKind::kText && !o.recorded_default.empty()) {
      entry += " (default ";
      entry += QuotedForm(o.recorded_default);
      entry += ')';
    }
    out += entry;
    out += '\n';
  }
  return out;
}

CommandLineOutcome ParseCommandLine(const std::vector<std::string>& argv) {
  CommandLineOutcome out;
  // Starts after the program name; an empty argv skips the loop and starts with the default
  // settings.
  std::size_t next = 1;
  while (next < argv.size()) {
    const std::string& arg = argv[next];
    if (arg.size() < 2 || arg[0] != '-') {
      break;  // this argument and every later one are ignored
    }
    if (arg == "--") {
      break;
    }
    std::string_view rest(arg);
    rest.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return Reject("bad flag syntax: " + arg, argv);
    }
    ++next;

    std::string_view name = rest;
    std::optional<std::string_view> value;
    // Splits at the first "=": "-b=x=y" gives the value "x=y", and "-b=" gives an empty value,
    // which is not the same as none.
    if (const auto eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
    }

    const OptionSpec* option = FindOption(name);
    if (option == nullptr) {
      // "-help" prints the usage text and exits with 2, unlike "-h", which prints the bare list
      // and exits with 0.
      if (name == "help") {
        return Reject("", argv);
      }
      return Reject("flag provided but not defined: -" + std::string(name), argv);
    }

    if (option->kind == OptionKind::kBoolean) {
      // A boolean never takes the next argument: in "-h false" the flag becomes true and "false"
      // ends the parsing.
      if (!value) {
        out.settings.*(option->flag) = true;
        continue;
      }
      const std::optional<bool> truth = ParseTruthValue(*value);
      if (!truth) {
        const std::string quoted = QuotedForm(*value);
        std::string message = "invalid boolean value ";
        message += quoted;
        message += " for -";
        message += name;
        message += ": parse bool: parsing ";
        message += quoted;
        message += ": invalid syntax";
        return Reject(message, argv);
      }
      out.settings.*(option->flag) = *truth;
      continue;
    }

    if (!value) {
      if (next >= argv.size()) {
        return Reject("flag needs an argument: -" + std::string(name), argv);
      }
      // The next argument is taken whatever it looks like, so "-b -f" sets BindAddr to "-f".
      value = argv[next++];
    }
    out.settings.*(option->text) = std::string(*value);
  }

  // Tested after the whole pass, so a bad option after "-h" is still rejected, and "-h -h=false"
  // starts normally.
  if (out.settings.ShowHelp) {
    out.to_stderr = OptionList();
    out.exit_status = 0;
    return out;
  }
  out.start = true;
  return out;
}

std::string QuotedForm(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  while (!text.empty()) {
    const text::DecodedChar d = text::DecodeUtf8(text, 0);
    // A byte that does not decode is written as its own \xNN and only that byte is dropped, so
    // decoding resumes at the next one.
    if (!d.valid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(text[0]), 2);
      text.remove_prefix(1);
      continue;
    }
    const char32_t cp = d.code;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20) {
          out += "\\x";
          AppendHex(out, cp, 2);
        } else if (text::IsPrintable(cp)) {
          out.append(text.substr(0, d.length));
        } else if (cp < 0x10000) {
          out += "\\u";
          AppendHex(out, cp, 4);
        } else {
          out += "\\U";
          AppendHex(out, cp, 8);
        }
    }
    text.remove_prefix(d.length);
  }
  out.push_back('"');
  return out;
}

}  // namespace dirserve
