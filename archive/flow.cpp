// A kit's cd lines, variables, links and copies, read as literal words.
#include "archive/flow.h"

#include <algorithm>

namespace {

// The words of a command, the redirections and the words they take left
// out.
std::vector<std::string> plain_words(const ShellCommand& command) {
  // A redirection drops the token after it as its target, so "cp a b > log" gives cp, a, b. Words
  // keep their text as scanned; callers expand them where needed.
  std::vector<std::string> words;
  bool target = false;
  for (const ShellToken& token : command.tokens) {
    if (token.kind == ShellToken::Kind::redirect) {
      target = true;
    } else if (target) {
      target = false;
    } else {
      words.push_back(token.text);
    }
  }
  return words;
}

// The here-document that a line's last << or <<- opens, if it opens one.
struct HereDocument {
  // Held without its quotes, ready to compare with the line that ends the document.
  std::string endmarker;
  bool strip_tabs = false;
};
std::optional<HereDocument> here_document(
    const std::vector<ShellToken>& tokens) {
  // Each match replaces the one before, so "cat <<A <<B" gives B.
  std::optional<HereDocument> found;
  // Written as i + 1 < size, since size - 1 would wrap round for an empty list; it also guarantees
  // the next token that the body reads.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const ShellToken& token = tokens[i];
    if (token.kind == ShellToken::Kind::redirect &&
        token.text.starts_with("<<") &&
        tokens[i + 1].kind == ShellToken::Kind::word)
      found = HereDocument{unquoted(tokens[i + 1].text), token.text == "<<-"};
  }
  return found;
}

// One component of a cd path.
void enter(const KitState& kit, Folder& folder, const std::string& part) {
  // Doubled, leading and trailing slashes give empty parts, which do not move the folder.
  if (part.empty() || part == ".") return;
  if (part == "..") {
    // A ".." first undoes a named part and climbs only when none is left. With home known,
    // climbing stops at home.size(), the root, where a further ".." changes nothing.
    if (!folder.parts.empty())
      folder.parts.pop_back();
    else if (folder.up < kit.home.size())
      ++folder.up;
    else if (kit.home.empty())
      ++folder.up;  // above a folder of unknown name
    return;
  }
  // Above the working directory, the name of the folder on the way down
  // to it leads back.
  if (folder.up > 0 && folder.parts.empty() && folder.up <= kit.home.size() &&
      kit.home[kit.home.size() - folder.up] == part) {
    // With home {"srv", "kit"} and up 1, the part "kit" equals home[2 - 1] and brings up back to
    // 0. This holds only while parts is empty: below some other folder the same name is a
    // different place.
    --folder.up;
    return;
  }
  folder.parts.push_back(part);
}

}  // namespace

void change_folder(KitState& kit, const std::optional<std::string>& target) {
  Folder& folder = kit.folder;
  // cd alone goes home, cd - to the folder before: neither is known here.
  if (!target || target->empty() || *target == "-" ||
      (target->starts_with('/') && kit.home.empty())) {
    // A target that could not be expanded arrives as none and ends here too. Later cd lines do not
    // clear the flag; start_kit replaces the whole Folder.
    folder.lost = true;
    return;
  }
  if (target->starts_with('/')) {
    folder.parts.clear();
    // The root is written as the climb from the working directory, and the loop then walks down
    // from it. With home {"srv", "kit"}, "/srv/kit/src" takes up from 2 to 1 to 0 and leaves parts
    // {"src"}; "/tmp" leaves up at 2 and so stays outside.
    folder.up = kit.home.size();  // at the root
  }
  for (std::size_t start = 0; start <= target->size();) {
    const std::size_t stop = std::min(target->find('/', start), target->size());
    enter(kit, folder, target->substr(start, stop - start));
    start = stop + 1;
  }
}

Assigned assign(KitState& kit, std::string_view word) {
  const std::size_t equals = word.find('=');
  const std::string name(word.substr(0, equals));
  ShellVariables& variables = kit.variables;
  // Expanded before the old value is erased, so that A=$A/x can still use the old A.
  auto value = expanded(word.substr(equals + 1), variables, false);
  const auto found = variables.find(name);
  // The old value goes even if the new one is not kept: an unset name is better than a stale
  // value. Erasing first also frees its room, so a variable can be set again when the table is
  // full.
  if (found != variables.end()) {
    kit.variable_bytes -= found->second.size();
    variables.erase(found);
  }
  if (!value) return Assigned::unknown;
  if (value->size() > k_max_value) return Assigned::too_long;
  if (variables.size() >= k_max_variables ||
      kit.variable_bytes + value->size() > k_max_variable_bytes)
    return Assigned::too_many;
  // Counts the bytes of values, not names, and must match what the erase above subtracts. The size
  // is read before the move, after which it could not be relied on.
  kit.variable_bytes += value->size();
  variables.emplace(name, std::move(*value));
  return Assigned::kept;
}

std::optional<FlowStep::Copy> member_copy(const KitState& kit,
                                          const std::vector<std::string>& w) {
  // Exactly three words, so a command with an option, such as "ln -s a b", is not taken as a copy.
  if (w.size() != 3 || (w[0] != "ln" && w[0] != "cp")) return std::nullopt;
  const auto from = expanded(w[1], kit.variables, true);
  const auto to = expanded(w[2], kit.variables, true);
  // An absolute source is no member of the kit's.
  if (!from || !to || from->starts_with('/') || is_outside(kit.folder))
    return std::nullopt;
  FlowStep::Copy copy{*from, joined_path(kit.folder, *from), *to,
                      joined_path(kit.folder, *to)};
  copy.remembered = kit.made.contains(copy.from_path);
  // While nothing has been forgotten, a source missing from made was not made by the kit. Once
  // forgetting is set a miss proves nothing, so the copy is returned with remembered false.
  if (!copy.remembered && !kit.forgetting) return std::nullopt;
  return copy;
}

// Parts do not matter here: one up and then down into another folder is still outside.
bool is_outside(const Folder& folder) { return folder.lost || folder.up > 0; }

std::string joined_path(const Folder& folder, std::string_view name) {
  // Drops empty parts and ".", so folder d with "./a//b" gives "d/a/b". It keeps "..", loses a
  // leading slash and ignores up and lost, so callers must check for those themselves. The result
  // is empty when nothing is left, as for "." in the working directory.
  std::string path;
  const auto add = [&path](std::string_view part) {
    if (part.empty() || part == ".") return;
    if (!path.empty()) path.push_back('/');
    path.append(part);
  };
  for (const std::string& part : folder.parts) add(part);
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t stop = std::min(name.find('/', start), name.size());
    add(name.substr(start, stop - start));
    start = stop + 1;
  }
  return path;
}

void remember(KitState& kit, const std::string& path) {
  // A path seen before must not add to made_bytes again.
  if (kit.made.contains(path)) return;
  if (kit.made.size() < k_max_remembered &&
      kit.made_bytes + path.size() <= k_max_remembered_bytes) {
    kit.made.insert(path);
    kit.made_bytes += path.size();
  } else {
    // Tells member_copy that made is no longer complete. A shorter path may still fit and be added
    // later.
    kit.forgetting = true;
  }
}

void start_kit(KitState& kit) {
  // Only the folder, the variables and the umask start afresh; made, its byte count and forgetting
  // carry over.
  kit.folder = Folder{};
  kit.variables.clear();
  kit.variable_bytes = 0;
  kit.umask.reset();
}

ShellOpening shell_opening(std::string_view line) {
  const std::vector<ShellToken> tokens = shell_tokens(line);
  ShellOpening opening;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const ShellToken& token = tokens[i];
    if (token.kind != ShellToken::Kind::redirect ||
        tokens[i + 1].kind != ShellToken::Kind::word)
      continue;
    if (token.text == ">" || token.text == ">>" || token.text == ">|") {
      // The last output redirection wins, and append is set anew with it: "> a >> b" gives b with
      // append true.
      opening.target = tokens[i + 1].text;
      opening.append = token.text == ">>";
    }
  }
  if (const auto document = here_document(tokens)) {
    opening.endmarker = document->endmarker;
    opening.strip_tabs = document->strip_tabs;
  }
  return opening;
}

MemberPath member_path(const KitState& kit, std::string_view word) {
  MemberPath member;
  const auto value = expanded(word, kit.variables, false);
  if (!value) {
    // Without a value, the word as written stands for both name and path, so the caller still has
    // text to show.
    member.name = member.path = std::string(word);
    member.fault = MemberPath::Fault::expands;
    return member;
  }
  member.name = *value;
  member.path = joined_path(kit.folder, *value);
  // An absolute name is refused by its own rule, wherever the kit is.
  if (is_outside(kit.folder) && !value->starts_with('/')) {
    // joined_path leaves out the steps upwards, so its result would look like a path inside the
    // working directory.
    member.path = member.name;
    member.fault = MemberPath::Fault::outside;
  }
  return member;
}

FlowStep follow_line(KitState& kit, std::string_view line) {
  const std::vector<ShellToken> tokens = shell_tokens(line);
  FlowStep step;
  if (const auto document = here_document(tokens)) {
    step.endmarker = document->endmarker;
    step.strip_tabs = document->strip_tabs;
  }
  // Commands take effect in order, so in "D=src; cd $D" the cd already sees D.
  for (const ShellCommand& command : shell_commands(tokens)) {
    // What a subshell does ends with it.
    if (command.in_subshell) continue;
    const std::vector<std::string> words = plain_words(command);
    if (words.empty()) continue;
    if (words[0] == "cd") {
      if (words.size() > 2) continue;  // not a cd that a shell takes
      change_folder(kit, words.size() == 1
                             ? std::nullopt
                             : expanded(words[1], kit.variables, true));
    } else if (std::all_of(words.begin(), words.end(), is_assignment)) {
      // Reached only if every word is an assignment. In "A=1 make" the value belongs to that
      // command alone and is not kept.
      for (const std::string& word : words) (void)assign(kit, word);
    } else if (auto copy = member_copy(kit, words)) {
      // A later copy on the same line replaces an earlier one.
      step.copy = std::move(copy);
    }
  }
  return step;
}
