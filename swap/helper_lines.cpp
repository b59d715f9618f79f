// SPDX-License-Identifier: GPL-3.0-or-later
#include "helper_lines.h"

#include <cstdio>

namespace {

// Each kind's word and how many numbers follow it.
struct KindText {
    const char* word;
    int count;
};
// Indexed by HelperLine::Kind, so the rows keep that enum's order, and unknown, which has no row,
// must not reach helperLineMake. No word may begin another, as reading settles on the first that
// matches.
constexpr KindText kinds[] = {{"progress", 4}, {"old-gone", 0}, {"script-failed", 1}, {"done", 2}};

} // namespace

std::string helperLineMake(HelperLine::Kind kind, int a, int b, int c, int d)
{
    const KindText& k = kinds[kind];
    std::string line = k.word;
    int values[] = {a, b, c, d};
    for (int i = 0; i < k.count; ++i)
        line += " " + std::to_string(values[i]);
    return line + "\n";
}

HelperLine helperLineRead(const std::string& text)
{
    HelperLine line;
    for (int kind = 0; kind < int(std::size(kinds)); ++kind) {
        const KindText& k = kinds[kind];
        std::string word = k.word;
        if (text.compare(0, word.size(), word) != 0)
            continue;
        int* v = line.values;
        int read = 0;
        int end = 0;
        const char* rest = text.c_str() + word.size();
        // The %n stores how far the scan got without adding to its result; with no numbers to
        // read, end stays 0.
        if (k.count == 0)
            read = 0;
        else if (k.count == 1)
            read = std::sscanf(rest, " %d%n", &v[0], &end);
        else if (k.count == 2)
            read = std::sscanf(rest, " %d %d%n", &v[0], &v[1], &end);
        else
            read = std::sscanf(rest, " %d %d %d %d%n", &v[0], &v[1], &v[2], &v[3], &end);
        // For "done 3 5\n" read is 2 and rest[4] is the newline, so the line counts. Anything else
        // after the numbers leaves the kind unknown.
        if (read == k.count && (rest[end] == '\0' || rest[end] == '\n'))
            line.kind = HelperLine::Kind(kind);
        return line;
    }
    return line;
}
