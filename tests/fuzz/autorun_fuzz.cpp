// SPDX-License-Identifier: GPL-3.0-or-later
// The start-up script edit, against what it must never do to a script.
#include "autorun.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

const std::string entry = "swapon -p 1 -v /mmc/mmca1/.memcache/swapfile";

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string terminated(const std::vector<std::string>& kept)
{
    std::string out;
    for (const std::string& line : kept)
        out += line + "\n";
    return out;
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte may splice the entry in, so that scripts holding it are common.
    std::string text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text[0] == '@')
        text = text.substr(1) + "\n" + entry + "\n" + text.substr(1);
    std::vector<std::string> before = lines(text);
    std::vector<std::string> others;
    for (const std::string& line : before) {
        if (line != entry)
            others.push_back(line);
    }
    bool held = others.size() != before.size();
    check(scriptHolds(text, entry) == held);

    std::string added = scriptEdit(text, entry, true);
    if (held) {
        check(added == text);
    } else {
        std::vector<std::string> after = lines(added);
        check(!after.empty() && after.back() == entry);
        check(added.size() >= entry.size() && added.compare(added.size() - entry.size(), entry.size(), entry) == 0);
        after.pop_back();
        check(after == before);
    }

    // Removing keeps every other line, in order, each re-terminated.
    std::string removed = scriptEdit(added, entry, false);
    check(removed == terminated(others));
    check(!scriptHolds(removed, entry));
    if (!held)
        check(scriptEdit(text, entry, false) == text);
    return 0;
}
