// The progress line: its state, when it is drawn, what it says.
#include "tools/system/progress.h"
#include "tools/system/console.h"
#include "tools/system/per_system.h"

#include <cstdio>
#include <cstring>

namespace {

// Nothing is shown before the command has worked this long, and the line
// is not drawn again sooner than this after its last drawing (seconds).
const double kShowAfter = 1.0;
const double kRedrawEvery = 0.2;
// The line stays within a terminal of 80 columns, where a wrapped line
// could no longer be rewritten in place.
const size_t kMaxLine = 79;

// The line's state: `enabled` once StartProgress found a terminal; `shown`
// while a line stands on it, `drawn` characters long. The stage's fields
// change with every stage and advance, drawn or not.
struct ProgressLine {
    int enabled;
    int shown;
    size_t drawn;
    double started;
    double lastDrawn;
    char tool[32];
    char action[32];
    std::string subject;
    uint64_t total;
    uint64_t done;
    double stageStarted;
};

ProgressLine g_line;

std::string LineText(double now)
{
    std::string head = std::string(g_line.tool) + ": " + g_line.action + " ";
    char figures[96];
    const uint64_t done = g_line.done < g_line.total ? g_line.done : g_line.total;
    const double seconds = now - g_line.stageStarted;
    int length = snprintf(figures, sizeof figures, ": %d%% of %.1f MB", static_cast<int>(done * 100 / g_line.total),
                          g_line.total / 1e6);
    if (seconds > 0.05 && length > 0)
        snprintf(figures + length, sizeof figures - length, ", %.1f MB/s", done / seconds / 1e6);
    // A long subject (a path) keeps its end, where the file's name is.
    std::string subject = g_line.subject;
    size_t room = kMaxLine > head.size() + strlen(figures) + 3 ? kMaxLine - head.size() - strlen(figures) : 3;
    if (subject.size() > room) {
        size_t from = subject.size() - (room - 3);
        while (from < subject.size() && (static_cast<unsigned char>(subject[from]) & 0xC0) == 0x80)
            from++; // not in the middle of a UTF-8 character
        subject = "..." + subject.substr(from);
    }
    return head + subject + figures;
}

void Draw(double now)
{
    std::string text = LineText(now);
    size_t length = text.size();
    if (length < g_line.drawn)
        text.append(g_line.drawn - length, ' '); // covers what is left of the last line
    PrintText(stderr, "\r%s", text.c_str());
    fflush(stderr);
    g_line.shown = 1;
    g_line.drawn = length;
    g_line.lastDrawn = now;
}

// A stage is shown once its total is known, so that the line always says
// how far the work is.
void DrawWhenDue()
{
    if (!g_line.enabled || g_line.total == 0)
        return;
    double now = ProgressClock();
    if (now - g_line.started < kShowAfter || (g_line.shown && now - g_line.lastDrawn < kRedrawEvery))
        return;
    Draw(now);
}

int DecoderBarWidth()
{
    return 1000; // a report per thousandth of the output
}

void DecoderReport(uint32_t written, uint32_t length)
{
    if (g_line.total == 0)
        g_line.total = length;
    ProgressAdvance(written);
}

const DecodeProgress kDecodingProgress = {DecoderBarWidth, DecoderReport, nullptr};

} // namespace

void StartProgress(const char* tool)
{
    StopProgress();
    g_line.enabled = StandardErrorIsTerminal();
    g_line.started = ProgressClock();
    snprintf(g_line.tool, sizeof g_line.tool, "%s", tool);
    ProgressStage("working", "", 0);
}

void ProgressStage(const char* action, const std::string& subject, uint64_t total)
{
    snprintf(g_line.action, sizeof g_line.action, "%s", action);
    g_line.subject = subject;
    g_line.total = total;
    g_line.done = 0;
    g_line.stageStarted = ProgressClock();
    DrawWhenDue();
}

void ProgressAdvance(uint64_t done)
{
    g_line.done = done;
    DrawWhenDue();
}

void StopProgress()
{
    if (!g_line.shown)
        return;
    PrintText(stderr, "\r%*s\r", static_cast<int>(g_line.drawn), "");
    fflush(stderr);
    g_line.shown = 0;
    g_line.drawn = 0;
}

const DecodeProgress* DecodingProgress()
{
    return &kDecodingProgress;
}
