// Shell lines split as a shell splits them, and words expanded only as far
// as their text and the kit's variables go.
#include "archive/shell_words.h"

#include <gtest/gtest.h>

namespace {

// The tokens of a line, each word as it stands and each operator in
// brackets.
std::string shown_tokens(std::string_view line) {
  std::string shown;
  for (const ShellToken& token : shell_tokens(line)) {
    if (!shown.empty()) shown += ' ';
    // The descriptor is not shown, so 2> and > both come out as [>]; a word keeps its quotes,
    // which tells '2' from a bare 2.
    shown += token.kind == ShellToken::Kind::word ? token.text
                                                  : "[" + token.text + "]";
  }
  return shown;
}

TEST(ShellWords, lines_split_into_words_and_operators) {
  // In 2>/dev/null the 2 becomes the descriptor and leaves no word, while in '2'>f the quotes keep
  // it a word of its own.
  const struct {
    const char* line;
    const char* tokens;
  } cases[] = {
      {"sed 's/^X//' > 'a b' << 'E'", "sed 's/^X//' [>] 'a b' [<<] 'E'"},
      {"cat >>log <<-\\EOF", "cat [>>] log [<<-] \\EOF"},
      {"cd lib; cd ..", "cd lib [;] cd .."},
      {"test 1 -ne `wc -c < 'f'` && echo",
       "test 1 -ne `wc -c < 'f'` [&&] echo"},
      {"x=\"$(echo a b)\"y z", "x=\"$(echo a b)\"y z"},
      {"a=${b} 2>/dev/null", "a=${b} [>] /dev/null"},
      {"echo '2'>f # > g", "echo '2' [>] f"},
      {"(cd x) || exit", "[(] cd x [)] [||] exit"},
      {"case `wc -c <f` in 12) ;;", "case `wc -c <f` in 12 [)] [;;]"},
      {"echo \"unclosed `a", "echo \"unclosed `a"},
  };
  for (const auto& c : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, so the trace is what ties a failure to its
    // line.
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shown_tokens(c.line), c.tokens);
  }
}

TEST(ShellWords, commands_lose_their_openers_and_know_their_subshell) {
  const auto commands =
      shell_commands(shell_tokens("if test -d a; then cd a; fi; (cd b; x)"));
  // Taking front() relies on shell_commands returning no command without tokens: it starts a new
  // one only after a filled one and drops an empty last one.
  std::vector<std::pair<std::string, bool>> got;
  for (const ShellCommand& command : commands)
    got.emplace_back(command.tokens.front().text, command.in_subshell);
  // fi closes a construct and is not among the openers, so it stands as a command. The ( raises
  // the depth to 1 before cd b, and the ; inside keeps it there for x.
  const std::vector<std::pair<std::string, bool>> expected = {
      {"test", false}, {"cd", false}, {"fi", false}, {"cd", true}, {"x", true}};
  EXPECT_EQ(got, expected);
}

TEST(ShellWords, a_word_expands_only_to_what_is_known) {
  // With no positional parameter set here, $1 gives an empty string, whereas $unknown gives no
  // value at all.
  const ShellVariables variables = {{"f", "README"}, {"dir", "lib/x"}};
  const struct {
    const char* word;
    // Matters only for an unquoted *, ? or [: *.c is plain text when false and has no value when
    // true.
    bool globs;
    std::optional<std::string> value;
  } cases[] = {
      {"$f", false, "README"},
      {"${f}.old", false, "README.old"},
      {"\"$dir/$f\"", false, "lib/x/README"},
      {"'$f'", false, "$f"},
      {"\\$f", false, "$f"},
      {"\"a\\$b\\q\"", false, "a$b\\q"},
      {"it\\'s", false, "it's"},
      {"a$", false, "a$"},
      {"a$/b", false, "a$/b"},
      {"$unknown", false, std::nullopt},
      {"\"$unknown\"", false, std::nullopt},
      {"${f-x}", false, std::nullopt},
      {"$1", false, ""},
      {"$(pwd)", false, std::nullopt},
      {"`pwd`", false, std::nullopt},
      {"\"`pwd`\"", false, std::nullopt},
      {"~/x", false, std::nullopt},
      {"*.c", false, "*.c"},
      {"*.c", true, std::nullopt},
      {"'*.c'", true, "*.c"},
      {"a\\", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(expanded(c.word, variables, c.globs), c.value);
  }
  EXPECT_EQ(unquoted("'E O F'"), "E O F");
  EXPECT_EQ(unquoted("\\EOF"), "EOF");
  // The dollar stays because unquoted looks up no variables; expanded would give no value here, E
  // not being set.
  EXPECT_EQ(unquoted("\"$E\""), "$E");
}

}  // namespace
