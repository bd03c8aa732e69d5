// The here-documents of a kit that its checks read: the one a line opens
// and the command it feeds, and, when it is data for that command, its
// lines as an md5sum -c list of digests or as a table of wc counts. Pure:
// nothing is run, printed or read.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "archive/flow.h"
#include "archive/kit_says.h"

// A here-document that is data for the command of words begins: an md5
// command's lines are digests, any other's may be a table of wc counts.
void start_body(CheckReader& reader, std::span<const std::string> command,
                const KitState& kit);
// What one line of that here-document says.
[[nodiscard]] std::optional<KitSays> read_body_line(const CheckReader& reader,
                                                    std::string_view line,
                                                    const KitState& kit);
void end_body(CheckReader& reader);

// The here-document a line opens (its last << or <<-): the words of the
// command it feeds, as they stand, and its end marker with quotes removed.
struct FedDocument {
  std::vector<std::string> command;
  std::string endmarker;
  bool strip_tabs = false;
};
[[nodiscard]] std::optional<FedDocument> fed_document(std::string_view line);
