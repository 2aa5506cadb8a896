// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ScopedLocale.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>

#include "support/TempDir.h"

// Switches the process's C locale for a scope, building the locale with localedef when the C
// library cannot load it. The constructor saves the old locale and LOCPATH and tries the name as
// it is; only if that fails does it point LOCPATH at the shared folder, call compile() where
// needed and try again. Locale and environment belong to the whole process, so nested scopes must
// end in reverse order, and no other thread should use either during a switch.
extern char** environ;

namespace vek::test {

namespace {

// The folder that locales compiled by these tests go to; removed when the process ends.
const std::filesystem::path& generatedLocales() {
    static TempDir folder;
    return folder.path();
}

// Runs localedef for "lang_TERRITORY.CHARMAP"; warnings about characters a narrow charmap cannot
// hold are expected, so the result is judged by whether the locale loads afterwards.
bool compile(const std::string& name, std::string& problem) {
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        problem = "no character set in locale name " + name;
        return false;
    }
    // "en_US.ISO-8859-1" splits into the source en_US and the character map ISO-8859-1.
    const std::string input = name.substr(0, dot), charmap = name.substr(dot + 1);
    const std::string output = (generatedLocales() / name).string();
    // The output is a path with slashes, which makes localedef write a folder there instead of
    // adding to the system's locale archive.
    const char* argv[] = {"localedef", "-c", "-i", input.c_str(), "-f", charmap.c_str(), output.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, "localedef", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        problem = "localedef is not installed (Debian package locales)";
        return false;
    }
    int status = 0;
    // Waits again when a signal interrupts the call.
    while (::waitpid(child, &status, 0) < 0) {
    }
    if (!std::filesystem::exists(output)) {
        problem = "localedef could not compile " + name + " (are the locale sources of the locales package there?)";
        return false;
    }
    return true;
}

}  // namespace

ScopedLocale::ScopedLocale(const std::string& name) {
    // Copied into a string at once, because a later setlocale() may overwrite the text it
    // returned.
    previous_ = std::setlocale(LC_ALL, nullptr);
    if (const char* old = std::getenv("LOCPATH")) previousLocPath_ = old;

    if (std::setlocale(LC_ALL, name.c_str())) {
        active_ = true;
        return;
    }
    ::setenv("LOCPATH", generatedLocales().c_str(), 1);
    if (!std::filesystem::exists(generatedLocales() / name) && !compile(name, problem_)) return;
    if (std::setlocale(LC_ALL, name.c_str())) {
        active_ = true;
    } else {
        problem_ = "the C library refuses the compiled locale " + name;
    }
}

ScopedLocale::~ScopedLocale() {
    std::setlocale(LC_ALL, previous_.c_str());
    // A LOCPATH that was unset is removed again, not left empty.
    if (previousLocPath_) {
        ::setenv("LOCPATH", previousLocPath_->c_str(), 1);
    } else {
        ::unsetenv("LOCPATH");
    }
}

}  // namespace vek::test
