// Prompts on a pseudo-terminal: answers typed into it, questions and warnings read from it; the
// defaults taken without a terminal; the end of input; the revision-set warnings.
#include "qvcli/output/prompts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qvcli/output/ui_test_streams.h"
#include "support/pty_child.h"
#include "support/scoped_env.h"

namespace qv::cli {
namespace {

using qv::testing::PtyPair;

// A handle whose standard error and standard input are one terminal (in line mode, without echo).
struct PromptTerminal {
  // Members are built in the order they are declared: `terminal` has to exist before `streams`
  // takes its address and slave end, and `ui` is built from `streams`. The variable is unset so
  // that only the terminal can be what allows the questions.
  PromptTerminal() : streams(nullptr, &terminal, terminal.slave()) { env.unset("QV_INTERACTIVE"); }
  qv::testing::ScopedEnv env;
  PtyPair terminal{PtyPair::Mode::Line};
  TestStreams streams;
  Ui ui{FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams};
};

// One scripted conversation: `typed` is entered before `ask` runs, `answer` is its result as text,
// or "error: " and the message, and `shown` is the whole of what the terminal received.
struct Case {
  std::string what;
  std::string typed;
  std::function<std::string(Ui&)> ask;
  std::string answer;
  std::string shown;
};

// Turns the bool into a word so that it can be compared with Case::answer.
std::string yes_no(Ui& ui, std::optional<bool> default_answer, std::string_view prompt = "Push") {
  return ask_yes_no(ui, prompt, default_answer) ? "yes" : "no";
}

// These are strings and not views, so the choice tests also pass through the std::string overload
// of ask_choice.
const std::vector<std::string> kForges = {"github", "gitlab", "(skip)"};

void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Each case gets a new terminal, so that input left unread by one case cannot answer the next.
    PromptTerminal t;
    // The input has to be waiting before the question is asked: the same thread asks and types,
    // and would otherwise block in the read.
    t.terminal.type(c.typed);
    std::string answer;
    try {
      answer = c.ask(t.ui);
    } catch (const IoError& e) {
      // PromptError is an IoError, so the end of input can be checked in the same table as
      // ordinary answers.
      answer = "error: " + e.message();
    }
    EXPECT_EQ(answer, c.answer) << c.what;
    // Comparing the whole output also fixes how many times the question was put and where a
    // warning came in.
    EXPECT_EQ(t.terminal.shown(), c.shown) << c.what;
  }
}

TEST(PromptsTest, YesOrNo) {
  // The typed text is not echoed, so `shown` holds only what the prompt wrote. "yep" is neither
  // yes nor no and brings the warning and a second question, which "No" settles. The byte \x04 is
  // Ctrl-D, which a terminal in line mode turns into the end of input; that is an error even where
  // a blank line would have taken the default.
  run_cases({
      {"yes in capitals between blanks", "  YES \n", [](Ui& ui) { return yes_no(ui, true); }, "yes",
       "Push (Yn): "},
      {"empty takes the default once", "\n", [](Ui& ui) { return yes_no(ui, false); }, "no",
       "Push (yN): "},
      {"empty without default asks again", "\n\tn\n",
       [](Ui& ui) { return yes_no(ui, std::nullopt); }, "no", "Push (yn): Push (yn): "},
      {"unrecognised answer", "yep\nNo\n", [](Ui& ui) { return yes_no(ui, true); }, "no",
       "Push (Yn): unrecognized response\nPush (Yn): "},
      {"carriage return trimmed", "y\r\n", [](Ui& ui) { return yes_no(ui, false); }, "yes",
       "Push (yN): "},
      {"end of input, even with a default", "\x04", [](Ui& ui) { return yes_no(ui, true); },
       "error: Prompt canceled by EOF", "Push (Yn): "},
  });
}

TEST(PromptsTest, Choice) {
  const auto choose = [](std::optional<std::size_t> default_index) {
    // The default is captured by value because the returned function runs after `choose` has
    // ended.
    return [default_index](Ui& ui) {
      return std::to_string(ask_choice(ui, "Forge of example.com", kForges, default_index));
    };
  };
  // The answers are indexes into kForges written as text. "GitHub" differs from "github" in case,
  // so it is warned about and asked again before the second line gives 0; a blank line without a
  // default repeats the question silently.
  run_cases({
      {"exact entry", " gitlab \n", choose(std::nullopt), "1", "Forge of example.com: "},
      {"letter case counts", "GitHub\ngithub\n", choose(std::nullopt), "0",
       "Forge of example.com: unrecognized response\nForge of example.com: "},
      {"empty takes the default", "\n", choose(2), "2", "Forge of example.com: "},
      {"empty without default asks again", "\n(skip)\n", choose(std::nullopt), "2",
       "Forge of example.com: Forge of example.com: "},
  });
}

TEST(PromptsTest, Text) {
  const auto text = [](std::optional<std::string> default_text) {
    return [default_text](Ui& ui) { return ask_text_with_default(ui, "Title", default_text); };
  };
  // With a default one line settles the question, so "ignored" is never read. Without one, the
  // empty line and the line of two blanks both trim to nothing, and "x" answers the third
  // question.
  run_cases({
      {"trimmed answer", "  Fix the parser \n", text("Draft"), "Fix the parser", "Title: "},
      {"empty gives the default, asked once", "\nignored\n", text("Draft"), "Draft", "Title: "},
      {"without default until not empty", "\n  \nx\n", text(std::nullopt), "x",
       "Title: Title: Title: "},
      {"end of input", "\x04", text(std::nullopt), "error: Prompt canceled by EOF", "Title: "},
  });
}

// Both lines are waiting before the first question. Each call must take exactly one of them and
// leave the rest for the next call.
TEST(PromptsTest, TypedAheadWaitsForTheNextPrompt) {
  PromptTerminal t;
  t.terminal.type("first\nsecond\n");
  EXPECT_EQ(read_prompt_line(t.ui, "One"), "first");
  EXPECT_EQ(read_prompt_line(t.ui, "Two"), "second");
  EXPECT_EQ(t.terminal.shown(), "One: Two: ");
}

TEST(PromptsTest, WithoutTerminal) {
  qv::testing::ScopedEnv env;
  // None of these values is exactly "1", so each must act like the unset variable, which is tried
  // at the end.
  for (const std::string interactive : {"", "true", "0"}) {
    env.set("QV_INTERACTIVE", interactive);
    TestStreams streams;
    Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams);
    EXPECT_FALSE(prompts_allowed(ui));
    EXPECT_TRUE(ask_yes_no(ui, "Push", true));
    EXPECT_FALSE(ask_yes_no(ui, "Draft", false));
    EXPECT_EQ(ask_choice(ui, "Forge", kForges, 1), 1u);
    EXPECT_EQ(ask_text_with_default(ui, "Title", "Draft"), "Draft");
    // These calls have no default to fall back on and must throw before they write; the text
    // expected below therefore holds just the four defaults taken above.
    for (const auto& ask : std::vector<std::function<void()>>{
             [&] { ask_yes_no(ui, "Push", std::nullopt); },
             [&] { ask_choice(ui, "Forge", kForges, std::nullopt); },
             [&] { ask_text_with_default(ui, "Title", std::nullopt); },
             [&] { read_prompt_line(ui, "Line"); }}) {
      try {
        ask();
        ADD_FAILURE() << "asked without a terminal";
      } catch (const PromptError& e) {
        EXPECT_EQ(e.kind(), PromptErrorKind::Unsupported);
        EXPECT_EQ(e.message(),
                  "Cannot prompt for input since the output is not connected to a terminal");
      }
    }
    // The choice is echoed as its word, "gitlab", and not as the index 1 that the call returned.
    EXPECT_EQ(streams.err(), "Push (Yn): y\nDraft (yN): n\nForge: gitlab\nTitle: Draft\n");
  }
  env.unset("QV_INTERACTIVE");
  TestStreams streams;
  EXPECT_FALSE(prompts_allowed(
      Ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams)));
}

// QV_INTERACTIVE=1 asks although standard error goes into a file; the answer comes from standard
// input.
TEST(PromptsTest, InteractiveWithoutTerminal) {
  qv::testing::ScopedEnv env;
  env.set("QV_INTERACTIVE", "1");
  PtyPair input(PtyPair::Mode::Line);
  // Only the input is a terminal here; standard error is captured, so the variable alone allows
  // the question.
  TestStreams streams(nullptr, nullptr, input.slave());
  Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams);
  input.type("n\n");
  // The typed "n" contradicts the default, so a default taken without asking would fail this
  // check.
  EXPECT_FALSE(ask_yes_no(ui, "Push", true));
  EXPECT_EQ(streams.err(), "Push (Yn): ");
}

// A question quotes outside text (a commit's title, a forge's host or change request): what the
// prompt writes shows every control character instead of obeying it, in the question and in the
// echoed default, while the answer keeps the text as it was.
TEST(PromptsTest, OutsideTextInAQuestionCannotDriveTheTerminal) {
  // Holds an escape sequence that sets the window title, one that turns text red, a carriage
  // return, and U+009B, the one-character form of ESC [. The literal is split after \x9b because a
  // hex escape takes in every hex digit that follows and would swallow the "2".
  const std::string title =
      "evil \x1b]0;OWNED\x07\x1b[31mRED\r\xc2\x9b"
      "2J";
  const std::string shown = "evil \xe2\x90\x9b]0;OWNED\\u{7}\xe2\x90\x9b[31mRED\\r\\u{9b}2J";
  const std::string question = "Title [" + title + "]";
  run_cases({
      {"typed answer", "mine\n", [&](Ui& ui) { return ask_text_with_default(ui, question, title); },
       "mine", "Title [" + shown + "]: "},
      {"default kept as it was", "\n",
       [&](Ui& ui) { return ask_text_with_default(ui, question, title); }, title,
       "Title [" + shown + "]: "},
      {"yes or no", "y\n", [&](Ui& ui) { return yes_no(ui, true, "Push " + title); }, "yes",
       "Push " + shown + " (Yn): "},
  });
  qv::testing::ScopedEnv env;
  env.unset("QV_INTERACTIVE");
  TestStreams streams;
  Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams);
  // The title is also the default choice here, so both halves of the echoed line contain control
  // characters.
  const std::vector<std::string> choices = {title};
  EXPECT_EQ(ask_text_with_default(ui, question, title), title);
  EXPECT_EQ(ask_choice(ui, "Select " + title, choices, 0), 0u);
  EXPECT_EQ(streams.err(),
            "Title [" + shown + "]: " + shown + "\nSelect " + shown + ": " + shown + "\n");
}

TEST(PromptsTest, RevsetDiagnostics) {
  TestStreams streams;
  Ui ui(FormatterFactory::plain_text(), PagerDisabled{}, false, true, streams.streams);
  // An empty list writes nothing, not even the heading.
  print_revset_diagnostics(ui, {});
  EXPECT_EQ(streams.err(), "");
  // The diagnostic has its own message and a source that has a cause in turn, which gives a chain
  // of three messages.
  const RevsetParseError diagnostic = RevsetParseError::with_source(
      RevsetParseError::with_span(RevsetParseErrorCause::expression("Deprecated"),
                                  Span{"all:x", 0, 3}),
      std::make_exception_ptr(Error("In alias", Error("Unknown function"))));
  const std::vector<RevsetParseError> diagnostics = {diagnostic};
  print_revset_diagnostics(ui, diagnostics);
  std::string expected = "Warning: In revset expression\n";
  for (const std::string& message : error_chain(diagnostic)) expected += message + "\n";
  // The expected text is built with the same error_chain that the printer uses, so the length is
  // checked apart to show that the causes are really there.
  EXPECT_EQ(error_chain(diagnostic).size(), 3u);
  EXPECT_EQ(streams.err(), expected);
}

}  // namespace
}  // namespace qv::cli
