#include "Terminal.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>

namespace plat::term {

namespace {

// The settings to put back when a signal ends the process while the echo is off.
struct termios g_savedSettings;
volatile std::sig_atomic_t g_echoIsOff = 0;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndReraise(int signalNumber) {
    if (g_echoIsOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedSettings);
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void WriteToTerminal(const std::string& text) {
    // The prompt goes to the terminal itself when there is one, so that a
    // redirected standard error does not swallow it.
    FILE* tty = std::fopen("/dev/tty", "w");
    FILE* out = tty ? tty : stderr;
    std::fputs(text.c_str(), out);
    std::fflush(out);
    if (tty)
        std::fclose(tty);
}

} // namespace

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool ReadLineWithoutEcho(const std::string& prompt, std::string& line) {
    line.clear();
    if (!StdinIsTerminal())
        return false;
    struct termios settings;
    if (tcgetattr(STDIN_FILENO, &settings) != 0)
        return false;

    struct sigaction previous[std::size(kRestoringSignals)];
    struct sigaction restoring = {};
    restoring.sa_handler = RestoreAndReraise;
    sigemptyset(&restoring.sa_mask);
    g_savedSettings = settings;
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
        sigaction(kRestoringSignals[i], &restoring, &previous[i]);

    // The echo goes off (and what was typed ahead, maybe shown, is dropped)
    // before the prompt shows, so that nothing typed after it is lost or shown.
    struct termios silent = settings;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;
    g_echoIsOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0;
    WriteToTerminal(prompt);

    bool complete = false;
    char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n') {
            complete = true;
            break;
        }
        line.push_back(c);
    }

    if (g_echoIsOff)
        tcsetattr(STDIN_FILENO, TCSADRAIN, &settings);
    g_echoIsOff = 0;
    for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i)
        sigaction(kRestoringSignals[i], &previous[i], nullptr);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!complete)
        line.clear();
    return complete;
}

} // namespace plat::term
