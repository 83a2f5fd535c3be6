/*
 * Turns the argument list into a ServiceOptions, starting from the struct's defaults and
 * overwriting a field for each option met. Arguments are read left to right, a value coming either
 * after "=" or from the next argument, and numbers pass through one strict parser with a maximum
 * per option. The first mistake ends the reading with an error; when an option is repeated, the
 * last value wins.
 */
#include "options.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

namespace zelvane::service {

namespace {

// Every option but --help and --version takes a value.
constexpr std::string_view kValueOptions[] = {
    "--host",         "--port",        "--code-lifetime", "--download-floor", "--download-window",
    "--ping-seconds", "--missed-pings"};
// A gibibyte a second: far above any floor that makes sense, far below an overflow.
constexpr unsigned long kMostDownloadFloor = 1ul << 30;
constexpr unsigned long kLongestDownloadWindow = 3600;
// Beyond these a stopped agent would look connected for hours.
constexpr unsigned long kMaxPingSeconds = 3600;
constexpr unsigned long kMaxMissedPings = 100;

// The whole text must be plain decimal digits: from_chars takes no leading space or plus sign, and
// no minus for an unsigned type. "80x" fails because reading stops before the end. `out` may be
// written even on failure ("70000" against 65535), so callers use it only after true.
bool parse_number(const std::string& text, unsigned long max, unsigned long& out) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size() && out <= max;
}

}  // namespace

Result<ServiceOptions> parse_service_options(const std::vector<std::string>& args) {
  ServiceOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    // Reading goes on after a flag, so a mistake later in the line is still reported in place of
    // the help.
    if (name == "--help" || name == "-h") {
      options.help = true;
      continue;
    }
    if (name == "--version") {
      options.version = true;
      continue;
    }
    std::optional<std::string> value;
    // Only the first "=" splits, so a value may contain more of them. "--help=x" splits too and is
    // then refused, as --help is not in the value list.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    // Known before a value is looked for: a lone "--bogus" is unknown, not valueless.
    if (std::find(std::begin(kValueOptions), std::end(kValueOptions), name) ==
        std::end(kValueOptions)) {
      return make_error("Unknown option " + name + ".");
    }
    if (!value) {
      if (i + 1 >= args.size()) return make_error("The option " + name + " needs a value.");
      // The next argument is taken whatever it looks like, even with leading dashes, and the
      // increment keeps it from being read as an option.
      value = args[++i];
    }
    unsigned long number = 0;
    if (name == "--host") {
      options.host = *value;
    } else if (name == "--port") {
      if (!parse_number(*value, 65535, number)) return make_error("The port must be 0 to 65535.");
      options.port = static_cast<unsigned>(number);
    } else if (name == "--code-lifetime") {
      if (!parse_number(*value, 24 * 3600, number)) {
        return make_error("The code lifetime must be 0 to 86400 seconds.");
      }
      options.code_lifetime = std::chrono::seconds(number);
    } else if (name == "--download-floor") {
      if (!parse_number(*value, kMostDownloadFloor, number)) {
        return make_error("The download floor must be 0 to 1073741824 bytes per second.");
      }
      options.download_floor = number;
    } else if (name == "--download-window") {
      // Zero passes the parser, so options that need at least 1 refuse it here; for the port and
      // the floor 0 has a meaning.
      if (!parse_number(*value, kLongestDownloadWindow, number) || number == 0) {
        return make_error("The download window must be 1 to 3600 seconds.");
      }
      options.download_window = std::chrono::seconds(number);
    } else if (name == "--ping-seconds") {
      if (!parse_number(*value, kMaxPingSeconds, number) || number == 0) {
        return make_error("The ping period must be 1 to 3600 seconds.");
      }
      options.ping_period = std::chrono::seconds(number);
    } else if (name == "--missed-pings") {
      if (!parse_number(*value, kMaxMissedPings, number) || number == 0) {
        return make_error("The number of missed pings must be 1 to 100.");
      }
      options.missed_pings = static_cast<unsigned>(number);
    } else {
      // Reached only by a name listed in kValueOptions without a branch above, so a new option
      // needs both.
      return make_error("Unknown option " + name + ".");
    }
  }
  return options;
}

}  // namespace zelvane::service
