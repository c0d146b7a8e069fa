/*
 * Matches each argument against a command's option names and stores values through the pointers in
 * the spec. An argument starting with '-' that names no option is refused, with the nearest known
 * name offered by ClosestName, which ranks names by EditDistance. Other arguments fill the
 * positionals in order, and all must be filled. UsageError prints the problem with the pointer to
 * --help.
 */
#include "tools/cli/arguments.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tools/system/console.h"
#include "tools/system/file_io.h"
#include "tools/system/progress.h"

namespace {

// The edit distance of two short names (insertions, deletions,
// substitutions and swaps of neighbours each count one).
size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            size_t best = std::min(d[i - 1][j] + 1, d[i][j - 1] + 1);
            best = std::min(best, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1));
            // A swap of neighbours costs one, not two: "--licnece" is one from "--licence".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, d[i - 2][j - 2] + 1);
            d[i][j] = best;
        }
    return d[a.size()][b.size()];
}

std::string Quoted(const std::string& text)
{
    return "'" + text + "'";
}

} // namespace

std::string ClosestName(const std::string& given, const std::vector<std::string>& known)
{
    std::string best;
    size_t bestDistance = 3;
    for (const std::string& name : known) {
        size_t distance = EditDistance(given, name);
        if (distance < bestDistance && distance * 3 < name.size() + 1) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

int ReadArguments(const CommandArguments& spec, int argc, char** argv, std::string* problem)
{
    std::vector<std::string> known;
    for (const OptionSpec& option : spec.options)
        known.push_back(option.name);
    size_t positional = 0;
    for (int i = 0; i < argc; i++) {
        const std::string given = argv[i];
        const OptionSpec* option = NULL;
        for (const OptionSpec& o : spec.options)
            if (given == o.name)
                option = &o;
        if (option) {
            // A non-empty target marks a repeat, since targets start empty and empty values are
            // refused below.
            if (!option->value->empty()) {
                *problem = Quoted(given) + " given twice";
                return 0;
            }
            if (i + 1 >= argc) {
                *problem = "missing value for " + Quoted(given);
                return 0;
            }
            if (!argv[i + 1][0]) {
                *problem = "empty value for " + Quoted(given);
                return 0;
            }
            *option->value = argv[++i];
            continue;
        }
        // A lone "-" is not taken as an option and falls through to the positionals.
        if (given.size() > 1 && given[0] == '-') {
            *problem = "unknown option " + Quoted(given);
            const size_t equals = given.find('=');
            std::string name = given.substr(0, equals);
            // An exact name before '=' is kept, so "--licence=FILE" suggests '--licence FILE'.
            if (std::find(known.begin(), known.end(), name) == known.end())
                name = ClosestName(name, known);
            if (!name.empty())
                *problem += "; did you mean " +
                            Quoted(equals == std::string::npos ? name : name + " " + given.substr(equals + 1)) + "?";
            return 0;
        }
        if (positional >= spec.positionals.size()) {
            *problem = "unexpected argument " + Quoted(given);
            // Shows what the last positional already took, e.g. "unexpected argument 'b' (DIR is
            // 'a')".
            if (!spec.positionals.empty())
                *problem += " (" + std::string(spec.positionals.back().name) + " is " +
                            Quoted(*spec.positionals.back().value) + ")";
            return 0;
        }
        *spec.positionals[positional++].value = given;
    }
    if (positional < spec.positionals.size()) {
        *problem = std::string("missing ") + spec.positionals[positional].name;
        return 0;
    }
    return 1;
}

int UsageError(const char* command, const std::string& problem)
{
    StopProgress();
    fflush(stdout);
    // With a null command the pointer reads "Run 'velkpack --help'".
    PrintText(stderr, "velkpack: %s\nRun 'velkpack %s%s--help' for usage.\n", problem.c_str(), command ? command : "",
            command ? " " : "");
    return ToolIoError;
}

int WantsHelp(int argc, char** argv)
{
    // Every argument is scanned, so "--help" given as an option's value also asks for help.
    for (int i = 0; i < argc; i++)
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
            return 1;
    return 0;
}
