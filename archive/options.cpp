// arcpry's command line: its own option parser, the usage box, and the
// archives handed in turn to the scan.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/archive.h"
#include "textstream/usage_box.h"

namespace {

void print_option_message(const OptionParser& parser,
                          std::span<const std::string_view> argv,
                          const char* text) {
  if (parser.opterr == 0) return;
  write_message(standard_output(),
                format_text(k_msg_illegal_option, std::string(argv[0]).c_str(),
                            text, parser.optopt));
}

// Steps to the next option character, or to the next argument when the
// current one is used up.
void advance_position(OptionParser& parser, std::string_view argument) {
  ++parser.optpos;
  if (static_cast<std::size_t>(parser.optpos) >= argument.size()) {
    parser.optpos = 1;
    ++parser.optind;
  }
}

}  // namespace

std::int16_t getopt(OptionParser& parser,
                    std::span<const std::string_view> argv,
                    std::string_view optstring) {
  const int argc = static_cast<int>(argv.size());
  if (parser.optpos == 1) {
    if (parser.optind >= argc) return -1;
    std::string_view argument = argv[static_cast<std::size_t>(parser.optind)];
    if (!argument.starts_with('-') || argument == "-") return -1;
    if (argument == "--") {
      ++parser.optind;
      return -1;
    }
  }
  std::string_view argument = argv[static_cast<std::size_t>(parser.optind)];
  const auto pos = static_cast<std::size_t>(parser.optpos);
  const char c = argument[pos];
  parser.optopt = static_cast<unsigned char>(c);
  const std::size_t found = optstring.find(c);
  if (c == ':' || found == std::string_view::npos) {
    print_option_message(parser, argv, k_msg_illegal_option_text);
    advance_position(parser, argument);
    return '?';
  }
  if (found + 1 < optstring.size() && optstring[found + 1] == ':') {
    ++parser.optind;
    if (pos + 1 < argument.size()) {
      parser.optarg = argument.substr(pos + 1);
    } else if (parser.optind >= argc) {
      print_option_message(parser, argv, k_msg_missing_argument_text);
      parser.optpos = 1;
      return '?';
    } else {
      parser.optarg = argv[static_cast<std::size_t>(parser.optind)];
      ++parser.optind;
    }
    parser.optpos = 1;
    return static_cast<unsigned char>(c);
  }
  advance_position(parser, argument);
  parser.optarg.reset();
  return static_cast<unsigned char>(c);
}

std::size_t first_archive(std::span<const std::string_view> argv) {
  std::size_t i = 1;
  while (i < argv.size() && argv[i].starts_with('-')) ++i;
  return i;
}

std::string arcpry_usage_box() {
  const std::string title = title_with_keyword(
      " Arcpry (unpacks UNIX shell archives)", k_author_keyword, 1);
  const std::string_view texts[] = {
      title,
      "          $Date: 89/12/08 10:31:58 $   $Revision: 1.1 $   ",
      " Usage:  arcpry [-t] [-b] [-v] [-xfile] [files(s)         ",
      "         -t Do not extract files, just list the files in  ",
      "            the archive(s).                               ",
      "         -b Extract files from the archive(s) brutally,   ",
      "            with no regard at all to things such as       ",
      "            testing if the file exists, etc. Currently    ",
      "            this is the only method supported, but other  ",
      "            methods would be easy to add.                 ",
      "         -v Be verbose. Used only for debugging purposes. ",
      "         -xfile Extract the named file from the shell     ",
      "            archive. If the -x flag is used, only those   ",
      "            files specified will be extracted.            ",
      " OS:     DOS or OS/2                                      ",
      k_credits,
  };
  std::string box;
  std::size_t number = 0;
  for (const std::string& line : box_lines(texts)) {
    ++number;
    box.push_back(' ');
    box.append(line);
    // The title and date lines carry one blank more after the frame.
    box.append(number == 2 || number == 3 ? "  \n" : " \n");
  }
  return box;
}

namespace {

// Every way out but fail(): a standard output that failed is never a
// silent success.
[[noreturn]] void finish(int status) {
  if (!flush_output(standard_output()))
    fail(k_status_output_failed, k_msg_output_failed, std::strerror(errno));
  std::exit(status);
}

}  // namespace

void usage(int status) {
  write_box(standard_output(), arcpry_usage_box());
  finish(status);
}

void fail(int status, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string message = format_text_v(format, args);
  va_end(args);
  // Output that could not be written is reported too, whatever stopped the
  // run.
  if (!flush_output(standard_output()) && format != k_msg_output_failed)
    message.insert(0, format_text(k_msg_output_failed, std::strerror(errno)));
  write_message(standard_error(), message);
  std::exit(status);
}

namespace {

// The -x names that met no member, each on a line of its own, in order.
void report_unmatched(const RunSettings& settings, KitState& kit) {
  if (settings.listmode || settings.selcount == 0) return;
  std::vector<std::string_view> unmatched;
  for (const std::string& name : settings.selnames)
    if (!kit.matched.contains(name)) unmatched.push_back(name);
  std::sort(unmatched.begin(), unmatched.end());
  for (std::string_view name : unmatched)
    write_message(standard_error(),
                  format_text(k_msg_not_selected,
                              shown_text(standard_error(), name).c_str()));
  if (!unmatched.empty()) kit.lost = true;
}

[[noreturn]] void finish_run(const RunSettings& settings, KitState& kit) {
  report_unmatched(settings, kit);
  finish(kit.lost ? k_status_lost : k_status_done);
}

}  // namespace

void run_arcpry(std::span<const std::string_view> argv) {
  RunSettings settings;
  if (argv.size() <= 1) usage(k_status_done);
  OptionParser parser;
  for (;;) {
    const std::int16_t c = getopt(parser, argv, k_option_string);
    if (c == -1) break;
    switch (c) {
      case 't':
        settings.listmode = true;
        break;
      case 'b':
        settings.method = Method::BRUTAL;
        break;
      case 'u':
        settings.as_shell = true;
        break;
      case 'v':
        settings.verbose = true;
        break;
      case 'x':
        settings.selnames.emplace(*parser.optarg);
        ++settings.selcount;
        break;
      default:
        usage(k_status_bad_option);
    }
  }
  ScanStreams streams{standard_input(), standard_output(), standard_error()};
  // With -u the archive is read as bytes, as a shell reads it: a CR in a
  // body stays in the member.
  const StreamMode mode =
      settings.as_shell ? StreamMode::binary : StreamMode::text;
  KitState kit;
  const std::size_t first = first_archive(argv);
  if (first == argv.size()) {
    standard_input().mode = mode;
    disembowel(settings, streams, kit);
    // The scan has reported a read error already.
    if (standard_input().error != 0) finish(k_status_read_failed);
    finish_run(settings, kit);
  }
  for (std::size_t i = first; i < argv.size(); ++i) {
    close_input(standard_input());
    // The word is a NUL-terminated argument of the command line.
    if (!open_input(standard_input(), argv[i].data(), mode))
      fail(k_status_cannot_open, k_msg_system_error, std::strerror(errno));
    streams.name = argv[i];
    disembowel(settings, streams, kit);
    if (standard_input().error != 0) finish(k_status_read_failed);
  }
  finish_run(settings, kit);
}
