#include <gtest/gtest.h>

#include "store/FileUrl.h"
#include "store/JobCodec.h"

using namespace vek;

namespace {
BackupJob sampleJob() {
    BackupJob job;
    job.id = *Uuid::parse("6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    job.source = "/home/an/Tài liệu";
    job.destination = "/media/an/USB 1";
    job.schedule = Schedule::weekly;
    return job;
}
}  // namespace

TEST(JobCodec, WritesKeysInOrderAndOptionalKeysOnlyWhenPresent) {
    BackupJob job = sampleJob();
    EXPECT_EQ(encodeJobList({job}),
              R"([{"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///home/an/T%C3%A0i%20li%E1%BB%87u/",)"
              R"("destination":"file:///media/an/USB%201/","schedule":"weekly","mirrorDeletions":false}])");
    job.lastRun = fromSecondsSinceReference(787654321.5);
    job.lastResult = "Đã là bản mới nhất, kiểm tra 3 file";
    job.lastSuccess = true;
    std::string text = encodeJobList({job});
    EXPECT_NE(text.find(R"("mirrorDeletions":false,"lastRun":787654321.5,"lastResult":"Đã là bản mới nhất, )"
                        R"(kiểm tra 3 file","lastSuccess":true})"),
              std::string::npos)
        << text;
    EXPECT_EQ(encodeJobList({}), "[]");
}

TEST(JobCodec, RoundTripsEveryField) {
    BackupJob job = sampleJob();
    job.mirrorDeletions = true;
    job.lastRun = fromSecondsSinceReference(787654321.123456);
    job.lastResult = "x";
    job.lastSuccess = false;
    BackupJob odd = sampleJob();
    odd.id = Uuid::random();
    odd.source = std::string("/tmp/\xff\xfe name%20?#");
    auto decoded = decodeJobList(encodeJobList({job, odd}));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[1].source, odd.source);
    EXPECT_EQ((*decoded)[0].id, job.id);
    EXPECT_EQ((*decoded)[0].lastResult, job.lastResult);
    EXPECT_EQ((*decoded)[0].lastSuccess, job.lastSuccess);
    EXPECT_NEAR(secondsSinceReference(*(*decoded)[0].lastRun), 787654321.123456, 1e-6);
}

TEST(JobCodec, ReadsWhatAnotherWriterWrote) {
    // Keys in another order, a lower-case UUID, escaped slashes, unknown keys, nulls, no trailing "/".
    auto jobs = decodeJobList(
        R"([ {"mirrorDeletions": true, "schedule": "hourly", "extra": {"a": 1},
              "destination": "file:\/\/\/media\/usb", "source": "file://localhost/home/an/Docs/",
              "id": "6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b", "lastRun": null, "lastResult": null,
              "lastSuccess": null } ])");
    ASSERT_TRUE(jobs);
    ASSERT_EQ(jobs->size(), 1u);
    const BackupJob& job = jobs->front();
    EXPECT_EQ(job.id.toString(), "6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(job.source, std::filesystem::path("/home/an/Docs"));
    EXPECT_EQ(job.destination, std::filesystem::path("/media/usb"));
    EXPECT_EQ(job.schedule, Schedule::hourly);
    EXPECT_TRUE(job.mirrorDeletions);
    EXPECT_FALSE(job.lastRun || job.lastResult || job.lastSuccess);
    EXPECT_EQ(encodeJob(job).size(), 5u);
}

TEST(JobCodec, InvalidRecordsMakeTheListInvalid) {
    const std::string good =
        R"({"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","destination":"file:///b/",)"
        R"("schedule":"daily","mirrorDeletions":false)";
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"good", "[" + good + "}]", true},
        {"empty file", "", false},
        {"not an array", good + "}", false},
        {"unknown schedule", "[" + good.substr(0, good.find("daily")) + R"(yearly","mirrorDeletions":false}])",
         false},
        {"mistyped optional", "[" + good + R"(,"lastSuccess":"yes"})" + "]", false},
        {"mistyped lastRun", "[" + good + R"(,"lastRun":"today"})" + "]", false},
        {"missing destination",
         R"([{"id":"6F1C2A3E-0B4D-4E5F-8A9B-0C1D2E3F4A5B","source":"file:///a/","schedule":"daily","mirrorDeletions":false}])",
         false},
        {"bad uuid", "[" + std::string(good).replace(7, 1, "X") + "}]", false},
        {"not a file URL", "[" + std::string(good).replace(good.find("file:///a/"), 10, "http://x/a/") + "}]",
         false},
        {"one bad among good", "[" + good + "},{}," + good + "}]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeJobList(c.text).has_value(), c.valid) << c.name;
}

TEST(FileUrl, PercentEncodingAndRefusals) {
    EXPECT_EQ(fileUrlFromPath("/a b/c%d"), "file:///a%20b/c%25d/");
    EXPECT_EQ(pathFromFileUrl("FILE:///x/y//"), std::filesystem::path("/x/y"));
    EXPECT_EQ(pathFromFileUrl("file:///"), std::filesystem::path("/"));
    EXPECT_FALSE(pathFromFileUrl("file://otherhost/x"));
    EXPECT_FALSE(pathFromFileUrl("file:///x%2"));
    EXPECT_FALSE(pathFromFileUrl("file:///x%00y"));
    EXPECT_FALSE(pathFromFileUrl("/plain/path"));
}
