// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <stdexcept>
#include <string>

namespace vek {

// The engine's error in its own words: message is already translated.
class BackupError : public std::runtime_error {
public:
    explicit BackupError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A run that would start a copy where the job's drive may well not be (see checkDrive): the user
// decides, and the run goes on only when told to start a new copy there. The message is the question.
class DriveQuestion : public BackupError {
public:
    using BackupError::BackupError;
};

// An error of the file system passed on unchanged (the target folder could not be created).
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(std::string description, int code) : std::runtime_error(std::move(description)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace vek
