// SPDX-License-Identifier: GPL-3.0-or-later
// The tray's picture and tooltip from the jobs and the run in progress.
#include <gtest/gtest.h>

#include "app/model/TrayStatus.h"

namespace vek {
namespace {

using namespace std::chrono_literals;
using Look = TrayStatus::Look;

// Builds a job as the tray sees it. The id is random because the run in progress is found by id,
// and the last part of the source path is the name the tooltip shows.
BackupJob job(const char* source, std::optional<bool> success, std::optional<const char*> result,
              std::optional<TimePoint> lastRun) {
    BackupJob j;
    j.id = Uuid::random();
    j.source = source;
    j.destination = "/media/usb";
    j.lastSuccess = success;
    // Without a result the field keeps its default, as for a job that never ran.
    if (result) j.lastResult = *result;
    j.lastRun = lastRun;
    return j;
}

TEST(TrayStatus, LookAndToolTipFollowTheJobs) {
    // One base time for the three jobs that ran keeps their order fixed: the newer job 1 hour
    // back, the older 2 and the broken one 3.
    const TimePoint t = Clock::now();
    const BackupJob never = job("/home/an/Nhạc", std::nullopt, std::nullopt, std::nullopt);
    const BackupJob older = job("/home/an/Ảnh", true, "Đã chép 3 file", t - 2h);
    const BackupJob newer = job("/home/an/Tài liệu", true, "Không có gì mới", t - 1h);
    const BackupJob broken = job("/home/an/Mail", false, "Không thấy nơi lưu", t - 3h);

    struct Case {
        const char* name;
        std::vector<BackupJob> jobs;
        bool needsAttention;
        Look look;
        QString toolTip;
    };
    // A failed job is told first, even when it is the oldest: the broken run from 3 hours ago wins
    // over the success from 1 hour ago. Otherwise the newest result is told, wherever it stands in
    // the list. The shell's hook changes the look but not the text.
    const Case cases[] = {
        {"no job", {}, false, Look::idle, QStringLiteral("VekBackup")},
        {"never run", {never}, false, Look::idle, QStringLiteral("VekBackup")},
        {"the newest result is told",
         {older, newer, never},
         false,
         Look::idle,
         QStringLiteral("VekBackup\nTài liệu: Không có gì mới")},
        {"a failure wins over a newer success",
         {newer, broken},
         false,
         Look::attention,
         QStringLiteral("VekBackup\nMail: Không thấy nơi lưu")},
        {"the shell's hook", {newer}, true, Look::attention, QStringLiteral("VekBackup\nTài liệu: Không có gì mới")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TrayStatus status = trayStatus(c.jobs, std::nullopt, QString(), c.needsAttention);
        EXPECT_EQ(status.look, c.look);
        EXPECT_EQ(status.toolTip, c.toolTip);
    }
}

// Both reasons for attention are present, a failed job and the hook, and the run still decides
// look and text. The running job has no earlier result, so its lines can only come from the run
// and the progress text passed in.
TEST(TrayStatus, ARunShowsItsJobAndProgressEvenWhenAnotherJobFailed) {
    const BackupJob broken = job("/home/an/Mail", false, "Không thấy nơi lưu", Clock::now());
    const BackupJob running = job("/home/an/Ảnh", std::nullopt, std::nullopt, std::nullopt);
    const TrayStatus status =
        trayStatus({broken, running}, running.id, QStringLiteral("Đã chép 12 file · a/b.jpg"), true);
    EXPECT_EQ(status.look, Look::running);
    EXPECT_EQ(status.toolTip, QStringLiteral("VekBackup\nĐang sao lưu Ảnh\nĐã chép 12 file · a/b.jpg"));
}

}  // namespace
}  // namespace vek
