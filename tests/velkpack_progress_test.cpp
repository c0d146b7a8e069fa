// velkpack's progress line as a release engineer sees it: the real program
// with its standard error on a pseudo-terminal. The program is held back in
// slices (SIGSTOP and SIGCONT) so that its work takes more than a second
// of the clock whatever the machine's speed: its line must appear, come
// round again in place (carriage returns, never a line feed), say what it
// does to which file, how far and how fast, and be cleared at the end. On
// a file instead of a terminal, and for work that takes less than a
// second, nothing of it is written.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <ctime>
#include <unistd.h>
#include <vector>

#include "tests/program_like_data.h"
#include "tests/test_files.h"

namespace {

struct ProgressRun {
    int status;          // exit status; -1 when it did not exit
    std::string stderr_; // what reached standard error
    std::string stdout_;
};

// Reads what comes on `fd` onto `text` for `ms` milliseconds (less if it
// is closed).
void Drain(int fd, std::string* text, int ms)
{
    timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int left = ms; left >= 0;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, left) > 0) {
            char buffer[4096];
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return;
            text->append(buffer, static_cast<size_t>(got));
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        const int spent = static_cast<int>((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        left = spent >= ms ? -1 : ms - spent;
    }
}

// 1 when `dir` holds a temporary of velkpack's (".NAME.velkpack-...").
bool AtWork(const std::string& dir)
{
    bool found = false;
    if (DIR* folder = opendir(dir.c_str())) {
        while (struct dirent* entry = readdir(folder))
            found = found || strstr(entry->d_name, ".velkpack-") != NULL;
        closedir(folder);
    }
    return found;
}

// Runs velkpack with `args`, its standard error on a pseudo-terminal (or,
// with `terminal` false, a pipe), its standard output on a file. With
// `held`, the program is stopped for 1.1 s as soon as it is at work and
// then runs in slices of 50 ms every 250 ms.
ProgressRun Velkpack(const std::vector<std::string>& args, bool terminal, bool held, const std::string& dir)
{
    ProgressRun run = {-1, "", ""};
    int master = -1, slave = -1;
    if (terminal) {
        if (openpty(&master, &slave, NULL, NULL, NULL) != 0)
            return run;
        struct termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw); // the bytes as written: no line end translated
        tcsetattr(slave, TCSANOW, &raw);
    } else {
        int pipe[2];
        if (pipe2(pipe, O_CLOEXEC) != 0)
            return run;
        master = pipe[0];
        slave = pipe[1];
    }
    const std::string out = dir + "/stdout";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDERR_FILENO);
        int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDOUT_FILENO);
        std::vector<char*> argv = {const_cast<char*>(VELKPACK_PATH)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(NULL);
        execv(VELKPACK_PATH, argv.data());
        _exit(127);
    }
    close(slave);
    int status = 0;
    if (held) {
        // At work once its output's temporary is there (made after the
        // command's clock started).
        for (int waited = 0; waited < 30000 && !AtWork(dir); waited++)
            usleep(1000);
        kill(pid, SIGSTOP);
        Drain(master, &run.stderr_, 1100);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            kill(pid, SIGCONT);
            Drain(master, &run.stderr_, 50);
            kill(pid, SIGSTOP);
            Drain(master, &run.stderr_, 200);
        }
    } else {
        waitpid(pid, &status, 0);
    }
    Drain(master, &run.stderr_, 100);
    close(master);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.stdout_ = ReadFileBytes(out);
    return run;
}

class VelkpackProgress : public ::testing::Test {
protected:
    std::string dir, inputs, client;
    void SetUp() override
    {
        char name[] = "/tmp/velkpack-progress.XXXXXX";
        ASSERT_TRUE(mkdtemp(name) != NULL);
        dir = name;
        inputs = dir + "/inputs";
        client = inputs + "/velk32.exe";
        ASSERT_EQ(0, system(("cp -r '" + std::string(getenv("VELK_SOURCE_DIR")) + "/resources/payload' '" + inputs +
                             "'").c_str()));
        ASSERT_TRUE(WriteProgramLikeFile(client.c_str(), 2 << 20));
    }
    void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }
};

// The line of each command: drawn at least `draws` times, each drawing a
// carriage return and the line (spaces after a shorter one cover the
// longer one before it), the last followed by a carriage return, spaces
// over the whole line and a carriage return; no line feed anywhere.
TEST_F(VelkpackProgress, OneLineRewrittenInPlaceAndClearedOnATerminal)
{
    struct Case {
        std::vector<std::string> args;
        int draws;             // at least
        const char* subject;   // in every drawing
        const char* summary;   // on standard output
    } cases[] = {
        {{"encode", client, dir + "/client.lzh"}, 2, "velk32.exe", "2097152 bytes -> "},
        {{"decode", dir + "/client.lzh", dir + "/client.out"}, 1, "client.lzh", "-> 2097152 bytes"},
        {{"pack", inputs, "-o", dir + "/payload.bin"}, 2, "", "payload: "},
        {{"build", inputs, "--stub", STUB_I686, "-o", dir + "/setup.exe"}, 2, "", "installer: "},
    };
    const std::regex drawing("velkpack: (encoding|encoding again|writing|proving|decoding) (.+): "
                             "([0-9]+)% of [0-9]+\\.[0-9] MB(, [0-9]+\\.[0-9] MB/s)? *");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        ProgressRun run = Velkpack(c.args, true, true, dir);
        ASSERT_EQ(0, run.status) << run.stderr_;
        EXPECT_NE(std::string::npos, run.stdout_.find(c.summary)) << run.stdout_;
        const std::string& t = run.stderr_;
        EXPECT_EQ(std::string::npos, t.find('\n')) << t;
        ASSERT_GE(t.size(), 3u);
        ASSERT_EQ('\r', t[0]) << t;
        // The clearing: CR, spaces as long as the last line drawn, CR.
        ASSERT_EQ('\r', t.back()) << t;
        const size_t clearing = t.rfind('\r', t.size() - 2);
        const size_t lastDrawing = t.rfind('\r', clearing - 1);
        ASSERT_NE(std::string::npos, lastDrawing) << t;
        const std::string blank = t.substr(clearing + 1, t.size() - 2 - clearing);
        EXPECT_EQ(std::string(blank.size(), ' '), blank);
        std::string last = t.substr(lastDrawing + 1, clearing - lastDrawing - 1);
        while (!last.empty() && last.back() == ' ')
            last.pop_back();
        EXPECT_EQ(last.size(), blank.size()) << "the clearing covers the last line";

        // Every drawing, in order: its stage's percentage never goes back.
        int draws = 0, percent = -1;
        std::string stage;
        for (size_t at = 0; at < clearing;) {
            const size_t next = t.find('\r', at + 1);
            const std::string line = t.substr(at + 1, next - at - 1);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, drawing)) << "[" << line << "]";
            EXPECT_NE(std::string::npos, m[2].str().find(c.subject)) << line;
            const int p = std::stoi(m[3].str());
            if (m[1].str() + m[2].str() == stage) {
                EXPECT_GE(p, percent) << line;
            }
            stage = m[1].str() + m[2].str();
            percent = p;
            draws++;
            at = next;
        }
        EXPECT_GE(draws, c.draws) << t;
    }
}

// Without a terminal the same long work writes nothing on standard error;
// on a terminal, work of less than a second shows nothing either.
TEST_F(VelkpackProgress, NothingWithoutATerminalOrForShortWork)
{
    ProgressRun piped = Velkpack({"pack", inputs, "-o", dir + "/payload.bin"}, false, true, dir);
    EXPECT_EQ(0, piped.status);
    EXPECT_EQ("", piped.stderr_);
    EXPECT_NE(std::string::npos, piped.stdout_.find("payload: ")) << piped.stdout_;

    const std::string readme = inputs + "/readme.txt";
    ProgressRun quick = Velkpack({"encode", readme, dir + "/readme.lzh"}, true, false, dir);
    EXPECT_EQ(0, quick.status);
    EXPECT_EQ("", quick.stderr_);
}

} // namespace
