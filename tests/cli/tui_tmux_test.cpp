// The full-screen chat as a real program on a real terminal: cli_driver in
// tmux panes of fixed sizes, driven by send-keys and read back with
// capture-pane, against scripted providers on 127.0.0.1. The terminal's
// settings (stty -a) must be the same before and after every run.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/json/json.hpp"
#include "run_program.hpp"
#include "support/openai_payloads.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_dir.hpp"

namespace pelunox::cli::testing {
namespace {

namespace fs = std::filesystem;
using pelunox::test::content_payload;
using pelunox::test::Reply;
using pelunox::test::ScriptedServer;
using pelunox::test::usage_payload;
using W = std::vector<std::string>;
using namespace std::chrono_literals;

// A file that is missing gives an empty string, which settings_restored treats as a failure.
// Reading to the end of the stream, not by file size, also makes it work for /proc entries, whose
// reported size is 0.
std::string tmux_slurp(const fs::path& p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// One provider with exactly one model, written to providers.json by ChatPane::providers, where the
// id is also the key of its object.
struct ProviderSpec {
    std::string id, name, base_url, key, model;
};

// Owns one tmux server with one pane and a temporary data folder for the program inside it. A test
// calls providers if it needs any, then start, then sends keys and waits for text. The files
// behind status and settings_restored are complete only once ended has returned true.
class ChatPane {
public:
    ChatPane(int cols, int rows) : socket_("cli-tui-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))
    {
        fs::create_directories(dir_.path() / "work");
        fs::create_directories(dir_.path() / "config");
        // The empty configuration file keeps the user's own tmux settings out, as other key
        // bindings or sizes would change what the tests see.
        tmux({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "sh"});
        // The status line would take one row from the pane, and the program would then not get the
        // height the test asked for.
        tmux({"set-option", "-g", "status", "off"});
    }
    // Runs before the members are destroyed, so the server and what runs in its pane are told to
    // stop while the data folder still exists.
    ~ChatPane() { tmux({"kill-server"}); }

    Ran tmux(const W& args) const
    {
        // The private socket name goes into each call. Without it the commands would reach the
        // user's own tmux server, and kill-server would end that one.
        W all{"-L", socket_};
        all.insert(all.end(), args.begin(), args.end());
        return run_program("/usr/bin/tmux", all);
    }

    const fs::path& dir() const { return dir_.path(); }

    void providers(const std::vector<ProviderSpec>& list) const
    {
        Json file = Json::object();
        for (const auto& p : list)
            file[p.id] = Json{{"id", p.id}, {"name", p.name}, {"base_url", p.base_url}, {"api_key", p.key},
                              {"models", Json::array({Json{{"id", p.model}, {"name", p.model}, {"enabled", true}}})}};
        std::ofstream(dir_.path() / "config" / "providers.json") << file.dump();
    }

    // Starts `cli_driver <args>` in the pane; `before` runs first in the shell.
    void start(const std::string& args, const std::string& env = "", const std::string& before = "") const
    {
        fs::path script = dir_.path() / "run.sh";
        // The order in this script matters. `before` runs ahead of the first stty, so a size it
        // sets belongs to the starting state and is not reported as damage. Core files are
        // switched off for the run that ends in abort. Status and settings are written before the
        // marker, and the clear just ahead of it leaves the marker on an empty screen.
        std::ofstream(script) << "clear\nulimit -c 0\n" << before << "\nstty -a > '" << (dir_.path() / "before.txt").string()
                              << "'\nPELUNOX_DATA_DIR='" << dir_.path().string() << "' PELUNOX_CWD='"
                              << (dir_.path() / "work").string() << "' " << env << " " << CLI_DRIVER << " " << args
                              << "\necho \"status=$?\" > '" << (dir_.path() / "status.txt").string() << "'\nstty -a > '"
                              << (dir_.path() / "after.txt").string() << "'\nclear\necho __DONE__\n";
        // The shell is given only the script's path. The typed command therefore does not contain
        // the marker, and ended cannot match before the script gets there.
        tmux({"send-keys", "-t", "0", "sh " + script.string(), "Enter"});
    }

    // Takes tmux key names such as Enter, C-x or M-b, several in one call if wanted.
    void keys(const W& k) const
    {
        W args{"send-keys", "-t", "0"};
        args.insert(args.end(), k.begin(), k.end());
        tmux(args);
    }
    // With -l tmux sends the characters as they are, so a word that happens to be a key name is
    // typed out and not pressed.
    void text(const std::string& t) const { tmux({"send-keys", "-t", "0", "-l", t}); }

    std::string screen(bool escapes = false) const
    {
        // Without -e the colours are dropped, which keeps a search from being broken up by escape
        // sequences. tmux also strips trailing spaces from each row, so an empty input line reads
        // ">" directly followed by a newline.
        W args{"capture-pane", "-p", "-t", "0"};
        if (escapes)
            args.push_back("-e");
        return tmux(args).out;
    }

    bool wait_for(const std::string& needle, std::chrono::milliseconds limit = 10s) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        // Looks at the screen as it is now, so text left over from an earlier step matches at
        // once. Choose a text that only the awaited step can produce.
        while (std::chrono::steady_clock::now() < end) {
            if (screen().find(needle) != std::string::npos)
                return true;
            std::this_thread::sleep_for(40ms);
        }
        return false;
    }

    // Resizes the window and waits until the pane's terminal has the size
    // (tmux may hold back a resize that follows another one closely).
    bool resize(int cols, int rows) const
    {
        std::string tty = tmux({"display", "-p", "-t", "0", "#{pane_tty}"}).out;
        while (!tty.empty() && tty.back() == '\n')
            tty.pop_back();
        // stty prints rows before columns, the reverse of this method's parameters: resize(130,
        // 30) waits for "30 130".
        const std::string want = std::to_string(rows) + " " + std::to_string(cols) + "\n";
        auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            // Sent again on each round, because a request that tmux held back may not have taken
            // effect.
            tmux({"resize-window", "-t", "0", "-x", std::to_string(cols), "-y", std::to_string(rows)});
            if (run_program("/usr/bin/stty", {"-F", tty, "size"}).out == want)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Waits until the cell at (col, row) of the pane holds `cell`, or no
    // longer holds it when `present` is false.
    bool wait_for_cell(size_t col, size_t row, const std::string& cell, bool present,
                       std::chrono::milliseconds limit = 10s) const
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::istringstream in(screen());
            std::string line;
            for (size_t i = 0; i <= row && std::getline(in, line); ++i) {
            }
            // Columns of the captured line, one per character (the rows here hold no wide characters).
            size_t at = 0, c = 0;
            // Finds the byte where the wanted column starts. Bytes of the form 10xxxxxx continue a
            // UTF-8 character and are skipped: in "│ab" column 1 starts at byte 3, because the
            // line character takes three bytes.
            while (at < line.size() && c < col) {
                ++at;
                while (at < line.size() && (static_cast<unsigned char>(line[at]) & 0xC0) == 0x80)
                    ++at;
                ++c;
            }
            // The walk stops at the end of a short row, so the offset is in range for compare. A
            // row that ends before the column counts as not holding the cell, which suits stripped
            // trailing spaces.
            bool here = line.compare(at, cell.size(), cell) == 0;
            if (here == present)
                return true;
            std::this_thread::sleep_for(40ms);
        }
        return false;
    }

    bool ended() const { return wait_for("__DONE__"); }
    std::string status() const { return tmux_slurp(dir_.path() / "status.txt"); }
    bool settings_restored() const
    {
        std::string before = tmux_slurp(dir_.path() / "before.txt");
        std::string after = tmux_slurp(dir_.path() / "after.txt");
        if (before != after)
            std::fprintf(stderr, "stty -a before:\n%s\nafter:\n%s\n", before.c_str(), after.c_str());
        // Two missing files would compare equal, so an empty first reading is not accepted as
        // restored.
        return !before.empty() && before == after;
    }
    // The program's process (the pane's shell runs the script, which runs it).
    pid_t program_pid() const
    {
        // The pattern includes the argument, so this finds only programs started with "app". Other
        // test processes may run the same program at that moment, and the data folder in a
        // process's environment tells which one belongs to this pane. Returns 0 if there is none.
        std::string out = run_program("/usr/bin/pgrep", {"-f", std::string(CLI_DRIVER) + " app"}).out;
        std::istringstream in(out);
        pid_t pid = 0;
        pid_t found = 0;
        while (in >> pid) {
            std::string env = tmux_slurp("/proc/" + std::to_string(pid) + "/environ");
            if (env.find(dir_.path().string()) != std::string::npos)
                found = pid;
        }
        return found;
    }

private:
    // Counts panes within one process. Together with the process id in the socket name it keeps
    // parallel test programs and successive panes apart.
    static inline int count_ = 0;
    std::string socket_;
    test::TempDir dir_;
};

// The words are numbered so that a test can see how far the stream got. The token counts come
// last, so an answer that is interrupted ends without them.
Reply slow_answer(int pieces, std::chrono::milliseconds gap)
{
    std::vector<std::string> payloads;
    for (int i = 0; i < pieces; ++i)
        payloads.push_back(content_payload("word" + std::to_string(i) + " "));
    payloads.push_back(usage_payload(7, 9));
    auto r = Reply::openai_sse(payloads);
    r.delay_pieces(gap);
    return r;
}

TEST(TuiProgram, WithoutATerminalItSaysSoAndExitsTwo)
{
    // With and without the argument the result must be the same. The empty standard output shows
    // that no screen setup was sent before the refusal.
    for (const W& args : {W{"app"}, W{}}) {
        Ran r = run_program(CLI_DRIVER, args, {}, "");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "pelunox: an interactive terminal is required.\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(TuiProgram, StreamingNoteRefusalInterruptAndQuit)
{
    ScriptedServer server;
    ChatPane pane(100, 30);
    pane.providers({{"p1", "local", server.url("/v1"), "sk-a", "m"}});
    // 200 pieces at 60 ms last about 12 seconds, enough for a note, a refused prompt and the
    // interrupt to happen while the answer is still running.
    server.push(slow_answer(200, 60ms));
    pane.start("app");
    ASSERT_TRUE(pane.wait_for("Ask anything...")) << pane.screen();
    EXPECT_TRUE(pane.wait_for("Build · m local"));
    pane.text("first question");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("word3")) << pane.screen();
    pane.text("/status");
    pane.keys({"Escape"});  // closes the slash popup, keeps the line
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("· mode     build")) << pane.screen();
    pane.text("second question");
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("wait for the current run to finish first")) << pane.screen();
    // The refused prompt stays on the input line, so the user does not have to type it again.
    EXPECT_TRUE(pane.wait_for("❯ second question"));
    std::this_thread::sleep_for(300ms);
    pane.keys({"Escape"});  // interrupts the turn, keeps the chat open
    EXPECT_TRUE(pane.wait_for("▣ Build · m ·")) << pane.screen();
    std::string s = pane.screen();
    // word150 would not arrive until about 9 seconds into the stream, so its absence shows that
    // the interrupt took effect.
    EXPECT_EQ(s.find("word150"), std::string::npos) << "the stream stopped";
    EXPECT_NE(s.find("word5"), std::string::npos) << "the answer so far stays after the note";
    // Only the first question reached the provider. The refused one was not queued for later
    // either.
    EXPECT_EQ(server.request_count(), 1u);
    // Clears the refused prompt, which is still on the line, before the key that leaves the chat.
    pane.keys({"C-u"});
    pane.keys({"Escape"});  // idle: quits
    ASSERT_TRUE(pane.ended()) << pane.screen();
    EXPECT_EQ(pane.status(), "status=0\n");
    EXPECT_TRUE(pane.settings_restored());
}

TEST(TuiProgram, SwitchingModelsSendsEachProviderOnlyItsOwnKey)
{
    ScriptedServer a, b;
    ChatPane pane(100, 30);
    // Beta has no key of its own, so a key found in a request to it could only have come from
    // alpha.
    pane.providers({{"pa", "alpha", a.url("/v1"), "key-alpha", "ma"}, {"pb", "beta", b.url("/v1"), "", "mb"}});
    a.push(Reply::openai_sse({content_payload("from alpha"), usage_payload(1, 2)}));
    b.push(Reply::openai_sse({content_payload("from beta"), usage_payload(1, 2)}));
    // Alpha's key is given on the command line as well as in the file. Switching to beta has to
    // replace the key in the running configuration, not just choose another address.
    pane.start("app --provider alpha --model ma --api-key key-alpha --api-base " + a.url("/v1"));
    ASSERT_TRUE(pane.wait_for("Ask anything..."));
    pane.text("one");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("from alpha")) << pane.screen();
    pane.keys({"C-x"});
    pane.keys({"m"});
    ASSERT_TRUE(pane.wait_for("Select model"));
    pane.text("mb");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("→ build model: mb · beta")) << pane.screen();
    pane.text("two");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("from beta")) << pane.screen();
    ASSERT_EQ(a.request_count(), 1u);
    ASSERT_EQ(b.request_count(), 1u);
    EXPECT_EQ(a.requests()[0].header("authorization").value_or(""), "Bearer key-alpha");
    std::string auth_b = b.requests()[0].header("authorization").value_or("");
    // Holds for a missing header and for one without a key alike. What matters is that alpha's key
    // is not in it.
    EXPECT_EQ(auth_b.find("key-alpha"), std::string::npos) << auth_b;
    pane.keys({"C-x"});
    pane.keys({"q"});
    ASSERT_TRUE(pane.ended());
    EXPECT_TRUE(pane.settings_restored());
}

TEST(TuiProgram, ConnectWizardResizeEditorAndCapturedListings)
{
    ChatPane pane(100, 30);
    fs::path editor = pane.dir() / "editor.sh";
    // Stands in for the user's editor: it overwrites the file it is given. The two newlines at the
    // end test that the text comes back as a single input line.
    std::ofstream(editor) << "#!/bin/sh\nprintf 'edited draft\\n\\n' > \"$1\"\n";
    fs::permissions(editor, fs::perms::owner_all);
    // Started without arguments, which also opens the chat, and without a providers file, so the
    // wizard begins with nothing configured.
    pane.start("", "EDITOR='" + editor.string() + "'");
    ASSERT_TRUE(pane.wait_for("Ask anything..."));
    pane.text("/connect");
    pane.keys({"Escape"});
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Connect provider")) << pane.screen();
    pane.keys({"Enter"});  // "custom"
    ASSERT_TRUE(pane.wait_for("API base URL"));
    pane.text("http://127.0.0.1:4321/v1");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("API key for http://127.0.0.1:4321/v1"));
    pane.text("sk-typed-secret");
    EXPECT_TRUE(pane.wait_for("•••••••••••••••"));
    // Checked only after the dots are on the screen. Before that the key would be absent simply
    // because nothing had been drawn yet.
    EXPECT_EQ(pane.screen().find("sk-typed-secret"), std::string::npos);
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("provider `127.0.0.1:4321` added")) << pane.screen();
    EXPECT_NE(tmux_slurp(pane.dir() / "config" / "providers.json").find("127.0.0.1:4321"), std::string::npos);

    EXPECT_TRUE(pane.resize(130, 30));
    EXPECT_TRUE(pane.wait_for("Context")) << "the sidebar at 130 columns";
    // Columns count from 0, so the divider at 99 leaves 30 of the 130 columns to its right for the
    // sidebar.
    EXPECT_TRUE(pane.wait_for_cell(99, 0, "│", true)) << "the sidebar's divider";
    EXPECT_TRUE(pane.resize(100, 30));
    // At 100 columns this cell is the last one of the row, so a divider left over from the wider
    // layout would still be visible there.
    EXPECT_TRUE(pane.wait_for_cell(99, 0, "│", false)) << "redrawn without the sidebar at 100 columns";

    pane.text("/sessions");
    pane.keys({"Escape"});
    pane.keys({"Enter"});
    // The bar and the dot are the frame of a transcript note. They show that the listing was
    // captured and not printed straight over the screen.
    EXPECT_TRUE(pane.wait_for("┃ · No sessions yet.")) << pane.screen();
    pane.text("/mcps");
    pane.keys({"Escape"});
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("┃ · No MCP servers declared.")) << pane.screen();

    pane.text("draft");
    pane.keys({"C-x"});
    pane.keys({"e"});
    EXPECT_TRUE(pane.wait_for("❯ edited draft")) << pane.screen();
    pane.keys({"C-c"});
    ASSERT_TRUE(pane.ended());
    EXPECT_TRUE(pane.settings_restored());
}

// SIGABRT stands for a crash: an exception that nobody catches ends in abort.
TEST(TuiProgram, SignalsAndCrashesRestoreTheTerminal)
{
    for (int sig : {SIGTERM, SIGHUP, SIGABRT}) {
        ChatPane pane(80, 24);
        pane.start("app");
        ASSERT_TRUE(pane.wait_for("Ask anything...")) << sig;
        pid_t pid = pane.program_pid();
        // Must hold before the kill below: process id 0 addresses the caller's whole process
        // group, so a failed lookup would send the signal to the test itself.
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, sig), 0);
        ASSERT_TRUE(pane.ended()) << pane.screen();
        // A shell reports a program ended by a signal as 128 plus its number, so SIGTERM, 15,
        // gives 143. Cleaning up the terminal must not turn the signal into an ordinary exit with
        // status 0.
        EXPECT_EQ(pane.status(), "status=" + std::to_string(128 + sig) + "\n");
        EXPECT_TRUE(pane.settings_restored()) << sig;
    }
}

// The index in the result is the row on the screen, counted from 0. The newline after the last row
// does not add an empty one.
std::vector<std::string> rows_of(const std::string& screen)
{
    std::vector<std::string> rows;
    std::istringstream in(screen);
    for (std::string line; std::getline(in, line);)
        rows.push_back(line);
    return rows;
}

// Counts the bytes that start a character, so the three bytes of "⏎" are one column. A character
// two columns wide would count as one as well, so use it only on rows without such characters.
size_t columns_of(const std::string& line)
{
    size_t n = 0;
    for (unsigned char c : line)
        n += (c & 0xC0) != 0x80;
    return n;
}

TEST(TuiProgram, FallbackScreenWhenTheTerminalHasNoSize)
{
    ScriptedServer server;
    ChatPane pane(90, 26);
    pane.providers({{"p1", "local", server.url("/v1"), "sk-a", "m"}});
    server.push(slow_answer(200, 60ms));
    server.push(Reply::openai_sse({content_payload("fallback answer"), usage_payload(3, 4)}));
    // With its size set to 0 the terminal reports none, and the program takes the plain screen.
    // The pane itself is 90 by 26, larger than the 70 by 20 given here, so the layout can only
    // come from the variables.
    pane.start("app", "COLUMNS=70 LINES=20 NO_COLOR=1", "stty rows 0 cols 0");
    ASSERT_TRUE(pane.wait_for("PeluNox  ○ [build] m")) << pane.screen();
    std::string s = pane.screen();
    EXPECT_NE(s.find("⏎ send · Alt+M mode"), std::string::npos);
    // LINES=20: the footer is row 19, the input line row 18.
    std::vector<std::string> rows = rows_of(s);
    ASSERT_GT(rows.size(), 19u);
    EXPECT_EQ(rows[18].rfind(">", 0), 0u);
    EXPECT_EQ(rows[19].rfind("⏎ send", 0), 0u);
    EXPECT_EQ(pane.screen(true).find("\x1b[38;5"), std::string::npos) << "NO_COLOR";

    // The key table.
    pane.text("abcd");
    // From "abcd", two steps left put the cursor before the c, the backspace removes the b, and
    // C-a goes to the start, where the x makes "xacd".
    pane.keys({"Left", "Left", "BSpace", "C-a"});
    pane.text("x");
    EXPECT_TRUE(pane.wait_for("> xacd"));
    pane.keys({"C-e", "C-u"});
    pane.text("foo  bar");
    // Goes to the start of "bar", so the X lands in front of it. C-w then takes away only that X,
    // as it is all there is of the word before the cursor.
    pane.keys({"M-b"});
    pane.text("X");
    EXPECT_TRUE(pane.wait_for("> foo  Xbar")) << pane.screen();
    pane.keys({"C-w"});
    EXPECT_TRUE(pane.wait_for("> foo  bar")) << pane.screen();
    // M-d at the start removes "foo" and leaves the two spaces behind it. The expected text has
    // three, one of which belongs to the prompt.
    pane.keys({"Home", "M-d"});
    EXPECT_TRUE(pane.wait_for(">   bar\n")) << pane.screen();
    // M-f skips the spaces and stops after "bar", one step left is before the r, and the backspace
    // removes the a.
    pane.keys({"M-f", "Left", "BSpace"});
    EXPECT_TRUE(pane.wait_for(">   br\n")) << pane.screen();
    pane.keys({"C-a", "C-k"});
    EXPECT_TRUE(pane.wait_for(">\n")) << pane.screen();
    pane.keys({"C-x", "M-q", "Tab"});  // unassigned: nothing typed
    pane.keys({"M-m"});
    EXPECT_TRUE(pane.wait_for("[plan] m")) << pane.screen();
    pane.keys({"M-m"});
    EXPECT_TRUE(pane.wait_for("[debug] m"));
    pane.keys({"M-m"});
    EXPECT_TRUE(pane.wait_for("[build] m"));

    // A slow answer: a note while it streams, a refused second prompt, Esc.
    pane.text("first");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("word3")) << pane.screen();
    pane.text("/timestamps");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("→ timestamps: on")) << pane.screen();
    // By now the note is the newest entry, so this word appears only if the later pieces still go
    // to the answer they belong to.
    EXPECT_TRUE(pane.wait_for("word12")) << "the answer goes on after the note\n" << pane.screen();
    pane.text("second");
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("wait for the current run to finish first")) << pane.screen();
    EXPECT_TRUE(pane.wait_for("> second"));
    pane.keys({"C-u"});
    pane.keys({"Escape"});  // stops the turn, the screen stays
    EXPECT_TRUE(pane.wait_for("○ [build] m  in:0  out:0")) << pane.screen();
    // The counts are 0 because the provider sends them after the last word, and the turn was
    // stopped before that.
    EXPECT_TRUE(pane.wait_for("✓ 0·0t")) << pane.screen();
    s = pane.screen();
    EXPECT_EQ(s.find("▌"), std::string::npos) << "the answer entry is finished:\n" << s;
    EXPECT_EQ(server.request_count(), 1u);

    pane.text("hello");
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("fallback answer")) << pane.screen();
    EXPECT_TRUE(pane.wait_for("✓ 3·4t"));
    pane.keys({"M-Up"});
    EXPECT_TRUE(pane.wait_for("> hello")) << pane.screen();
    pane.keys({"M-Up"});
    // The prompt before "hello" in the history is "first": neither the refused "second" nor the
    // /timestamps command was recorded.
    EXPECT_TRUE(pane.wait_for("> first")) << pane.screen();
    // The first step returns to "hello", and the second goes past the newest prompt to an empty
    // line.
    pane.keys({"M-Down", "M-Down"});
    EXPECT_TRUE(pane.wait_for(">\n")) << pane.screen();

    // The numbered wizards: Esc drops one, then a provider is added.
    pane.text("/connect");
    pane.keys({"Enter"});
    // One provider is configured, so adding a new one is number 2.
    ASSERT_TRUE(pane.wait_for("2.  + add a new provider")) << pane.screen();
    pane.keys({"Escape"});
    EXPECT_TRUE(pane.wait_for("(wizard cancelled)")) << pane.screen();
    pane.text("/connect");
    pane.keys({"Enter"});
    pane.text("2");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Enter the base URL"));
    pane.text("http://localhost:11434/v1");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.wait_for("Now enter the API key"));
    pane.text("secret-key");
    EXPECT_TRUE(pane.wait_for("> ••••••••••"));
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("→ provider `localhost:11434` added")) << pane.screen();
    EXPECT_EQ(pane.screen().find("secret-key"), std::string::npos);
    EXPECT_NE(tmux_slurp(pane.dir() / "config" / "providers.json").find("localhost:11434"), std::string::npos);

    // Listings land in the transcript, under the header, not over the screen.
    pane.text("/sessions");
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("No sessions yet.")) << pane.screen();
    pane.text("/mcp");
    pane.keys({"Enter"});
    EXPECT_TRUE(pane.wait_for("(exit 0)")) << pane.screen();
    rows = rows_of(pane.screen());
    ASSERT_GT(rows.size(), 19u);
    // Output printed directly to the terminal could have scrolled the screen or overwritten it.
    // The header, input and footer rows have to be where they were before.
    EXPECT_EQ(rows[0].rfind("PeluNox", 0), 0u) << pane.screen();
    EXPECT_EQ(rows[18].rfind(">", 0), 0u) << pane.screen();
    EXPECT_EQ(rows[19].rfind("⏎ send", 0), 0u) << pane.screen();
    EXPECT_NE(pane.screen().find("No MCP servers declared."), std::string::npos);
    pane.text("/exit");
    pane.keys({"Enter"});
    ASSERT_TRUE(pane.ended());
    EXPECT_EQ(pane.status(), "status=0\n");
    EXPECT_TRUE(pane.settings_restored());
}

// The size of the fallback screen on a terminal that reports none: COLUMNS
// and LINES when they count, else 80x24. The footer is wider than every
// width here, so it is cut to the clip width (columns - 1) on the last row.
TEST(TuiProgram, FallbackSizeFromColumnsAndLines)
{
    struct Case {
        std::string env;
        size_t cols;
        size_t rows;
    };
    // A variable that is missing or too small gets its own default: LINES=12 alone gives 80 by 12.
    // The inner quotes around +60 are for the shell, so that the spaces reach the program.
    const Case cases[] = {
        {"COLUMNS=70 LINES=20", 70, 20},
        {"COLUMNS=' +60 '", 60, 24},
        {"LINES=12", 80, 12},
        {"COLUMNS=19 LINES=7", 80, 24},
        {"", 80, 24},
    };
    for (const auto& c : cases) {
        ChatPane pane(90, 30);
        // env first removes any COLUMNS and LINES the pane's shell may have passed on, then sets
        // those of the case. Otherwise the rows that leave one out would not test its absence.
        pane.start("app", "env -u COLUMNS -u LINES " + c.env, "stty rows 0 cols 0");
        ASSERT_TRUE(pane.wait_for("PeluNox  ○ [build]")) << c.env << "\n" << pane.screen();
        std::vector<std::string> rows = rows_of(pane.screen());
        // Guards the indexing below: a screen with too few rows must fail here and not be read
        // past its end.
        ASSERT_GT(rows.size(), c.rows - 1) << c.env;
        EXPECT_EQ(rows[c.rows - 1].rfind("⏎ send", 0), 0u) << c.env << "\n" << pane.screen();
        // For 70 columns the footer must be exactly 69 wide. The pane has 90, so a cut at that
        // place is made by the program and not by the edge of the terminal.
        EXPECT_EQ(columns_of(rows[c.rows - 1]), c.cols - 1) << c.env << ": " << rows[c.rows - 1];
        EXPECT_EQ(rows[c.rows - 2].rfind(">", 0), 0u) << c.env;
        pane.keys({"C-c"});
        ASSERT_TRUE(pane.ended()) << c.env;
        EXPECT_TRUE(pane.settings_restored()) << c.env;
    }
}

}  // namespace
}  // namespace pelunox::cli::testing
