// SPDX-License-Identifier: GPL-3.0-or-later
// The leave-out rules against a matcher nobody here wrote: git's ignore rules, asked through
// `git check-ignore --no-index`, over random trees and random lists written in the syntax both share
// (no negation, no escapes, no blanks at the ends, ASCII names; the differences are in the README),
// the matcher alone and, for some lists, the copy the engine tool makes. A shortcut of our matcher
// that reads a pattern another way shows here as a path and its list.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/leaveout/LeaveOut.h"
#include "support/Shell.h"
#include "support/TempDir.h"

using namespace vek;
using namespace vek::test;
namespace fs = std::filesystem;

namespace {

struct Tree {
    std::vector<std::string> paths;  // every entry, folders before what they hold
    std::set<std::string> folders;
};

const std::vector<std::string> kNames = {"a", "b", "ab", "ba", "a.b", "b.a", ".a", "aab", "x.iso"};

Tree randomTree(std::mt19937& random, const fs::path& root) {
    Tree tree;
    std::uniform_int_distribution<std::size_t> name(0, kNames.size() - 1);
    std::uniform_int_distribution<int> count(1, 4), coin(0, 2);
    // Folders to fill, with their depth.
    std::vector<std::pair<std::string, int>> open = {{"", 0}};
    while (!open.empty()) {
        const auto [folder, depth] = open.back();
        open.pop_back();
        std::set<std::string> used;
        for (int i = count(random); i > 0; --i) {
            const std::string& n = kNames[name(random)];
            if (!used.insert(n).second) continue;
            const std::string path = folder.empty() ? n : folder + "/" + n;
            tree.paths.push_back(path);
            if (depth < 3 && coin(random) > 0) {
                fs::create_directories(root / path);
                tree.folders.insert(path);
                open.emplace_back(path, depth + 1);
            } else {
                writeFile(root / path, "");
                // Saved long before the run: a file saved moments before it is waited for to settle.
                fs::last_write_time(root / path, fs::file_time_type::clock::now() - std::chrono::hours(1));
            }
        }
    }
    return tree;
}

std::string randomSegment(std::mt19937& random) {
    static const std::vector<std::string> pieces = {"a", "b", ".", "*", "?", "[ab]", "[!a]", "[a-b]", "iso", "x"};
    std::uniform_int_distribution<int> length(1, 3), which(0, 20);
    std::uniform_int_distribution<std::size_t> name(0, kNames.size() - 1);
    // The kinds the matcher takes shortcuts for come often: a plain name, "*" and an ending.
    const int w = which(random);
    if (w == 0) return "**";
    if (w <= 4) return kNames[name(random)];
    if (w <= 8) return "*" + kNames[name(random)].substr(w % 2);
    std::string segment;
    std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
    for (int i = length(random); i > 0; --i) {
        const std::string& p = pieces[piece(random)];
        // "**" inside a name is no pattern of ours, and git reads it as "*".
        if (p == "*" && !segment.empty() && segment.back() == '*') continue;
        segment += p;
    }
    return segment == "." ? "a" : segment;
}

std::string randomPattern(std::mt19937& random) {
    std::uniform_int_distribution<int> segments(1, 4), coin(0, 1);
    std::string pattern = coin(random) ? "/" : "";
    for (int i = std::max(1, segments(random) - 1); i > 0; --i) {
        if (pattern.size() > 1 || (pattern.size() == 1 && pattern != "/")) pattern += '/';
        pattern += randomSegment(random);
    }
    if (coin(random)) pattern += '/';
    return pattern;
}

// Runs the engine tool (VEK_TOOL, or the one beside the test programs) and answers its exit status.
int tool(const std::string& args) {
    const char* path = std::getenv("VEK_TOOL");
    const fs::path fallback =
        fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "vekbackup-engine";
    const std::string command = "'" + (path ? std::string(path) : fallback.string()) + "' " + args + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return text;
}

}  // namespace

TEST(LeaveOutAgainstGit, SameVerdictsOverRandomTreesAndLists) {
    if (!haveTool("git")) GTEST_SKIP() << "git is not installed";
    std::mt19937 random(20270104);
    std::size_t verdicts = 0, leftOut = 0, differences = 0, runs = 0;
    for (int t = 0; t < 25; ++t) {
        TempDir dir;
        const fs::path root = dir / "tree";
        fs::create_directories(root);
        const Tree tree = randomTree(random, root);
        // The repository beside the tree, so that a backup of the tree has none of it.
        const std::string git = "cd '" + root.string() + "' && HOME='" + dir.path().string() + "' XDG_CONFIG_HOME='" +
                                dir.path().string() + "' GIT_CONFIG_NOSYSTEM=1 git --git-dir='" +
                                (dir / "repo").string() + "' --work-tree=.";
        shell(git + " init -q 2>&1");
        {
            std::ofstream paths(dir / "paths");
            for (const auto& p : tree.paths) paths << p << '\n';
        }
        for (int l = 0; l < 24; ++l) {
            std::vector<std::string> lines;
            std::uniform_int_distribution<int> count(1, 3);
            for (int i = count(random); i > 0; --i) lines.push_back(randomPattern(random));
            const auto rules = LeaveOut::parse(lines);
            if (!rules) continue;
            {
                std::ofstream exclude(dir / "repo/info/exclude");
                exclude << joined(lines);
            }
            std::set<std::string> ignored;
            const std::string out =
                shell(git + " check-ignore --no-index --stdin < '" + (dir / "paths").string() + "'");
            for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
                ignored.insert(out.substr(start, end - start));
            // What a walk leaves out: what a pattern matches, and everything inside a folder it matches.
            std::set<std::string> ours;
            for (const auto& p : tree.paths) {
                const std::size_t slash = p.rfind('/');
                if ((slash != std::string::npos && ours.contains(p.substr(0, slash))) ||
                    rules->match(p, tree.folders.contains(p)) != LeaveOut::npos)
                    ours.insert(p);
            }
            // The engine tool, for a few lists of each tree: its copy holds what git does not ignore,
            // or the run is refused, for a list that would leave nothing of the top.
            if (l < 3) {
                const fs::path destination = dir / ("copy" + std::to_string(l));
                fs::create_directories(destination);
                std::string args = "run '" + root.string() + "' '" + destination.string() + "' --no-versions";
                for (const auto& line : lines) args += " --leave-out '" + line + "'";
                const int status = tool(args);
                std::set<std::string> copied, expected;
                for (const auto& p : tree.paths)
                    if (!ignored.contains(p)) expected.insert(p);
                if (status == 0) {
                    for (auto it = fs::recursive_directory_iterator(destination / "tree");
                         it != fs::recursive_directory_iterator(); ++it) {
                        const std::string path = it->path().lexically_relative(destination / "tree").string();
                        if (!path.starts_with(".vekbackup")) copied.insert(path);
                    }
                    EXPECT_EQ(copied, expected) << "with the list:\n" << joined(lines);
                } else {
                    bool topKept = false;
                    for (const auto& p : expected) topKept = topKept || p.find('/') == std::string::npos;
                    EXPECT_TRUE(!topKept || rules->everything() != LeaveOut::npos) << "refused with the list:\n"
                                                                                   << joined(lines);
                }
                ++runs;
            }
            for (const auto& p : tree.paths) {
                ++verdicts;
                leftOut += ours.contains(p);
                if (ours.contains(p) == ignored.contains(p)) continue;
                // A few are enough to see the fault; every one would bury it.
                if (++differences <= 5)
                    ADD_FAILURE() << (ours.contains(p) ? "we leave out " : "git leaves out ") << p
                                  << (tree.folders.contains(p) ? "/" : "") << " with the list:\n"
                                  << joined(lines);
            }
        }
    }
    EXPECT_EQ(differences, 0u) << "verdicts that differ, of " << verdicts;
    EXPECT_GT(runs, 50u);
    // The lists must have left out some and kept some, or nothing was compared.
    EXPECT_GT(leftOut, verdicts / 20);
    EXPECT_LT(leftOut, verdicts - verdicts / 20);
}
