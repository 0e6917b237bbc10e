// encode --prompt end to end: a text typed at a terminal, asked twice with
// echo off, and the terminal as it was whatever signal comes.
#include "host_support.h"

namespace {

#if !defined(_WIN32) && !defined(VORLA_EMULATOR)

// A text typed at a terminal: asked twice, never echoed, refused when the
// two differ or it is empty; no terminal, no text.
TEST(Encode, PromptReadsTheTerminalWithEchoOff) {
  const struct {
    std::string first, second;
    int status;
    std::string said;  // on the terminal, or its error
  } cases[] = {
      {"pass phrase", "pass phrase", 0, ""},
      {"one", "other", 2, "the two texts differ; nothing encoded"},
      {"", "", 2, "an empty text; nothing encoded"},
      // Named as what it is, not as an argument on the command line.
      {std::string(40, 'p'), std::string(40, 'p'), 2,
       "vorla-host: encode: --prompt: the text: 40 bytes, more than the 32 a token holds; --cut takes the first 32"},
      // A typed zero byte (Ctrl-@) would end the text there, unseen.
      {std::string("ab\0cd", 5), std::string("ab\0cd", 5), 2,
       "vorla-host: encode: --prompt: the text holds a zero byte, which would cut it short"},
  };
  for (const auto& c : cases) {
    std::string screen;
    int status = run_on_terminal({beside("vorla-host"), "encode", "--prompt"}, {c.first, c.second}, &screen);
    EXPECT_EQ(status, c.status) << screen;
    EXPECT_NE(screen.find("Text: "), std::string::npos) << screen;
    EXPECT_NE(screen.find("Again: "), std::string::npos) << screen;
    if (!c.first.empty()) {
      EXPECT_EQ(screen.find(c.first), std::string::npos) << "echoed: " << screen;
    }
    if (c.status == 0) {
      EXPECT_NE(screen.find(encode_all({c.first})[0]), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
    }
  }
  // Echo is on again however the prompt ends: answered, or Ctrl-C at it.
  const struct {
    std::vector<std::string> answers;
    int status;
  } endings[] = {{{"pass phrase", "pass phrase"}, 0}, {{"\x03"}, 130}, {{"typed", "\x03"}, 130}};
  // Stopped at the prompt and continued, the text is still not shown as it
  // is typed, though the shell turned echo on while it was stopped.
  for (const std::vector<std::string>& answers :
       {std::vector<std::string>{stop_and_continue, "pass phrase", "pass phrase"},
        std::vector<std::string>{"pass phrase", stop_and_continue, "pass phrase"}}) {
    std::string screen;
    const int status = run_on_terminal({beside("vorla-host"), "encode", "--prompt"}, answers, &screen);
    EXPECT_EQ(status, 0) << screen;
    EXPECT_EQ(screen.find("pass phrase"), std::string::npos) << "echoed after a stop: " << screen;
    EXPECT_NE(screen.find(encode_all({"pass phrase"})[0]), std::string::npos) << screen;
  }
  for (const auto& e : endings) {
    std::string screen;
    bool echo = false;
    const int status = run_on_terminal({beside("vorla-host"), "encode", "--prompt"}, e.answers, &screen, &echo);
    EXPECT_EQ(status, e.status) << screen;
    EXPECT_TRUE(echo) << "echo left off after " << e.answers.size() << " answers: " << screen;
  }
  run_result none = run_program("/usr/bin/setsid", {"-w", beside("vorla-host"), "encode", "--prompt"}, "");
  EXPECT_EQ(none.status, 2) << none.err;
  EXPECT_NE(none.err.find("encode: --prompt: no terminal to read the text from"), std::string::npos) << none.err;
}


// A text given on the command line at a terminal is said, once, to be
// there for every user to read, and --prompt named; from a script (input not
// a terminal), nothing is said.
TEST(Encode, TextOnTheCommandLineAtATerminalIsSaid) {
  const std::string said = "a TEXT on the command line can be read by every user of this machine";
  std::string screen;
  EXPECT_EQ(run_on_terminal({beside("vorla-host"), "encode", "first", "second"}, {}, &screen), 0) << screen;
  const size_t at = screen.find(said);
  EXPECT_NE(at, std::string::npos) << screen;
  EXPECT_EQ(screen.find(said, at + 1), std::string::npos) << screen;
  EXPECT_NE(screen.find("--prompt reads it at the terminal instead"), std::string::npos) << screen;
  EXPECT_EQ(lines(screen).size(), 3u) << screen;
  EXPECT_EQ(host({"encode", "first"}).err, "");
}

// A signal at the prompt gives the terminal back as it was, echo on, and
// throws away what was typed ahead, which the shell would otherwise read as
// its next command; a stop gives it back while stopped and takes echo off
// again when continued; a stopped prompt ends on the signal that ends it.
TEST(Encode, PromptSignalsLeaveTheTerminalAsItWas) {
  for (int signal : {SIGALRM, SIGHUP, SIGINT, SIGPIPE, SIGQUIT, SIGTERM}) {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    t.type("HALFSECRET");
    usleep(200000);
    kill(-t.job, signal);
    usleep(300000);
    EXPECT_TRUE(t.echoes()) << strsignal(signal);
    t.type("\n");
    ASSERT_TRUE(t.read_until("]")) << strsignal(signal) << ": " << t.screen;
    EXPECT_NE(t.screen.find("status:" + std::to_string(128 + signal) + " left:[]"), std::string::npos)
        << strsignal(signal) << ": " << t.screen;
    EXPECT_EQ(t.screen.find("HALFSECRET"), std::string::npos) << strsignal(signal) << ": " << t.screen;
  }
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    kill(t.job, signal);
    ASSERT_TRUE(t.read_until("[stopped]")) << strsignal(signal) << ": " << t.screen;
    EXPECT_TRUE(t.echoes()) << strsignal(signal) << ": echo left off while stopped";
    t.tell('f');
    bool quiet = false;
    for (int i = 0; i < 100 && !quiet; i++) {
      quiet = !t.echoes();
      if (!quiet) usleep(20000);
    }
    EXPECT_TRUE(quiet) << strsignal(signal) << ": echo on after fg";
    t.type("pass phrase\n");
    ASSERT_TRUE(t.read_until("Again: ")) << t.screen;
    t.type("pass phrase\n");
    usleep(300000);
    t.type("\n");
    ASSERT_TRUE(t.read_until("left:[")) << t.screen;
    EXPECT_NE(t.screen.find("status:0"), std::string::npos) << strsignal(signal) << ": " << t.screen;
    EXPECT_EQ(t.screen.find("pass phrase"), std::string::npos) << strsignal(signal) << ": " << t.screen;
  }
  // Stopped, then ended by kill %1 while in the background: at once, not
  // when brought back with fg.
  {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    kill(t.job, SIGTSTP);
    ASSERT_TRUE(t.read_until("[stopped]")) << t.screen;
    t.tell('k');
    usleep(500000);
    t.type("\n");
    EXPECT_TRUE(t.read_until("status:143")) << "a stopped prompt is not ended by kill %1: " << t.screen;
    EXPECT_TRUE(t.echoes());
  }
  // The line is read into a buffer of its own size, never grown: longer is
  // refused.
  for (size_t length : {size_t(1023), size_t(1024)}) {
    prompt_terminal t;
    ASSERT_TRUE(t.start());
    ASSERT_TRUE(t.read_until("Text: ")) << t.screen;
    t.type(std::string(length, 'p') + "\n");
    if (length == 1023) {
      ASSERT_TRUE(t.read_until("Again: ")) << t.screen;
      t.type(std::string(length, 'p') + "\n");
    }
    t.type("\n");
    ASSERT_TRUE(t.read_until("left:[")) << t.screen;
    EXPECT_NE(t.screen.find(length == 1023 ? "1023 bytes, more than the 32 a token holds"
                                           : "the line typed is longer than 1023 bytes"),
              std::string::npos)
        << t.screen;
  }
}

#endif

}  // namespace
